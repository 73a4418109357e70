#include "ui/AnalyzerData.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace ui
{
//==============================================================================
AnalyzerData::AnalyzerData(GlimmerhainProcessor& p)
    : processor(p),
      fft(fftOrder),
      preSamples(static_cast<size_t>(fftSize), 0.0f),
      postSamples(static_cast<size_t>(fftSize), 0.0f),
      fftBuffer(static_cast<size_t>(fftSize * 2), 0.0f),
      window(static_cast<size_t>(fftSize))
{
    for (int i = 0; i < fftSize; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / (fftSize - 1)));
}

double AnalyzerData::sampleRate() const
{
    const double sr = processor.getSampleRate();
    return sr > 0.0 ? sr : 48000.0;
}

void AnalyzerData::compute(std::vector<float>& samples, std::vector<float>& spectrum)
{
    bool changed = false;
    if (spectrum.size() != static_cast<size_t>(numBins))
    {
        spectrum.assign(static_cast<size_t>(numBins), floorDb);
        changed = true;
    }

    std::fill(fftBuffer.begin(), fftBuffer.end(), 0.0f);
    const size_t n = juce::jmin(samples.size(), window.size());
    for (size_t i = 0; i < n; ++i)
        fftBuffer[i] = samples[i] * window[i];

    fft.performFrequencyOnlyForwardTransform(fftBuffer.data(), true);

    const double sr = sampleRate();
    for (int k = 1; k < numBins; ++k)
    {
        const float m = fftBuffer[static_cast<size_t>(k)] / 1024.0f;
        float level = m > 0.0f ? 20.0f * std::log10(m) : floorDb;
        if (!(level >= floorDb))
            level = floorDb;

        const auto tilt = static_cast<float>(4.5 * std::log2(k * sr / fftSize / 1000.0));
        const float target = level + tilt;
        auto& value = spectrum[static_cast<size_t>(k)];
        const float next = value < target ? value + 0.7f * (target - value) : juce::jmax(value - 1.6f, target);
        changed = changed || next != value;
        value = next;
    }

    if (changed)
        ++generation;
}

void AnalyzerData::clear(std::vector<float>& spectrum)
{
    if (spectrum.empty())
        return;
    spectrum.clear();
    ++generation;
}

//==============================================================================
float FreqMap::xForHz(double f) const
{
    // Equal frequency ratios take equal widths: from 20 Hz to 20 kHz, 200 Hz lies a third of the
    // way across. f must be above 0, and the result is not clamped to the area.
    return area.getX() + area.getWidth() * static_cast<float>(std::log(f / minHz) / std::log(maxHz / minHz));
}

double FreqMap::hzForX(float x) const
{
    return minHz * std::exp(static_cast<double>((x - area.getX()) / area.getWidth()) * std::log(maxHz / minHz));
}

float FreqMap::yForDb(float db) const
{
    // 96 dB span the height, so -42 dB sits halfway down: (6 + 42) / 96 = 0.5. Clamping keeps the
    // silent floor on the bottom edge.
    const float y = area.getY() + (6.0f - db) / 96.0f * area.getHeight();
    return juce::jlimit(area.getY(), area.getBottom(), y);
}

//==============================================================================
juce::String gridLabel(double f)
{
    if (f >= 1000.0)
    {
        const double k = f / 1000.0;
        const auto whole = std::round(k);
        return (std::abs(k - whole) < 1e-9 ? juce::String(static_cast<int>(whole)) : juce::String(k)) + "k";
    }
    return juce::String(static_cast<int>(f));
}

std::vector<GridLine> gridLines(double minHz, double maxHz)
{
    std::vector<GridLine> lines;
    for (double c = 10.0; c < maxHz; c *= 10.0)
    {
        if (minHz <= c && c <= maxHz)
            lines.push_back({ c, true, c > 1.3 * minHz ? gridLabel(c) : juce::String() });

        // Multiples 2 and 5 get a label unless they lie within 30 % of the low end: with minHz at
        // 20, the 20 Hz line stays bare and 50 is the first label.
        for (int i = 2; i <= 9; ++i)
        {
            const double f = i * c;
            if (minHz <= f && f <= maxHz)
                lines.push_back({ f, false, (i == 2 || i == 5) && f > 1.3 * minHz ? gridLabel(f) : juce::String() });
        }
    }
    return lines;
}

float spectrumColumnValue(const std::vector<float>& s, double f0, double f1, double sampleRate)
{
    constexpr float floor = AnalyzerData::floorDb;
    if (s.size() < 3 || f0 > sampleRate * 0.5)
        return floor;

    const double binHz = sampleRate / AnalyzerData::fftSize;
    const double b0 = f0 / binHz;
    const double b1 = f1 / binHz;
    const int last = static_cast<int>(s.size()) - 2;

    if (b1 - b0 < 1.0)
    {
        // At 48 kHz a bin is 11.72 Hz wide, so a column from 100 to 101 Hz centres on bin 8.58 and
        // mixes 42 % of bin 8 with 58 % of bin 9.
        const double b = juce::jlimit(1.0, static_cast<double>(last), (b0 + b1) * 0.5);
        const int i = static_cast<int>(std::floor(b));
        const auto t = static_cast<float>(b - i);
        const float lo = s[static_cast<size_t>(i)];
        const float hi = s[static_cast<size_t>(juce::jmin(i + 1, last + 1))];
        return lo + t * (hi - lo);
    }

    const int from = juce::jmax(1, static_cast<int>(std::floor(b0)));
    const int to = juce::jmin(last, static_cast<int>(std::floor(b1)));
    float best = floor;
    bool any = false;
    for (int k = from; k <= to; ++k)
    {
        // The first bin replaces the starting value outright, since tilted bins may lie below
        // floorDb.
        best = any ? juce::jmax(best, s[static_cast<size_t>(k)]) : s[static_cast<size_t>(k)];
        any = true;
    }
    return best;
}

//==============================================================================
void displayBackground(juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff081a3a), area.getY(),
                                                     juce::Colour(0xff040c1e), area.getBottom()));
    g.fillRoundedRectangle(area, 12.0f);
}

juce::Rectangle<float> gridLabelBox(const FreqMap& map, double hz, float textWidth,
                                    juce::Justification& justification)
{
    const float x = map.xForHz(hz);
    juce::Rectangle<float> box(x - 20.0f, map.area.getBottom() + 3.0f, 40.0f, 14.0f);
    justification = juce::Justification::centred;
    // 4 px clear of the edge, so that a card's rounded corner cannot cut into the text.
    if (x + textWidth * 0.5f > map.area.getRight() - 4.0f)
    {
        box.setX(map.area.getRight() - 4.0f - box.getWidth());
        justification = juce::Justification::centredRight;
    }
    return box;
}

void drawFreqGrid(juce::Graphics& g, const FreqMap& map)
{
    g.setFont(varnel::font(10.5f, varnel::regular));
    const auto& area = map.area;

    for (const auto& line : gridLines(map.minHz, map.maxHz))
    {
        const float x = map.xForHz(line.hz);
        g.setColour(juce::Colour(line.decade ? 0xe61d3b66 : 0x731d3b66));
        g.fillRect(x, area.getY(), 1.0f, area.getHeight());

        if (line.label.isEmpty())
            continue;

        juce::Justification justification(juce::Justification::centred);
        const auto box = gridLabelBox(map, line.hz, g.getCurrentFont().getStringWidthFloat(line.label), justification);
        g.setColour(juce::Colour(0xbfa9bbd6));
        g.drawText(line.label, box, justification, true);
    }
}

void drawSpectrum(juce::Graphics& g, const FreqMap& map, const AnalyzerData& data, bool post,
                  juce::Colour fill, juce::Colour line)
{
    const auto& s = post ? data.postSpectrum : data.preSpectrum;
    if (s.empty())
        return;

    const double sr = data.sampleRate();
    const auto& area = map.area;

    juce::Path path;
    path.startNewSubPath(area.getX(), area.getBottom());
    for (float px = area.getX(); px <= area.getRight(); px += 1.0f)
    {
        const float v = spectrumColumnValue(s, map.hzForX(px), map.hzForX(px + 1.0f), sr);
        path.lineTo(px, map.yForDb(v));
    }
    // Closing the path along the bottom edge gives the fill its area; the stroke follows the same
    // closed outline.
    path.lineTo(area.getRight(), area.getBottom());
    path.closeSubPath();

    g.setGradientFill(juce::ColourGradient::vertical(fill, area.getY(), fill.withAlpha(static_cast<juce::uint8>(0x05)),
                                                     area.getBottom()));
    g.fillPath(path);
    g.setColour(line);
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Colour bandColour(int band)
{
    static const juce::uint32 colours[4] { 0xffffcf3f, 0xffff7a2a, 0xffff6b8a, 0xff2aa7ff };
    return juce::Colour(colours[band & 3]);
}
}
