#pragma once

#include "processor/dsp/DspMath.h"
#include "processor/dsp/Splitter.h"

#include <cmath>

namespace ms
{
// A fast and a slow peak envelope whose ratio drives a transient gain.
struct PunchEnvelope
{
    double fastAttack = 0.0;
    double slowAttack = 0.0;
    double release = 0.0;
    double fast = 0.0;
    double slow = 0.0;
    float gainDb = 0.0f;

    // Both envelopes follow x.
    void follow(double x) noexcept
    {
        fast = x + (x > fast ? fastAttack : release) * (fast - x);
        slow = x + (x > slow ? slowAttack : release) * (slow - x);
    }

    // The ratio fast / slow in dB; 0 dB on silence.
    double ratioDb() const noexcept { return gainToDb((fast + 1e-9) / (slow + 1e-9)); }

    // Envelopes too small to matter are cleared, so long silences hold no denormals.
    void flushTiny() noexcept
    {
        if (fast < 1e-30)
            fast = 0.0;
        if (slow < 1e-30)
            slow = 0.0;
    }

    // Coefficients for the rate; envelopes and gain cleared.
    void prepare(double sampleRate) noexcept
    {
        fastAttack = std::exp(-1.0 / (0.0007 * sampleRate));
        slowAttack = std::exp(-1.0 / (0.028 * sampleRate));
        release = std::exp(-1.0 / (0.09 * sampleRate));
        fast = slow = 0.0;
        gainDb = 0.0f;
    }
};

// Bassfokus: both channels in place through a three-band split whose middle band's gain
// follows its punch envelope (contrast -1..1, at most ±12 dB) on top of a static gain in dB.
// Returns the contrast gain of largest magnitude in the stretch (0 without contrast).
double focusBass(Splitter& splitter, PunchEnvelope& punch, double contrast, double staticDb,
                 float* left, float* right, int numSamples) noexcept;

// Impact: both channels in place through the splitter's bands, each band's gain following its
// own punch envelope (punch[k] -1..1, at most ±12 dB). loudest[k] receives each band's gain of
// largest magnitude in the stretch.
void shapeTransients(Splitter& splitter, PunchEnvelope* bands, const double* punch, double* loudest,
                     float* left, float* right, int numSamples) noexcept;
} // namespace ms
