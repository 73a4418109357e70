#pragma once

#include "processor/dsp/EqDesign.h"

#include <algorithm>
#include <array>

namespace ms
{

// Splits a signal into 1..4 Linkwitz-Riley (24 dB/oct) bands whose sum is the
// input through all-passes only, so the bands add back to a flat magnitude.
// Lower bands run through the all-passes of the crossovers above them to stay
// in phase with the highest band. Holds the state of two channels.
// Real-time safe: no allocation anywhere after construction.
class Splitter
{
public:
    // Sets the rate, forgets the designed crossovers (the next set() jumps)
    // and clears all filter states.
    void prepare (double newSampleRate) noexcept;

    // Clears the filter states only; the design and the glide stay.
    void resetStates() noexcept;

    // Band count and the three requested crossovers (freqs points to three
    // floats, all three read). Call once per chunk; later calls glide.
    void set (int bands, const float* freqs) noexcept;

    // One sample of channel 0 or 1; writes out[0] (lowest) .. out[bands - 1].
    void split (int channel, double x, double* out) noexcept;

    // Both channels of one frame; the same results as two split() calls.
    void splitStereo (double left, double right, double* outLeft, double* outRight) noexcept;

    // Up to kBlock frames of both channels at once, with the same results as one
    // splitStereo() per frame: outLeft[band][i], outRight[band][i] for bands 0 .. bands - 1.
    // The filter states stay in registers for the whole stretch, and the two channels
    // share one instruction stream.
    static constexpr int kBlock = 64;
    using BandBlock = double[4][kBlock];
    void splitStereo (const float* left, const float* right, int numSamples, BandBlock& outLeft, BandBlock& outRight) noexcept;
    void splitStereo (const double* left, const double* right, int numSamples, BandBlock& outLeft, BandBlock& outRight) noexcept;

    int getBands() const noexcept { return bandCount; }

    // The crossovers set() designs for a request at this rate: each limited to 20 Hz ..
    // 0.45 × the rate and at least 1.12 times the one below (which may push it above that
    // top). A NaN request takes the value of `fallback` at its place. Pure; the displays
    // draw their bands from it, so what they show is what the filters split.
    static std::array<float, 3> sanitisedCrossovers (const float* requested, double sampleRate, const float* fallback) noexcept;

    //==============================================================================
    // The first low-pass and high-pass passes of a crossover see the same input
    // with the same coefficients, so their integrators are identical: one pair
    // serves both and only the output mix differs.
    struct ChannelState
    {
        double firstPass[3][2] {};    // [crossover][ic1, ic2]
        double lowPass[3][2] {};      // second low-pass pass
        double highPass[3][2] {};     // second high-pass pass
        double allPass[3][2][2] {};   // [crossover][lower band][ic1, ic2]
    };

    double sampleRate = 48000.0;
    int bandCount = 1;
    bool initialised = false;
    float targetFreqs[3] { 0.0f, 0.0f, 0.0f };
    float currentFreqs[3] { 0.0f, 0.0f, 0.0f };
    eq::Section lowPass[3] {};
    eq::Section highPass[3] {};
    eq::Section allPass[3] {};
    ChannelState channels[2] {};
};

} // namespace ms
