/*
 * Keeps two peak values instead of a sample history: cap() reads the larger of them, while
 * safetyGain() works frame by frame on its own gain state.
 */
#include "processor/dsp/OriginalGuard.h"

#include <algorithm>
#include <cmath>

namespace ms
{

void OriginalGuard::prepare (double sampleRate) noexcept
{
    const double fs = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    halfSpan = std::max (1, static_cast<int> (1.5 * fs));
    recovery = static_cast<float> (std::exp (-1.0 / (0.1 * fs)));
    reset();
}

void OriginalGuard::reset() noexcept
{
    inHalf = 0;
    peakNow = 0.0f;
    peakBefore = 0.0f;
    gain = 1.0f;
}

void OriginalGuard::observe (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        peakNow = std::max ({ peakNow, std::abs (left[i]), std::abs (right[i]) });
        if (++inHalf >= halfSpan)
        {
            peakBefore = peakNow;
            peakNow = 0.0f;
            inHalf = 0;
        }
    }
}

float OriginalGuard::cap (float matchGain) const noexcept
{
    const float held = std::max (peakNow, peakBefore);
    // The negated test also returns a NaN gain unchanged. For a finite gain, getting past it means
    // held is above 0, so the division is defined.
    if (! (matchGain > 1.0f) || held * matchGain <= kLimit)
        return matchGain;
    // With held 0.8 and a gain of 2, the product 1.6 is too high and about 1.25 comes back.
    return std::max (1.0f, kLimit / held);
}

float OriginalGuard::safetyGain (float left, float right) noexcept
{
    const float peak = std::max (std::abs (left), std::abs (right)) * gain;
    if (peak > kLimit)
        gain *= kLimit / peak;
    // Taken before the recovery step, so the frame that forced the reduction gets all of it.
    const float applied = gain;
    gain = 1.0f - (1.0f - gain) * recovery;
    return applied;
}

} // namespace ms
