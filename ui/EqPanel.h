#pragma once

#include "ui/EqDisplay.h"
#include "ui/ModulePanel.h"
#include "ui/Widgets.h"

#include <array>
#include <memory>

// The Equalizer's panel: the curve display above a BAND card (band buttons, on/off, delete,
// type, slope, channel) and a FILTER/DYNAMIK card with seven knobs. The controls always edit
// the band selected in the display.
class EqPanel : public ModulePanel
{
public:
    EqPanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~EqPanel() override;

    // Attaches the band controls to `band` (0..7), or detaches them (-1); then refreshes.
    void selectBand(int band);

    void refresh() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // Whether a control applies to a band of type `type` and slope index `slope`
    // (knob index 0..6, or one of the extra ids below).
    enum Control : int { slopeControl = 100, bandControl = 101 };
    static bool controlApplies(int control, int type, int slope);

    EqDisplay display;
    std::array<juce::TextButton, 8> bandButtons;
    juce::TextButton onButton;
    juce::TextButton deleteButton;
    ui::Choice typeChoice;
    ui::Choice slopeChoice;
    ui::Choice channelChoice;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> onAttachment;
    std::array<std::unique_ptr<ui::Knob>, 7> knobs;
    std::unique_ptr<ui::Segmented> scaleSwitch;
    juce::Rectangle<int> bandArea;
    juce::Rectangle<int> knobArea;
    int dynamicsX = 0;
    int shownBand = -2;
    juce::String stateKey;
    juce::String infoText;
    juce::Colour accent { 0x00000000 };

private:
    float raw(int band, const char* suffix) const;
    void setUsed(int band, bool used);
    void bandButtonClicked(int band);
    void deleteClicked();
    void selectInDisplay(int band);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EqPanel)
};
