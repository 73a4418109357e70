#include "ui/MultibandDisplay.h"

#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/Splitter.h"
#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace
{
    constexpr double kMinHz = 20.0;
    constexpr double kMaxHz = 20000.0;
    constexpr float kNeighbourRatio = 1.15f;
    constexpr float kHitDistance = 7.0f;
}

// The parameter pointers are looked up once and kept, so painting and mouse moves read plain
// atomics. A lookup that finds no parameter gives null, which numBands() and crossovers() check
// for.
MultibandDisplay::MultibandDisplay(GlimmerhainProcessor& p, ui::AnalyzerData& a, const juce::String& modulePrefix)
    : processor(p), analyzer(a), prefix(modulePrefix)
{
    bandsValue = processor.apvts.getRawParameterValue(prefix + "_bands");
    for (int i = 0; i < 3; ++i)
        crossoverValues[static_cast<size_t>(i)] = processor.apvts.getRawParameterValue(prefix + "_x" + juce::String(i + 1));
    setTooltip("Senkrechte Linien ziehen: Trennfrequenzen");
}

MultibandDisplay::~MultibandDisplay()
{
    // A drag still open when the display goes must not leave the host inside a gesture.
    release();
}

// The parameter is a float, so it is cut to a whole number and held to 1..4, which keeps every
// later index into the three crossovers in range. Without the parameter there is one band and no
// line to drag.
int MultibandDisplay::numBands() const
{
    return bandsValue != nullptr ? juce::jlimit(1, 4, static_cast<int>(bandsValue->load())) : 1;
}

double MultibandDisplay::splitterRate() const
{
    // Before the host has set a sample rate it reads as 0, so 48 kHz stands in and the crossovers
    // can already be worked out.
    const double fs = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    // The Exciter splits inside its twice-oversampled path.
    return prefix == "exc" ? 2.0 * fs : fs;
}

std::array<float, 3> MultibandDisplay::crossovers() const
{
    float requested[3] {};
    for (size_t i = 0; i < 3; ++i)
        requested[i] = crossoverValues[i] != nullptr ? crossoverValues[i]->load() : 1000.0f;
    static constexpr float fallback[3] { 20.0f, 20.0f, 20.0f };
    return ms::Splitter::sanitisedCrossovers(requested, splitterRate(), fallback);
}

float MultibandDisplay::crossover(int i) const
{
    return crossovers()[static_cast<size_t>(juce::jlimit(0, 2, i))];
}

// Leaves a 1 px border and a further 20 px at the bottom: a component of 800 x 296 gives a plot of
// 798 x 274 at (1, 1). Sizes stop at 0, so a component without bounds yet yields an empty plot,
// not a negative one.
juce::Rectangle<float> MultibandDisplay::plotArea() const
{
    const float w = juce::jmax(static_cast<float>(getWidth()) - 2.0f, 0.0f);
    const float h = juce::jmax(juce::jmax(static_cast<float>(getHeight()) - 2.0f, 0.0f) - 20.0f, 0.0f);
    return { 1.0f, 1.0f, w, h };
}

// Logarithmic axis: each decade takes a third of the width, so 20 Hz is at the left edge, 200 Hz
// at one third, 2 kHz at two thirds and 20 kHz at the right edge. hz must be above 0. dragValue()
// holds the inverse, so the two must change together.
float MultibandDisplay::xForFrequency(double hz) const
{
    const auto a = plotArea();
    return a.getX() + static_cast<float>(a.getWidth() * std::log(hz / kMinHz) / std::log(kMaxHz / kMinHz));
}

// Gives n + 1 edges for n bands, with crossover k - 1 at edge k. Crossovers outside the axis are
// pinned to the plot border, and those beyond the band count are left out, so they can be neither
// seen nor grabbed.
std::vector<float> MultibandDisplay::columnEdges() const
{
    const auto a = plotArea();
    const int n = numBands();
    const auto x = crossovers();
    std::vector<float> edges { a.getX() };
    for (int k = 1; k < n; ++k)
        edges.push_back(juce::jlimit(a.getX(), a.getRight(), xForFrequency(x[static_cast<size_t>(k - 1)])));
    edges.push_back(a.getRight());
    return edges;
}

std::vector<float> MultibandDisplay::labelPositions(const std::vector<float>& xs, float width, float gap, float left, float right)
{
    std::vector<float> at;
    for (float x : xs)
        at.push_back(x - width * 0.5f);
    const float pitch = width + gap;
    // A few passes settle up to three labels: each overlap is split between its two labels,
    // then the row is held inside the plot from both ends.
    for (int pass = 0; pass < 8; ++pass)
    {
        bool moved = false;
        for (size_t j = 1; j < at.size(); ++j)
            if (const float overlap = at[j - 1] + pitch - at[j]; overlap > 0.01f)
            {
                at[j - 1] -= overlap * 0.5f;
                at[j] += overlap * 0.5f;
                moved = true;
            }
        for (size_t j = 0; j < at.size(); ++j)
            at[j] = juce::jmax(at[j], left + pitch * static_cast<float>(j));
        for (size_t j = at.size(); j-- > 0;)
            at[j] = juce::jmin(at[j], right - width - pitch * static_cast<float>(at.size() - 1 - j));
        if (! moved)
            break;
    }
    return at;
}

int MultibandDisplay::crossoverAt(float x) const
{
    const auto edges = columnEdges();
    // Skips the first and last edge, which are plot borders and not crossovers. Edge i belongs to
    // crossover i - 1.
    for (size_t i = 1; i + 1 < edges.size(); ++i)
        if (std::abs(edges[i] - x) < kHitDistance)
            return static_cast<int>(i) - 1;
    return -1;
}

float MultibandDisplay::dragValue(int d, float x) const
{
    const int n = numBands();
    const auto xs = crossovers();
    // Only crossovers in use set limits: with two bands, crossover 0 may go up to 20 kHz whatever
    // the unused ones hold. With four bands at 120, 1000 and 6000 Hz, crossover 1 gets the limits
    // 138 Hz and about 5217 Hz.
    const float lo = d > 0 ? kNeighbourRatio * xs[static_cast<size_t>(d - 1)] : static_cast<float>(kMinHz);
    const float hi = d < n - 2 ? xs[static_cast<size_t>(d + 1)] / kNeighbourRatio : static_cast<float>(kMaxHz);
    const float w = plotArea().getWidth();
    // Inverse of xForFrequency(); the 1 taken from x is the plot's left edge. Halfway across gives
    // 20 * sqrt(1000), about 632 Hz. The width is held to at least 1 to avoid dividing by zero.
    const auto f = static_cast<float>(kMinHz * std::exp((x - 1.0f) / juce::jmax(w, 1.0f) * std::log(kMaxHz / kMinHz)));
    return f < lo ? lo : juce::jmin(f, hi);
}

juce::RangedAudioParameter* MultibandDisplay::crossoverParameter(int i) const
{
    return processor.apvts.getParameter(prefix + "_x" + juce::String(i + 1));
}

void MultibandDisplay::pressAt(float x)
{
    // Ends a gesture that is still open before starting another, so begin and end calls stay
    // paired even if a mouse-up never came.
    release();
    dragging = crossoverAt(x);
    if (dragging >= 0)
        if (auto* p = crossoverParameter(dragging))
            p->beginChangeGesture();
}

void MultibandDisplay::dragTo(float x)
{
    if (dragging < 0)
        return;
    // The host takes values from 0 to 1, so the frequency in Hz is converted first. The limits are
    // worked out afresh on each call from the current neighbours.
    if (auto* p = crossoverParameter(dragging))
        p->setValueNotifyingHost(p->convertTo0to1(dragValue(dragging, x)));
    repaint();
}

void MultibandDisplay::release()
{
    if (dragging >= 0)
        if (auto* p = crossoverParameter(dragging))
            p->endChangeGesture();
    // Cleared only after the gesture has ended, because the index selects the parameter to end it
    // on. A second call finds -1 and just repaints.
    dragging = -1;
    repaint();
}

void MultibandDisplay::mouseDown(const juce::MouseEvent& e) { pressAt(e.position.x); }
void MultibandDisplay::mouseDrag(const juce::MouseEvent& e) { dragTo(e.position.x); }
void MultibandDisplay::mouseUp(const juce::MouseEvent&) { release(); }

void MultibandDisplay::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(crossoverAt(e.position.x) >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void MultibandDisplay::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto a = plotArea();
    const ui::FreqMap map { a, kMinHz, kMaxHz };

    juce::Path clip;
    clip.addRoundedRectangle(bounds, 12.0f);
    backdrop.draw(g, getWidth(), getHeight(), 0,
                  [&](juce::Graphics& layer)
                  {
                      ui::displayBackground(layer, bounds);
                      layer.reduceClipRegion(clip);
                      ui::drawFreqGrid(layer, map);
                  });

    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(clip);
    ui::drawSpectrum(g, map, analyzer, false, juce::Colour(0x30a9bbd6), juce::Colour(0x40a9bbd6));
    ui::drawSpectrum(g, map, analyzer, true, juce::Colour(0x472aa7ff), juce::Colour(0x808fd0ff));

    const auto edges = columnEdges();
    const int n = static_cast<int>(edges.size()) - 1;
    for (int b = 0; b < n; ++b)
    {
        const float left = edges[static_cast<size_t>(b)];
        const float bw = edges[static_cast<size_t>(b + 1)] - left;
        const juce::Rectangle<float> column(left, a.getY(), bw, a.getHeight());
        const auto c = ui::bandColour(b);

        g.setColour(c.withAlpha(static_cast<juce::uint8>(0x0f)));
        g.fillRect(column);
        g.setColour(c);
        g.fillRect(left + 2.0f, a.getY(), juce::jmax(bw - 4.0f, 0.0f), 2.5f);
    }

    std::vector<float> lineXs(edges.begin() + 1, edges.end() - 1);
    const auto labelXs = labelPositions(lineXs, 64.0f, 4.0f, a.getX() + 2.0f, a.getRight() - 2.0f);
    for (int j = 0; j + 1 < n; ++j)
    {
        const float x = edges[static_cast<size_t>(j + 1)];
        const bool active = j == dragging;
        g.setColour(juce::Colour(active ? 0xffffffff : 0xcccfe3ff));
        g.fillRect(x - 1.0f, a.getY(), 2.0f, a.getHeight());

        const juce::Rectangle<float> handle(x - 7.0f, a.getBottom() - 21.0f, 14.0f, 14.0f);
        g.setColour(juce::Colour(0xff061430));
        g.fillEllipse(handle);
        g.setColour(juce::Colour(active ? 0xffffcf3f : 0xffcfe3ff));
        g.drawEllipse(handle, 1.6f);
    }

    // The bands' values and numbers, then the frequency labels, over all the lines: a text
    // wider than its narrow column, or a label pushed aside, is never crossed by a line.
    for (int b = 0; b < n; ++b)
    {
        const float left = edges[static_cast<size_t>(b)];
        const float bw = edges[static_cast<size_t>(b + 1)] - left;
        const auto c = ui::bandColour(b);
        if (bandOverlay)
            bandOverlay(g, { left, a.getY(), bw, a.getHeight() }, b);
        g.setColour(c.withAlpha(static_cast<juce::uint8>(0xe6)));
        g.setFont(varnel::font(12.0f, varnel::bold));
        g.drawText(juce::String(b + 1), juce::Rectangle<float>(left, a.getY() + 6.0f, bw, 18.0f), juce::Justification::centred, true);
    }
    for (int j = 0; j + 1 < n; ++j)
    {
        const juce::Rectangle<float> label(labelXs[static_cast<size_t>(j)], a.getBottom() - 43.0f, 64.0f, 18.0f);
        g.setColour(juce::Colour(0xd9061430));
        g.fillRoundedRectangle(label, 9.0f);
        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(11.0f, varnel::bold));
        g.drawText(ui::hz(crossover(j)), label, juce::Justification::centred, true);
    }

    g.setColour(juce::Colour(0xff1d3b66));
    g.drawRoundedRectangle(0.5f, 0.5f, juce::jmax(bounds.getWidth() - 1.0f, 0.0f), juce::jmax(bounds.getHeight() - 1.0f, 0.0f),
                           12.0f, 1.0f);
}

//==============================================================================
Vectorscope::Vectorscope(GlimmerhainProcessor& p)
    : processor(p), left(static_cast<size_t>(windowSize), 0.0f), right(static_cast<size_t>(windowSize), 0.0f)
{
}

Vectorscope::~Vectorscope() = default;

// Scales so that the loudest sample, when only one channel sounds, lies exactly on the radius:
// with radius 45 and peak 0.5, k is about 63.6 and the dot moves 31.8 px both across and up, a
// distance of 45. The floor of 0.05 prevents a division by zero and keeps near silence small.
float Vectorscope::scaleFor(const std::vector<float>& l, const std::vector<float>& r, float radius)
{
    float peak = 0.05f;
    for (float v : l)
        peak = juce::jmax(peak, std::abs(v));
    for (float v : r)
        peak = juce::jmax(peak, std::abs(v));
    return radius / peak * 0.7071f;
}

// Screen y grows downwards, so the sum is subtracted to send mono upwards. Left alone goes up and
// left, right alone up and right, and opposite phase stays on the horizontal.
juce::Point<float> Vectorscope::dotPosition(float l, float r, juce::Point<float> centre, float k)
{
    return { centre.x + (r - l) * k, centre.y - (l + r) * k };
}

void Vectorscope::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const juce::Point<float> c(w * 0.5f, h * 0.5f);
    const float r = 0.45f * juce::jmin(w, h);

    backdrop.draw(g, getWidth(), getHeight(), 0,
                  [&](juce::Graphics& layer)
                  {
                      ui::displayBackground(layer, getLocalBounds().toFloat());

                      layer.setColour(juce::Colour(0xff1d3b66));
                      layer.drawLine(c.x - r, c.y - r, c.x + r, c.y + r, 1.0f);
                      layer.drawLine(c.x - r, c.y + r, c.x + r, c.y - r, 1.0f);
                      layer.drawLine(c.x, c.y - r, c.x, c.y + r, 1.0f);

                      layer.setColour(juce::Colour(0xffa9bbd6));
                      layer.setFont(varnel::font(10.0f, varnel::bold));
                      layer.drawText("L", juce::Rectangle<float>(c.x - r - 2.0f, c.y - r - 2.0f, 14.0f, 12.0f), juce::Justification::centred, true);
                      layer.drawText("R", juce::Rectangle<float>(c.x + r - 12.0f, c.y - r - 2.0f, 14.0f, 12.0f), juce::Justification::centred, true);
                      layer.drawText("M", juce::Rectangle<float>(c.x - 7.0f, 2.0f, 14.0f, 12.0f), juce::Justification::centred, true);
                  });

    const float k = scaleFor(left, right, r);
    juce::RectangleList<float> dots;
    const size_t n = juce::jmin(left.size(), right.size());
    // Every second pair is enough for the cloud: 1024 dots from a full window. They are collected
    // without overlap removal and filled in one call, which keeps the cost per frame low.
    for (size_t i = 0; i < n; i += 2)
    {
        const auto p = dotPosition(left[i], right[i], c, k);
        dots.addWithoutMerging({ p.x, p.y, 1.5f, 1.5f });
    }
    g.setColour(juce::Colour(0x598fd0ff));
    g.fillRectList(dots);

    g.setColour(juce::Colour(0xff1d3b66));
    g.drawRoundedRectangle(0.5f, 0.5f, juce::jmax(w - 1.0f, 0.0f), juce::jmax(h - 1.0f, 0.0f), 12.0f, 1.0f);
}
