#pragma once

#include "processor/dsp/EqDesign.h"
#include "ui/CachedLayer.h"
#include "ui/RepaintGate.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class GlimmerhainProcessor;

namespace ui
{
    class AnalyzerData;
}

// The interactive picture of the eight-band equalizer: a 10 Hz .. 30 kHz plot with the spectra
// behind it, one area per band, the summed curve as the processor applies it right now (dynamic
// EQ included), the static curve dashed while dynamics act, and a numbered node per band.
// Everything is read from the parameters on every paint; a 30 Hz timer repaints when any of it
// changed.
class EqDisplay : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    static constexpr int numBands = 8;
    static constexpr float hitRadius = 14.0f;

    EqDisplay(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~EqDisplay() override;

    //==============================================================================
    // Geometry, from the current size.
    juce::Rectangle<float> plotArea() const;
    float xForFrequency(double hz) const;
    double frequencyForX(float x) const;
    float yForGain(float db) const;
    float gainForY(float y) const;
    float scaleDb() const;
    bool insidePlot(juce::Point<float> p) const;
    juce::Point<float> nodePosition(int band) const;

    static juce::Colour bandColour(int band);
    static juce::String describeFrequency(float hz);

    //==============================================================================
    // One band as the processor sees it.
    bool bandExists(int band) const;
    bool bandActive(int band) const;
    int bandType(int band) const;
    eq::BandSettings bandSettings(int band) const;
    double sampleRate() const;

    // The curves of one paint, from the band settings and live offsets (pure).
    struct BandInput
    {
        eq::BandSettings settings;
        bool exists = false;
        float offsetDb = 0.0f;   // live dynamic offset; only bells and shelves take it
    };

    struct Curves
    {
        std::vector<float> x;                              // pixel positions of the points
        std::vector<float> live;                           // dB, what is heard now
        std::vector<float> fixed;                          // dB, without the dynamic offsets
        std::array<std::vector<float>, numBands> bands;    // dB, each band's live response
        bool dynamicsActive = false;
        bool anyUsed = false;
    };

    // The response of one band cascade at f in dB, evaluated where the processor's filter is
    // defined (at most 0.4999 × the rate).
    static double bandResponseDb(const eq::Cascade& cascade, double hz, double sampleRate);

    // Points every second pixel across a plot of `plotWidth` starting at x = 1, frequencies
    // from frequencyOf(x); the sums of every existing band (live and static) as the processor
    // would apply them.
    static void computeCurves(const std::array<BandInput, numBands>& bands, double sampleRate, float plotWidth,
                              const std::function<double(float)>& frequencyOf, Curves& out);

    // The bands as they stand now.
    std::array<BandInput, numBands> currentBands() const;

    // "Band 2 · Glocke · 1.50 kHz · +3.5 dB · Q 0.71 · Dynamik -6.0 dB ab -24.0 dB".
    juce::String infoText(int band) const;

    //==============================================================================
    // Editing, free of mouse events so that each rule can be exercised on its own.
    int bandAt(juce::Point<float> p) const;
    juce::String tooltipAt(juce::Point<float> p) const;
    void pressAt(juce::Point<float> p, const juce::ModifierKeys& mods);
    void dragTo(juce::Point<float> p, const juce::ModifierKeys& mods);
    void release();
    void doubleClickAt(juce::Point<float> p);
    void wheelAt(juce::Point<float> p, float deltaY, bool reversed, const juce::ModifierKeys& mods);

    // The band's menu (item IDs: 1..7 type, 20..25 slope, 30..34 channel, 40 on, 41 delete)
    // and what choosing an item does.
    juce::PopupMenu bandMenu(int band) const;
    void applyMenuResult(int band, int result);
    void showBandMenu(int band);

    // A popup click: the right button, or Ctrl with any button (JUCE only counts the right
    // button on Linux).
    static bool isPopupClick(const juce::ModifierKeys& mods);

    //==============================================================================
    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;

    std::function<void(int)> onSelect;
    GlimmerhainProcessor& processor;
    int selected = -1;
    int hovered = -1;
    int dragBand = -1;
    bool rangeDrag = false;
    juce::Point<float> dragStart;
    float startFreq = 0.0f;
    float startGain = 0.0f;
    float startRange = 0.0f;
    ui::AnalyzerData& analyzer;

private:
    void timerCallback() override;
    void select(int band);
    juce::RangedAudioParameter* parameter(int band, const char* suffix) const;
    float raw(int band, const char* suffix) const;
    void setAsGesture(int band, const char* suffix, float value);
    void setDuringDrag(int band, const char* suffix, float value);
    void endGestures();

    void paintGrid(juce::Graphics& g, juce::Rectangle<float> plot);
    void paintCurves(juce::Graphics& g, juce::Rectangle<float> plot);
    void paintNode(juce::Graphics& g, int band, juce::Rectangle<float> plot);
    void paintInfoBox(juce::Graphics& g, int band, juce::Rectangle<float> plot);
    juce::Path curvePath(const std::vector<float>& db, juce::Rectangle<float> plot) const;

    std::vector<juce::RangedAudioParameter*> openGestures;
    std::atomic<float>* scaleChoice = nullptr;
    Curves curves;
    ui::CachedLayer backdrop;   // background and grids
    ui::RepaintGate shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EqDisplay)
};
