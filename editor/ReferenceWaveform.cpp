#include "editor/ReferenceWaveform.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace refwave
{
juce::String timeText(double seconds)
{
    const int s = seconds > 0.0 ? static_cast<int>(seconds) : 0;
    return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

double secondsAt(float x, int width, double duration)
{
    // The divisor is at least 1, even for a view without a width. At width 400 and 200 s, x = 100
    // gives 50 s and x = -20 is held at 0.
    const double w = width >= 2 ? width : 1;
    return juce::jlimit(0.0, juce::jmax(0.0, duration), duration * x / w);
}

Loop loopFor(float pressX, float x, int width, double duration)
{
    return { secondsAt(juce::jmin(pressX, x), width, duration), secondsAt(juce::jmax(pressX, x), width, duration) };
}

juce::Path envelope(const std::vector<float>& peaks, float w, float h)
{
    juce::Path path;
    const auto n = peaks.size();
    // xAt divides by n - 1, which a single point would make zero.
    if (n < 2)
        return path;
    // With h = 100 a peak of 1 reaches from y = 5 to y = 95.
    const float mid = h * 0.5f, scale = 0.45f * h;
    const auto xAt = [&](size_t i) { return static_cast<float>(i) * w / static_cast<float>(n - 1); };
    path.startNewSubPath(xAt(0), mid - peaks[0] * scale);
    for (size_t i = 1; i < n; ++i)
        path.lineTo(xAt(i), mid - peaks[i] * scale);
    // Back along the lower edge; the test comes before the decrement, so the unsigned index
    // reaches 0 and the loop still ends.
    for (size_t i = n; i-- > 0;)
        path.lineTo(xAt(i), mid + peaks[i] * scale);
    path.closeSubPath();
    return path;
}
}

ReferenceWaveform::ReferenceWaveform(GlimmerhainProcessor& p) : processor(p) {}

ReferenceWaveform::~ReferenceWaveform() = default;

void ReferenceWaveform::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const double d = durationSeconds;
    ui::displayBackground(g, { 0.0f, 0.0f, w, h });

    const auto path = refwave::envelope(peaks, w, h);
    if (path.isEmpty() || d <= 0.0)
        return;

    auto& player = processor.referencePlayer;
    const double a = player.loopStart.load(), b = player.loopEnd.load();
    // A cleared loop (0 and 0) or one of 0.05 s or less is not drawn.
    if (b > a + 0.05)
    {
        const auto x1 = static_cast<float>(w * a / d), x2 = static_cast<float>(w * b / d);
        g.setColour(juce::Colour(0x1fffcf3f));
        g.fillRect(x1, 0.0f, x2 - x1, h);
        g.setColour(juce::Colour(0xb2ffcf3f));
        g.fillRect(x1, 0.0f, 1.5f, h);
        g.fillRect(x2 - 1.5f, 0.0f, 1.5f, h);
    }

    const float mid = h * 0.5f, scale = 0.45f * h;
    juce::ColourGradient fill(juce::Colour(0xcc8fd0ff), 0.0f, mid - scale, juce::Colour(0x802aa7ff), 0.0f, mid, true);
    g.setGradientFill(fill);
    g.fillPath(path);

    const double position = player.positionSeconds.load();
    g.setColour(juce::Colours::white);
    g.fillRect(static_cast<float>(w * position / d) - 1.0f, 0.0f, 2.0f, h);

    g.setColour(juce::Colour(0xffcfe3ff));
    g.setFont(varnel::font(11.5f, varnel::bold));
    g.drawText(refwave::timeText(position) + " / " + refwave::timeText(d),
               juce::Rectangle<float>(8.0f, 6.0f, juce::jmax(w - 16.0f, 0.0f), juce::jmax(h - 12.0f, 0.0f)),
               juce::Justification::topRight, true);

    g.setColour(juce::Colour(0xff1d3b66));
    g.drawRoundedRectangle({ 0.5f, 0.5f, juce::jmax(w - 1.0f, 0.0f), juce::jmax(h - 1.0f, 0.0f) }, 12.0f, 1.0f);
}

void ReferenceWaveform::refresh()
{
    auto& state = shown.next();
    state.add(getWidth()).add(getHeight()).add(durationSeconds).addAll(peaks);
    if (durationSeconds > 0.0 && peaks.size() >= 2)
    {
        // The playhead and the loop at the renderer's resolution, the time in whole seconds.
        auto& player = processor.referencePlayer;
        const auto w = static_cast<double>(getWidth());
        const double a = player.loopStart.load(), b = player.loopEnd.load(), position = player.positionSeconds.load();
        state.add(b > a + 0.05).position(static_cast<float>(w * a / durationSeconds)).position(static_cast<float>(w * b / durationSeconds))
            .position(static_cast<float>(w * position / durationSeconds)).add(refwave::timeText(position));
    }
    if (shown.changed())
        repaint();
}

void ReferenceWaveform::mouseDown(const juce::MouseEvent& e)
{
    pressX = e.position.x;
    dragging = false;
}

void ReferenceWaveform::mouseDrag(const juce::MouseEvent& e)
{
    // Within 4 pixels of the press nothing is stored, so a slightly shaky click still seeks. Once
    // set, dragging stays set even if the mouse comes back.
    if (durationSeconds <= 0.0 || std::abs(e.position.x - pressX) < 4.0f)
        return;
    dragging = true;
    const auto loop = refwave::loopFor(pressX, e.position.x, getWidth(), durationSeconds);
    processor.referencePlayer.loopStart.store(loop.start);
    processor.referencePlayer.loopEnd.store(loop.end);
    repaint();
}

void ReferenceWaveform::mouseUp(const juce::MouseEvent& e)
{
    if (durationSeconds <= 0.0)
        return;
    auto& player = processor.referencePlayer;
    // After a drag the seek goes to the start mouseDrag stored; a click leaves the loop as it is.
    player.seekRequest.store(dragging ? player.loopStart.load() : refwave::secondsAt(e.position.x, getWidth(), durationSeconds));
    dragging = false;
    repaint();
}

void ReferenceWaveform::mouseDoubleClick(const juce::MouseEvent&)
{
    processor.referencePlayer.loopStart.store(0.0);
    processor.referencePlayer.loopEnd.store(0.0);
    repaint();
}
