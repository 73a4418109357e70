#pragma once

#include "processor/dsp/ThirdOctaves.h"
#include "ui/ModulePanel.h"
#include "ui/RepaintGate.h"
#include "ui/Widgets.h"

#include <array>
#include <memory>
#include <vector>

namespace ui::match
{
    // The patterns of the reference dialog: every format the song decoder reads.
    juce::String referencePatterns();

    // One band of a spectrum as the display draws it: its level relative to the mid range.
    struct ShapePoint
    {
        int band = 0;
        float db = 0.0f;
    };

    // The bands of a spectrum that are drawn (those at -100 dB and above), made relative to the
    // mean of the mid-range bands above -130 dB (no shift when there is none).
    std::vector<ShapePoint> spectrumShape(const std::array<float, ms::kThirdOctaveBands>& spectrum);

    // Status texts of the reference and the source.
    juce::String referenceText(bool loading, bool valid, const juce::String& name, float lufs);
    juce::String sourceText(bool learning, bool valid);
}

// Match-EQ: loads the reference, learns the source while the song plays, resets both, and
// shows the two spectra with the correction the processor designs from them.
class MatchPanel : public ModulePanel
{
public:
    MatchPanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~MatchPanel() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    // What the three buttons do.
    void load();
    void learn();
    void reset();

    // The dialog's answer: a regular file goes to the reference analysis, anything else is ignored.
    void referenceChosen(const juce::File& file);

    juce::Rectangle<float> displayArea;
    juce::Rectangle<int> controlsArea;
    juce::TextButton loadButton;
    juce::TextButton learnButton;
    juce::TextButton resetButton;
    ui::Knob amountKnob;
    ui::Knob smoothKnob;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    ui::RepaintGate shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MatchPanel)
};
