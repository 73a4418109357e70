#pragma once

#include "processor/dsp/Splitter.h"

namespace ms
{
// Exciter: per band, the difference between a waveshaped and the clean band (the added
// harmonics) is freed of DC and mixed onto the band sum. It runs on a signal already at twice
// the base rate, so the harmonics the shapers make above the base Nyquist do not fold back.
struct Exciter
{
    // The four shapes, in the order of the "Art" choices.
    enum Mode { tube = 0, tape = 1, warm = 2, crystal = 3 };

    Splitter splitter;              // at the oversampled rate
    double dcIn[2] { 0.0, 0.0 };    // DC blocker: previous input L, R
    double dcOut[2] { 0.0, 0.0 };   // DC blocker: previous output L, R
    double dcCoeff = 0.0;

    // For the oversampled rate; clears the DC blocker.
    void prepare(double oversampledRate) noexcept;

    // Both oversampled channels in place: drive[k] 0..1 and mode[k] per band of the splitter,
    // mix 0..1.
    void process(float* left, float* right, int numSamples, const float* drive, const int* mode, float mix) noexcept;
};
} // namespace ms
