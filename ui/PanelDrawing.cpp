/*
 * Lays out and draws what panels with an upper display card and a lower control card share, and
 * computes their correction curves. correctionPlotArea cuts the plot out of the upper card and
 * leaves the margins that drawLegend and drawDbGrid write into. For a curve, balanceBells or
 * matchBells turns gains into filter sections, correctionCurve samples their joint level through
 * bellsLevelDb and yForDb, and strokeCorrectionCurve paints the path. No function keeps state, so
 * a caller rebuilds bells and path when gains, sample rate or size change.
 */
#include "ui/PanelDrawing.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace ui
{
namespace
{
    // Same value as the outline paintCard draws, so both cards of a panel match.
    const juce::Colour cardOutline { 0xff1d3b66 };
}

PanelCards panelCards(int width, int height)
{
    return { { 0.0f, 0.0f, static_cast<float>(width), 330.0f }, { 0, 340, width, height - 340 } };
}

void paintPanelCards(juce::Graphics& g, juce::Rectangle<float> displayArea, juce::Rectangle<int> controlsArea)
{
    g.setColour(cardOutline);
    // The half-pixel inset keeps the 1 px stroke inside the card, and jmax stops a tiny card from
    // getting a negative size.
    g.drawRoundedRectangle(displayArea.getX() + 0.5f, displayArea.getY() + 0.5f, juce::jmax(displayArea.getWidth() - 1.0f, 0.0f),
                           juce::jmax(displayArea.getHeight() - 1.0f, 0.0f), 12.0f, 1.0f);
    paintCard(g, controlsArea.toFloat());
}

juce::Rectangle<float> correctionPlotArea(juce::Rectangle<float> displayArea)
{
    auto plot = displayArea.reduced(1.0f);
    // Each trim is capped at what is left, so a small card gives an empty plot, not a negative
    // one. A 1000 x 330 card gives a 960 x 282 plot at (1, 27).
    plot = plot.withTrimmedTop(juce::jmin(26.0f, plot.getHeight()));
    plot = plot.withTrimmedBottom(juce::jmin(20.0f, plot.getHeight()));
    return plot.withTrimmedRight(juce::jmin(38.0f, plot.getWidth()));
}

float yForDb(juce::Rectangle<float> plot, float db, float rangeDb, float inset)
{
    // Pixels grow downwards, so gain is subtracted from the middle: +6 dB of 12 in a 200 px plot
    // lies 50 px below its top.
    const float y = plot.getY() + plot.getHeight() * 0.5f - (db / rangeDb) * plot.getHeight() * 0.5f;
    const float top = plot.getY() + inset;
    // jmax keeps the limits in order when the plot is lower than twice the inset.
    return juce::jlimit(top, juce::jmax(top, plot.getBottom() - inset), y);
}

void drawDbGrid(juce::Graphics& g, juce::Rectangle<float> area, float rangeDb, float stepDb)
{
    g.setFont(varnel::font(10.5f, varnel::regular));
    // stepDb must be above 0 or the loop never ends. The 0.01 absorbs rounding from repeated
    // addition, so the top line is not lost: 12 and 6 give -12, -6, 0, +6 and +12.
    for (float v = -rangeDb; v <= rangeDb + 0.01f; v += stepDb)
    {
        const bool zero = std::abs(v) < 0.01f;
        const float y = area.getY() + area.getHeight() * 0.5f - (v / rangeDb) * area.getHeight() * 0.5f;
        g.setColour(zero ? varnel::cardLine2 : juce::Colour(0x8c1d3b66));
        g.fillRect(area.getX(), y, area.getWidth(), 1.0f);

        const int whole = juce::roundToInt(v);
        const juce::String label = whole > 0 ? "+" + juce::String(whole) : juce::String(whole);
        g.setColour(zero ? juce::Colour(0xff8fd0ff) : juce::Colour(0xbfa9bbd6));
        g.drawText(label, juce::Rectangle<float>(area.getRight() + 3.0f, y - 7.0f, 32.0f, 14.0f),
                   juce::Justification::centredLeft, false);
    }
}

void drawLegend(juce::Graphics& g, juce::Rectangle<float> plot, std::initializer_list<LegendEntry> entries)
{
    g.setFont(varnel::font(11.0f, varnel::regular));
    for (const auto& entry : entries)
    {
        g.setColour(juce::Colour(entry.colour));
        g.drawText(entry.text, juce::Rectangle<float>(plot.getX() + entry.x, plot.getY() - 22.0f, entry.width, 14.0f),
                   juce::Justification::centredLeft, true);
    }
}

void strokeCorrectionCurve(juce::Graphics& g, const juce::Path& path, juce::Rectangle<float> plot, juce::Colour glow)
{
    const juce::PathStrokeType glowStroke(5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    // The wide glow goes first so that the narrow line stays on top.
    g.setColour(glow);
    g.strokePath(path, glowStroke);

    g.setGradientFill(juce::ColourGradient::horizontal(juce::Colour(0xffffcf3f), plot.getX(), juce::Colour(0xffff7a2a),
                                                       plot.getRight()));
    g.strokePath(path, juce::PathStrokeType(2.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

BellSet balanceBells(const float* gainsDb, double sampleRate)
{
    BellSet bells;
    for (int k = 0; k < ms::kOctaveBands; ++k)
        bells.sections[static_cast<size_t>(bells.count++)] = ms::correctionBell(ms::kOctaveCentres[k], 1.0f, gainsDb[k], sampleRate);
    return bells;
}

BellSet matchBells(const float* curveDb, double sampleRate)
{
    BellSet bells;
    for (int b = 0; b < ms::kThirdOctaveBands; ++b)
    {
        const double centre = ms::thirdOctaveCentre(b);
        // Bands that pass are packed without gaps, so a section's index is not its band number.
        if (std::abs(curveDb[b]) > 0.01f && centre < 0.45 * sampleRate)
            bells.sections[static_cast<size_t>(bells.count++)] = ms::correctionBell(centre, 2.15f, curveDb[b], sampleRate);
    }
    return bells;
}

double bellsLevelDb(const BellSet& bells, double f, double sampleRate)
{
    const double at = juce::jmin(f, 0.4999 * sampleRate);
    // Sections in series multiply, which adds their dB values. With no bells h stays 1, which is 0
    // dB; the floor of 1e-9 limits the result to -180 dB and avoids log10(0).
    std::complex<double> h(1.0, 0.0);
    for (int i = 0; i < bells.count; ++i)
        h *= eq::response(bells.sections[static_cast<size_t>(i)], at, sampleRate);
    return 20.0 * std::log10(juce::jmax(std::abs(h), 1e-9));
}

juce::Path correctionCurve(const BellSet& bells, const FreqMap& map, double sampleRate, float inset)
{
    juce::Path curve;
    const auto& plot = map.area;
    for (float x = plot.getX(); x <= plot.getRight(); x += 3.0f)
    {
        const juce::Point<float> at { x, yForDb(plot, static_cast<float>(bellsLevelDb(bells, map.hzForX(x), sampleRate)), 12.0f, inset) };
        if (x == plot.getX())
            curve.startNewSubPath(at);
        else
            curve.lineTo(at);
    }
    return curve;
}

double drawingRate(double processorRate)
{
    return processorRate > 0.0 ? processorRate : 48000.0;
}
}
