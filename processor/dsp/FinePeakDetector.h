#pragma once

// The Maximizer's own inter-sample peak estimate: 6x interpolation with a 48-tap
// Kaiser-windowed sinc per phase, refined between the phases by a parabola. The
// meters' 4x interpolator is too short to see the peaks of limited, dense material;
// a short or sharply windowed kernel also reads the
// crests of content near the Nyquist frequency too low. The mild window keeps the
// response flat close to it. Plain C++, no JUCE, nothing allocates.

namespace ms
{

struct FinePeakDetector
{
    static constexpr int kFactor = 6;
    static constexpr int kTaps = 48;
    // The centre sample lies this many samples before the newest.
    static constexpr int kDelay = kTaps / 2;

    // Pushes n samples. peaks[j] gets, for the window that ends at x[j], the largest
    // magnitude from the centre sample up to the sample after it: the centre itself
    // and every point between the two, and never less than the meters' 4x reading
    // of that stretch (TruePeakDetector).
    void pushBlock (const float* x, int n, float* peaks) noexcept;

    // Pushes n samples without interpolating, so a later pushBlock sees a full window.
    void push (const float* x, int n) noexcept;

    void clear() noexcept;

    float history[kTaps - 1] {};   // the last kTaps - 1 samples, oldest first
    float lastInner = 0.0f;        // the magnitude a sixth of a sample before the centre
};

} // namespace ms
