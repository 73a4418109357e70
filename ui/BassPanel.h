#pragma once

#include "ui/AnalyzerData.h"
#include "ui/ModulePanel.h"
#include "ui/RepaintGate.h"
#include "ui/Widgets.h"

#include <utility>

namespace ui::bass
{
    // The edge a press at x grabs: 0 the lower, 1 the upper, -1 none. Only x counts, and the
    // lower edge wins when both lie within 8 px.
    int edgeAt(float x, float xLo, float xHi);

    // The shown gain after one tick: a fresh value of larger magnitude takes over, otherwise the
    // shown one decays by 15 %; 0 while the module is off.
    float nextActivity(float shown, float fresh, bool moduleOn);

    // "+4.0 dB", "-5.0 dB", "0.0 dB" (never "-0.0").
    juce::String activityText(float db);
}

// Bassfokus: the spectrum from 15 Hz to 2 kHz with the processed range shaded, its two edges
// draggable in the picture, the gain the module applies now, and its four knobs.
class BassPanel : public ModulePanel
{
public:
    BassPanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~BassPanel() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void refresh() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    // The plot inside the display card on its 15 Hz to 2 kHz axis.
    ui::FreqMap plotMap() const;

    // Where the two edges stand: the range the processor splits at, so crossed settings
    // neither hide the shading nor draw a range that is not heard.
    std::pair<float, float> edgeXs() const;

    juce::Rectangle<float> displayArea;
    juce::Rectangle<int> controlsArea;
    ui::Knob fromKnob;
    ui::Knob toKnob;
    ui::Knob contrastKnob;
    ui::Knob gainKnob;
    float activity = 0.0f;
    int dragging = -1;

private:
    juce::RangedAudioParameter& edgeParameter(int edge) const;

    ui::RepaintGate displayShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BassPanel)
};
