#pragma once

#include "ui/RepaintGate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class GlimmerhainProcessor;

// Where the waveform view turns the mouse into seconds, pure so that it can be checked alone.
namespace refwave
{
    // "m:ss", cut toward zero; negative times read "0:00".
    juce::String timeText(double seconds);

    // The time under x on a view `width` pixels wide showing `duration` seconds, held in 0 … duration.
    double secondsAt(float x, int width, double duration);

    struct Loop
    {
        double start = 0.0;
        double end = 0.0;
    };

    // The loop a drag from pressX to x marks, whichever way it went, held in 0 … duration.
    Loop loopFor(float pressX, float x, int width, double duration);

    // The symmetric envelope of the peaks over w × h; empty with fewer than two points.
    juce::Path envelope(const std::vector<float>& peaks, float w, float h);
}

// The selected reference song as a peak envelope with the playhead, the loop and the time:
// a click seeks, a drag marks a loop, a double-click clears it.
class ReferenceWaveform : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ReferenceWaveform(GlimmerhainProcessor& processor);
    ~ReferenceWaveform() override;

    void paint(juce::Graphics&) override;

    // Repaints when the song, its loop, the playhead or the time text would draw differently
    // than at the last repaint; the overlay calls it on every tick.
    void refresh();

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

    GlimmerhainProcessor& processor;
    std::vector<float> peaks;
    double durationSeconds = 0.0;
    float pressX = -1.0f;
    bool dragging = false;

private:
    ui::RepaintGate shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReferenceWaveform)
};
