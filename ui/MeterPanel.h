#pragma once

#include "ui/RepaintGate.h"
#include "ui/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class GlimmerhainProcessor;

namespace ui
{
    // Scales, texts and ballistics of the meter column, free of any component.
    namespace meter
    {
        inline constexpr float kFloorDb = -48.0f;
        inline constexpr float kTopDb = 3.0f;
        inline constexpr float kLevelFall = 0.86f;
        inline constexpr int kHoldTicks = 50;
        inline constexpr float kHoldFall = 0.93f;
        inline constexpr float kCorrelationSmoothing = 0.2f;

        // A linear amplitude in dB on the meter's scale: -48 for silence and below.
        float levelDb(float amplitude);

        // Fraction of the bar height for a dB value: -48 dB at the bottom, +3 dB at the top.
        float fraction(float db);

        // Left edge of bar 0..3 (input L, R, output L, R): two pairs with the scale between them.
        float barX(juce::Rectangle<float> meterArea, int bar);

        // A loudness figure with one decimal, or a lone en dash while nothing was measured.
        juce::String loudnessText(float lufs);

        // The highest true peak with one decimal and " dBTP", or "– dBTP" before any measurement.
        juce::String truePeakText(float dbtp);

        // A true peak that reads as 0.0 dBTP or above is shown as a warning.
        bool truePeakWarns(float dbtp);

        // One editor tick of the display state of the four level bars (input L, R, output L, R)
        // and the correlation bar: peaks taken since the last tick, the processor's correlation now.
        void step(float (&levels)[4], float (&holds)[4], int (&holdTicks)[4], float& correlation,
                  const std::array<float, 4>& peaks, float processorCorrelation);
    }

    // The meter column: gain knobs, level bars, loudness figures, meter reset and correlation.
    class MeterPanel : public juce::Component
    {
    public:
        explicit MeterPanel(GlimmerhainProcessor& processor);
        ~MeterPanel() override;

        void resized() override;
        void paint(juce::Graphics&) override;

        // Takes the display state of one editor tick and repaints what it changed: the bars, the
        // loudness figures and the correlation bar each only when they would draw otherwise.
        void advance(const std::array<float, 4>& peaks, float processorCorrelation);

        GlimmerhainProcessor& processor;
        Knob inputKnob;
        Knob outputKnob;
        juce::TextButton resetButton;
        float levels[4] { 0.0f, 0.0f, 0.0f, 0.0f };
        float holds[4] { 0.0f, 0.0f, 0.0f, 0.0f };
        int holdTicks[4] { 0, 0, 0, 0 };
        float correlation = 1.0f;
        juce::Rectangle<float> meterArea;
        juce::Rectangle<float> loudnessArea;
        juce::Rectangle<float> correlationArea;

    private:
        void repaintChanged();

        RepaintGate barsShown;
        RepaintGate loudnessShown;
        RepaintGate correlationShown;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterPanel)
    };
}
