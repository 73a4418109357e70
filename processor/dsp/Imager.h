#pragma once

#include "processor/dsp/Splitter.h"

#include <array>
#include <vector>

namespace ms
{
// Imager: mid and side split into bands; each band's side is scaled (width) and can take a
// delayed copy of the band's own mid (stereoize). Width and stereoize glide per sample.
struct Imager
{
    double sampleRate = 48000.0;
    Splitter splitter;                          // channel 0 carries the mid, channel 1 the side
    std::array<std::vector<float>, 4> rings;    // each band's mid, for the stereoize delays
    int delays[4] { 0, 0, 0, 0 };
    int writeIndex = 0;
    int ringBands = 0;                          // bands whose rings hold recent mid
    float widthCurrent[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    float widthTarget[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    float stereoizeCurrent[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    float stereoizeTarget[4] { 0.0f, 0.0f, 0.0f, 0.0f };

    // Sizes the rings for the rate and clears every state; allocates, so never on the audio thread.
    void prepare(double newSampleRate);

    // Both channels in place; the band count and crossovers are the splitter's.
    void process(float* left, float* right, int numSamples) noexcept;
};
} // namespace ms
