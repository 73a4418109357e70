#include "processor/dsp/Exciter.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadMath.h"

#include <algorithm>
#include <cmath>

namespace ms
{
namespace
{
    // tanh(0.25): keeps the asymmetric tube curve at zero for a silent input.
    constexpr double kTubeOffset = 0.24491866;

    using quad::Quad;

    // The four shapes, four values at once.
    template <int Mode>
    [[gnu::always_inline]] inline Quad shape(Quad v) noexcept
    {
        if constexpr (Mode == ms::Exciter::tube)
            return quad::tanh(v + 0.25) - kTubeOffset;
        else if constexpr (Mode == ms::Exciter::tape)
        {
            Quad root = v * v + 1.0;
            for (int lane = 0; lane < 4; ++lane)
                root[lane] = std::sqrt(root[lane]);
            return v / root;
        }
        else if constexpr (Mode == ms::Exciter::warm)
            return quad::tanh(v);
        else
        {
            // v / (|v|^6 + 1)^(1/6); the sixth power by multiplication.
            const Quad v2 = v * v;
            return v / quad::exp(quad::log(v2 * v2 * v2 + 1.0) * (1.0 / 6.0));
        }
    }

    // One band that adds harmonics in this chunk.
    struct DrivenBand
    {
        int band;
        int mode;
        double drive;       // K = 10^(1.5 drive): 0 to 30 dB into the shaper
        double inverse;     // 1 / K
        double weight;      // drive + 0.5
    };

    // One channel's harmonics of one band, added to h; count is a multiple of 4.
    template <int Mode>
    [[gnu::always_inline]] inline void addHarmonics(const DrivenBand& b, const double* x, double* h, int count) noexcept
    {
        for (int j = 0; j < count; j += 4)
        {
            const Quad v = quad::load(x + j);
            quad::store(h + j, quad::load(h + j) + (shape<Mode>(v * b.drive) * b.inverse - v) * b.weight);
        }
    }

    [[gnu::always_inline]] inline void addHarmonics(const DrivenBand& b, const double* x, double* h, int count) noexcept
    {
        switch (b.mode)
        {
            case ms::Exciter::tube: addHarmonics<ms::Exciter::tube>(b, x, h, count); break;
            case ms::Exciter::tape: addHarmonics<ms::Exciter::tape>(b, x, h, count); break;
            case ms::Exciter::warm: addHarmonics<ms::Exciter::warm>(b, x, h, count); break;
            default: addHarmonics<ms::Exciter::crystal>(b, x, h, count); break;
        }
    }

    // A decayed DC-blocker state is set to zero rather than left to sink into denormals.
    inline void flushTiny(double& state) noexcept
    {
        if (std::abs(state) < 1.0e-30)
            state = 0.0;
    }
} // namespace

void Exciter::prepare(double oversampledRate) noexcept
{
    splitter.prepare(oversampledRate);

    for (int c = 0; c < 2; ++c)
    {
        dcIn[c] = 0.0;
        dcOut[c] = 0.0;
    }

    // A corner near 8 Hz; at absurdly low rates the pole stays stable.
    dcCoeff = std::clamp(1.0 - 50.26548245743669 / oversampledRate, 0.0, 1.0);
}

GLIM_HOT_LOOP
void Exciter::process(float* left, float* right, int numSamples, const float* drive, const int* mode, float mix) noexcept
{
    const int bands = splitter.getBands();

    // The drive gains are fixed for the chunk: no power function per sample.
    DrivenBand driven[4];
    int drivenCount = 0;
    for (int k = 0; k < bands; ++k)
    {
        if (drive[k] > 0.0f)
        {
            const double K = std::pow(10.0, 1.5 * (double) drive[k]);
            driven[drivenCount++] = { k, mode[k], K, 1.0 / K, (double) drive[k] + 0.5 };
        }
    }

    const double R = dcCoeff;
    const double wet = (double) mix;
    double inL = dcIn[0], inR = dcIn[1];
    double outL = dcOut[0], outR = dcOut[1];

    // A block at a time: the bands' sums and the harmonics go four samples at once, then the
    // DC blocker runs through the block. The per-sample arithmetic is that of one sample alone.
    Splitter::BandBlock bandL, bandR;
    alignas(32) double sumL[Splitter::kBlock], sumR[Splitter::kBlock], hL[Splitter::kBlock], hR[Splitter::kBlock];

    for (int start = 0; start < numSamples; start += Splitter::kBlock)
    {
        const int n = std::min(Splitter::kBlock, numSamples - start);
        splitter.splitStereo(left + start, right + start, n, bandL, bandR);

        // The lanes past the end of a short block see zeros and are never used.
        const int count = (n + 3) & ~3;
        for (int k = 0; k < bands; ++k)
        {
            for (int j = n; j < count; ++j)
                bandL[k][j] = bandR[k][j] = 0.0;
        }

        for (int j = 0; j < count; ++j)
        {
            sumL[j] = sumR[j] = 0.0;
            hL[j] = hR[j] = 0.0;
        }
        for (int k = 0; k < bands; ++k)
        {
            for (int j = 0; j < count; ++j)
            {
                sumL[j] += bandL[k][j];
                sumR[j] += bandR[k][j];
            }
        }

        for (int d = 0; d < drivenCount; ++d)
        {
            addHarmonics(driven[d], bandL[driven[d].band], hL, count);
            addHarmonics(driven[d], bandR[driven[d].band], hR, count);
        }

        for (int j = 0; j < n; ++j)
        {
            const double yL = hL[j] - inL + R * outL;
            const double yR = hR[j] - inR + R * outR;
            inL = hL[j];
            inR = hR[j];
            outL = yL;
            outR = yR;

            left[start + j] = (float) (sumL[j] + wet * yL);
            right[start + j] = (float) (sumR[j] + wet * yR);
        }
    }

    flushTiny(inL);
    flushTiny(inR);
    flushTiny(outL);
    flushTiny(outR);
    dcIn[0] = inL;
    dcIn[1] = inR;
    dcOut[0] = outL;
    dcOut[1] = outR;
}
} // namespace ms
