#pragma once

#include "ui/CachedLayer.h"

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

// The top of a multiband panel: the spectra before and after the module on a 20 Hz .. 20 kHz
// axis, the module's bands as tinted columns, and the crossovers as lines to drag. The columns
// come from the crossovers the module's splitter really uses, so the picture is what is heard
// even when a host, the assistant or the AI bridge writes unordered or too close crossovers.
class MultibandDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    MultibandDisplay(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer, const juce::String& prefix);
    ~MultibandDisplay() override;

    // The band count (1..4) and crossover i (0..2) in Hz as the module's splitter uses it.
    int numBands() const;
    float crossover(int i) const;
    std::array<float, 3> crossovers() const;

    // Geometry from the current size.
    juce::Rectangle<float> plotArea() const;
    float xForFrequency(double hz) const;

    // The column edges e0 .. en of the n bands, inside the plot.
    std::vector<float> columnEdges() const;

    // Left edges of the frequency labels of lines at xs (ascending), each `width` wide and
    // centred on its line where there is room; labels of close lines are pushed apart, in
    // order, at least `gap` between them, and all kept within [left, right].
    static std::vector<float> labelPositions(const std::vector<float>& xs, float width, float gap, float left, float right);

    // The crossover whose line lies within 7 px of x (the lowest index first), or -1.
    int crossoverAt(float x) const;

    // Where a drag of crossover d to x puts it: at least 1.15 times the crossover below (or
    // 20 Hz) and at most the one above divided by 1.15 (or 20 kHz); the lower limit wins.
    float dragValue(int d, float x) const;

    // Editing, free of mouse events.
    void pressAt(float x);
    void dragTo(float x);
    void release();

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseMove(const juce::MouseEvent&) override;

    std::function<void(juce::Graphics&, juce::Rectangle<float>, int)> bandOverlay;
    GlimmerhainProcessor& processor;
    ui::AnalyzerData& analyzer;
    juce::String prefix;
    int dragging = -1;

private:
    juce::RangedAudioParameter* crossoverParameter(int i) const;
    double splitterRate() const;

    std::atomic<float>* bandsValue = nullptr;
    std::array<std::atomic<float>*, 3> crossoverValues {};
    ui::CachedLayer backdrop;   // background and frequency grid

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MultibandDisplay)
};

// A small stereo dot display of the final output: left alone along one diagonal, right alone
// along the other, mono upright, opposite phase across.
class Vectorscope : public juce::Component
{
public:
    static constexpr int windowSize = 2048;

    explicit Vectorscope(GlimmerhainProcessor& processor);
    ~Vectorscope() override;

    // The scale of the current windows: the radius over the loudest sample (at least 0.05), times 1/√2.
    static float scaleFor(const std::vector<float>& left, const std::vector<float>& right, float radius);

    // Where a sample pair lands, for centre c and scale k.
    static juce::Point<float> dotPosition(float l, float r, juce::Point<float> centre, float k);

    void paint(juce::Graphics&) override;

    GlimmerhainProcessor& processor;
    std::vector<float> left;
    std::vector<float> right;

private:
    ui::CachedLayer backdrop;   // background, guides and labels

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Vectorscope)
};
