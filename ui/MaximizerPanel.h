#pragma once

#include "ui/ModulePanel.h"
#include "ui/RepaintGate.h"
#include "ui/VarnelLookAndFeel.h"
#include "ui/Widgets.h"

#include <memory>
#include <vector>

namespace ui::maximizer
{
    // The number above the histories after one tick: a deeper reduction shows at once,
    // otherwise the number relaxes towards the present value by 10 %.
    float nextGrDisplay(float shown, float gr);

    // Heights in the history plot: loudness on -30 … 0 LUFS from the bottom; gain reduction
    // hanging from the top, -12 dB and deeper at mid-height.
    float loudnessY(juce::Rectangle<float> plot, float lufs);
    float reductionY(juce::Rectangle<float> plot, float gainReductionDb);

    // "Gain-Reduktion -3.2 dB" (never "-0.0").
    juce::String reductionText(float gainReductionDb);
}

// Maximizer: the last ten seconds of output loudness and gain reduction, the smoothed gain
// reduction as a number, and the controls of the last stage.
class MaximizerPanel : public ModulePanel
{
    // The mode switch's look: its four names fit their 70 px segments, in a smaller type and
    // with tighter padding, never squeezed.
    struct ModeSwitchLook : VarnelLookAndFeel
    {
        juce::Font getTextButtonFont(juce::TextButton&, int) override;
        void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    };
    ModeSwitchLook modeSwitchLook;

public:
    static constexpr int historyLength = 300;

    MaximizerPanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~MaximizerPanel() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    // The history plot inside the display card.
    juce::Rectangle<float> plotArea() const;

    juce::Rectangle<float> displayArea;
    juce::Rectangle<int> controlsArea;
    ui::Knob gainKnob;
    ui::Knob ceilingKnob;
    ui::Knob characterKnob;
    ui::Knob transientsKnob;
    ui::Knob linkKnob;
    std::unique_ptr<ui::Segmented> modeSwitch;
    juce::TextButton truePeakButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> truePeakAttachment;
    ui::Choice ditherChoice;
    std::vector<float> grHistory;
    std::vector<float> loudnessHistory;
    int writePos = 0;
    float grDisplayDb = 0.0f;

private:
    // How many of the newest entries land where the newest does (at most the ring's length),
    // and a count of the changes of the drawn histories.
    int steadyEntries = historyLength;
    juce::int64 historyGeneration = 0;
    ui::RepaintGate displayShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MaximizerPanel)
};
