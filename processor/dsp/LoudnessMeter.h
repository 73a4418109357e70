#pragma once

// Loudness after ITU-R BS.1770 / EBU R128 and a 4x true-peak estimator.
// Plain C++, no JUCE: the meters run on the audio thread and on worker threads.
// A meter belongs to one thread at a time and has no lock; nothing here allocates.

namespace ms
{

// 48-tap (4 phases x 12) windowed-sinc interpolator. The Maximizer embeds one per
// channel, so the window, the phases and the taps are public: it can push a sample,
// read each phase on its own, or take the largest magnitude as the meter does.
struct TruePeakDetector
{
    static constexpr int kPhases = 4;
    static constexpr int kTaps = 12;

    // Interpolation phase 0 is the input delayed by this many samples.
    static constexpr int kDelay = 6;

    TruePeakDetector();

    // Pushes one sample and returns the largest magnitude of the four phases (never
    // negative).
    float next (float x) noexcept
    {
        push (x);
        return peak();
    }

    // Pushes one sample without interpolating.
    void push (float x) noexcept
    {
        history[position] = x;
        history[position + kTaps] = x;
        position = position + 1 == kTaps ? 0 : position + 1;
    }

    // Interpolated value of phase p (0..3) over the current window; phase 0 is the
    // sample pushed kDelay samples before the newest, phases 1..3 lie between it and
    // the one after it.
    float phase (int p) const noexcept
    {
        // history[position + 11] is the newest sample; tap t pairs with the sample t
        // pushes older.
        const float* newest = history + position + kTaps - 1;
        float y = 0.0f;
        for (int t = 0; t < kTaps; ++t)
            y += taps[p][t] * newest[-t];
        return y;
    }

    // Largest magnitude of the four phases over the current window, never negative.
    // A NaN phase is skipped, so one bad input sample does not stick. The four
    // sums run side by side, each in the same order as phase(), so they give the
    // same values without waiting for one another.
    float peak() const noexcept { return peakOfWindow (history + position + kTaps - 1); }

    // The same for the window of kTaps samples that ends at newest.
    float peakOfWindow (const float* newest) const noexcept
    {
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
        for (int t = 0; t < kTaps; ++t)
        {
            const float h = newest[-t];
            y0 += taps[0][t] * h;
            y1 += taps[1][t] * h;
            y2 += taps[2][t] * h;
            y3 += taps[3][t] * h;
        }
        const float phases[kPhases] { y0, y1, y2, y3 };
        float m = 0.0f;
        for (const float y : phases)
        {
            const float a = y < 0.0f ? -y : y;
            if (a > m)
                m = a;
        }
        return m;
    }

    // Pushes n samples; peaks[j] gets what next (x[j]) would have returned. The
    // same sums in the same order, with four samples side by side.
    void pushBlock (const float* x, int n, float* peaks) noexcept;

    // Clears the window; the taps stay.
    void clear() noexcept;

    float taps[kPhases][kTaps];   // phase-major
    float history[2 * kTaps];     // every sample stored twice: a window never wraps
    int position = 0;             // 0..11, slot of the next sample
};

struct LoudnessMeter
{
    static constexpr int kRingSteps = 30;   // 100 ms steps in the 3 s short-term window
    static constexpr int kBins = 760;       // 0.1 LU bins from -70 LUFS up to +6 LUFS

    // A fresh meter measures at 48 kHz and reads -120 LUFS.
    LoudnessMeter() noexcept;

    // Sets the rate, designs the K-weighting and clears the measurement. A rate that
    // is not a usable positive number leaves the meter reading nothing until the next
    // prepare.
    void prepare (double sampleRate) noexcept;

    // Clears the measurement and keeps the coefficients and the step length.
    void reset() noexcept;

    // Feeds a stereo block; numSamples <= 0 does nothing. The loudness fields change
    // only at 100 ms step boundaries, truePeak with any sample.
    void process (const float* left, const float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    double pre[5] {};     // high shelf: b0, b1, b2, a1, a2
    double rlb[5] {};     // high pass: b0 = 1, b1 = -2, b2 = 1, a1, a2
    double state[8] {};   // left pre z1 z2, left rlb z1 z2, right pre z1 z2, right rlb z1 z2
    TruePeakDetector leftPeak;
    TruePeakDetector rightPeak;
    int blockSize = 4800;       // samples per 100 ms step
    int samplesInBlock = 0;
    int blockCount = 0;         // completed 100 ms steps
    int gatedBlocks = 0;        // 400 ms blocks counted into the integrated loudness
    double blockSum = 0.0;
    double stepPowers[kRingSteps] {};
    int momentaryHistogram[kBins] {};
    int shortTermHistogram[kBins] {};

    float momentary = -120.0f;      // LUFS
    float shortTerm = -120.0f;      // LUFS
    float integrated = -120.0f;     // LUFS
    float loudnessRange = 0.0f;     // LU
    float truePeak = 0.0f;          // largest linear true peak of both channels

private:
    void endStep() noexcept;
    bool usable = true;
};

} // namespace ms
