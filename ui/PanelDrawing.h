#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/ThirdOctaves.h"
#include "ui/AnalyzerData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <initializer_list>

// Drawing shared by the module panels with an upper display card and a lower control card,
// and the correction curves of the Tonbalance and the Match-EQ.
namespace ui
{
    // The two cards of a panel of the given size: the display card (the full width, 330 px
    // high) and the control card 10 px below it down to the bottom.
    struct PanelCards
    {
        juce::Rectangle<float> display;
        juce::Rectangle<int> controls;
    };
    PanelCards panelCards(int width, int height);

    // The upper card's outline and the lower card's fill and outline, corner 12.
    void paintPanelCards(juce::Graphics& g, juce::Rectangle<float> displayArea, juce::Rectangle<int> controlsArea);

    // The dB plot of the Tonbalance and Match-EQ cards: the card less 1 px all round, 26 px at
    // the top for the legend, 20 px at the bottom for the frequency labels and 38 px on the
    // right for the dB labels.
    juce::Rectangle<float> correctionPlotArea(juce::Rectangle<float> displayArea);

    // Height of `db` in a plot that spans ±rangeDb around its middle, limited to the plot
    // shrunk by `inset` at top and bottom.
    float yForDb(juce::Rectangle<float> plot, float db, float rangeDb = 12.0f, float inset = 0.0f);

    // Horizontal lines every stepDb dB with their labels right of the plot ("+12" … "0" … "-12");
    // the 0 dB line and its label are the brighter ones.
    void drawDbGrid(juce::Graphics& g, juce::Rectangle<float> area, float rangeDb, float stepDb);

    // One entry of the legend above a dB plot: its text, colour, offset from the plot's left
    // edge and box width.
    struct LegendEntry
    {
        const char* text;
        juce::uint32 colour;
        float x;
        float width;
    };

    // The legend in the 26 px above the plot, in 11 px type.
    void drawLegend(juce::Graphics& g, juce::Rectangle<float> plot, std::initializer_list<LegendEntry> entries);

    // A curve stroked as the correction curves are: a soft warm glow, then a gradient line.
    void strokeCorrectionCurve(juce::Graphics& g, const juce::Path& path, juce::Rectangle<float> plot,
                               juce::Colour glow);

    // A set of bell sections in series, as the audio thread runs them.
    struct BellSet
    {
        std::array<eq::Section, ms::kThirdOctaveBands> sections {};
        int count = 0;
    };

    // The ten Tonbalance bells for its octave gains: Q 1 at the octave centres (at most 0.45 × the rate).
    BellSet balanceBells(const float* gainsDb, double sampleRate);

    // The Match-EQ bells the processor plays for its 31 correction gains: Q 2.15 at the
    // third-octave centres, only bands with more than 0.01 dB of gain whose centre lies below
    // 0.45 × the rate.
    BellSet matchBells(const float* curveDb, double sampleRate);

    // Level of the bells in series at f in dB; frequencies above 0.4999 × the rate are taken there.
    double bellsLevelDb(const BellSet& bells, double f, double sampleRate);

    // The response of the bells as a line across the plot of `map`, one point every 3 px, on
    // the ±12 dB scale with every point kept `inset` px inside the plot.
    juce::Path correctionCurve(const BellSet& bells, const FreqMap& map, double sampleRate, float inset);

    // The sample rate the curves are drawn for: the processor's, or 48 kHz before it has one.
    double drawingRate(double processorRate);
}
