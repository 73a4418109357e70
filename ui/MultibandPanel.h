#pragma once

#include "ui/ModulePanel.h"
#include "ui/MultibandDisplay.h"
#include "ui/RepaintGate.h"
#include "ui/Widgets.h"

#include <array>
#include <memory>
#include <vector>

// One control of a multiband panel: in a per-band list the parameter suffix, in the global
// list the full parameter ID.
struct KnobSpec
{
    const char* id;
    const char* label;      // UTF-8
    const char* tooltip;    // UTF-8
    bool isChoice = false;  // a combo box instead of a knob (per band only)
};

// What the shared multiband panel shows for one module.
struct MultibandSpec
{
    const char* prefix = "";
    std::vector<KnobSpec> perBand;
    std::vector<KnobSpec> global;
    const char* description = nullptr;  // UTF-8 help text, or none
    bool showScope = false;

    // What sets the panel up for module 3 (Dynamik), 5 (Impact), 6 (Exciter) or 7 (Imager).
    static MultibandSpec forModule(int module);
};

// The panel of Dynamik, Impact, Exciter and Imager: the crossover display over four band cards
// and a narrow card with the band count, the module's global knobs and either its help text or
// the vectorscope.
class MultibandPanel : public ModulePanel
{
public:
    MultibandPanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer, MultibandSpec spec);
    ~MultibandPanel() override;

    // One tick of a meter strip: Dynamik keeps a deeper reduction at once and Impact a larger
    // gain of either sign; otherwise the shown value falls by 15 % towards 0.
    static float nextBandValue(const juce::String& prefix, float shown, float fresh);

    // The value text of a band strip ("-3.4 dB", "+2.0 dB", "40 %", "+25 %").
    static juce::String bandValueText(const juce::String& prefix, float value);

    // The value text in ever shorter forms for narrow columns: "-3.4 dB", "-3.4", "-3".
    static juce::StringArray bandValueForms(const juce::String& prefix, float value);

    // The frequency range a band card names: from the crossover below (20 Hz) to the one above
    // (20 kHz for the last band in use).
    juce::String rangeText(int band) const;

    void refresh() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    MultibandDisplay display;
    float bandValues[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    MultibandSpec spec;
    std::unique_ptr<ui::Segmented> bandSwitch;
    juce::Label bandsLabel;
    std::array<std::vector<std::unique_ptr<ui::Knob>>, 4> bandKnobs;
    std::array<std::vector<std::unique_ptr<ui::Choice>>, 4> bandChoices;
    std::vector<std::unique_ptr<ui::Knob>> globalKnobs;
    std::unique_ptr<Vectorscope> scope;
    std::array<juce::Rectangle<int>, 4> bandAreas;
    juce::Rectangle<int> globalArea;
    int shownBands = -1;

private:
    void paintOverlay(juce::Graphics& g, juce::Rectangle<float> area, int band) const;
    juce::Rectangle<float> descriptionArea() const;
    int moduleIndex() const;

    ui::RepaintGate displayShown;
    ui::RepaintGate headersShown;
    ui::RepaintGate scopeShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MultibandPanel)
};
