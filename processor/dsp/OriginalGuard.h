#pragma once

// Keeps the level-matched "Original" under 0 dBFS. Raising an unmastered mix to the
// master's loudness pushes its peaks over full scale, which the audio device clips and
// the comparison then hears. The match gain is capped from the Original's recent
// sample peak; a stereo-linked safety stage with instant attack catches what still
// gets through (a new, higher peak before the capped gain has glided down). Below
// full scale both leave the signal as it is. Plain C++, no JUCE, nothing allocates.

namespace ms
{

struct OriginalGuard
{
    // Highest sample the guarded Original may reach: full scale, less the rounding
    // of the monitoring mix's products.
    static constexpr float kLimit = 1.0f - 1.0f / 1048576.0f;

    // Peaks are held for 1.5 to 3 s (two halves of 1.5 s); the safety stage recovers
    // with a 100 ms time constant.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Feeds the Original's samples before any gain.
    void observe (const float* left, const float* right, int numSamples) noexcept;

    // A match gain that raises the Original (above 1) is lowered until its held peak
    // reaches kLimit, but never below 1. A gain of 1 or less is returned as it is.
    float cap (float matchGain) const noexcept;

    // The safety stage for one stereo frame of the Original after its match gain:
    // returns the factor that keeps both samples within kLimit.
    float safetyGain (float left, float right) noexcept;

    int halfSpan = 66150;
    int inHalf = 0;
    float peakNow = 0.0f;        // highest sample of the current half
    float peakBefore = 0.0f;     // highest sample of the half before it
    float gain = 1.0f;           // the safety stage's
    float recovery = 0.0f;       // per-frame step factor of (1 - gain)
};

} // namespace ms
