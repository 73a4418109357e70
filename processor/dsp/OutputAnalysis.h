#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/Splitter.h"

#include <array>

namespace ms
{
// Output analysis: third-octave levels, side-to-mid ratios per range, power and a decaying
// peak of the output, all smoothed over about 3 s.
struct OutputAnalysis
{
    double sampleRate = 48000.0;
    double smoothing = 0.0;                        // one-pole coefficient of energies and power
    double peakDecay = 0.0;                        // release coefficient of the peak
    double power = 0.0;
    double peak = 0.0;
    std::array<eq::Section, kThirdOctaveBands> bands {};
    double bandState[kThirdOctaveBands][2] {};
    Splitter splitter;                         // channel 0 carries the mid, channel 1 the side
    double bandEnergy[kThirdOctaveBands] {};
    float normDb[kThirdOctaveBands] {};
    double midEnergy[3] {};                        // below 150 Hz, 150 Hz..3 kHz, above 3 kHz
    double sideEnergy[3] {};

    // For the rate; every accumulator cleared.
    void prepare(double newSampleRate) noexcept;

    // Every accumulator and filter memory cleared; the designs stay.
    void clear() noexcept;

    // Takes in a stretch of at most kMaxChunk samples.
    void process(const float* left, const float* right, int numSamples) noexcept;
};
} // namespace ms
