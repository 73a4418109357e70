#include "processor/dsp/Exciter.h"

#include <algorithm>
#include <cmath>

namespace
{
    // tanh(0.25): keeps the asymmetric tube curve at zero for a silent input.
    constexpr double kTubeOffset = 0.24491866;

    inline double shape(int mode, double v) noexcept
    {
        switch (mode)
        {
            case ms::Exciter::tube:
                return std::tanh(v + 0.25) - kTubeOffset;
            case ms::Exciter::tape:
                return v / std::sqrt(v * v + 1.0);
            case ms::Exciter::warm:
                return std::tanh(v);
            default:
            {
                // v / (|v|^6 + 1)^(1/6); the sixth power by multiplication.
                const double v2 = v * v;
                return v / std::pow(v2 * v2 * v2 + 1.0, 1.0 / 6.0);
            }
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

    // A decayed DC-blocker state is set to zero rather than left to sink into denormals.
    inline void flushTiny(double& state) noexcept
    {
        if (std::abs(state) < 1.0e-30)
            state = 0.0;
    }
}

namespace ms
{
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

    forEachSplitSample(splitter, left, right, numSamples,
                       [&](int i, int j, const Splitter::BandBlock& bandL, const Splitter::BandBlock& bandR) {
        double sumL = 0.0, sumR = 0.0;
        for (int k = 0; k < bands; ++k)
        {
            sumL += bandL[k][j];
            sumR += bandR[k][j];
        }

        double hL = 0.0, hR = 0.0;
        for (int d = 0; d < drivenCount; ++d)
        {
            const DrivenBand& b = driven[d];
            const double xL = bandL[b.band][j];
            const double xR = bandR[b.band][j];
            hL += (shape(b.mode, xL * b.drive) * b.inverse - xL) * b.weight;
            hR += (shape(b.mode, xR * b.drive) * b.inverse - xR) * b.weight;
        }

        const double yL = hL - inL + R * outL;
        const double yR = hR - inR + R * outR;
        inL = hL;
        inR = hR;
        outL = yL;
        outR = yR;

        left[i] = (float) (sumL + wet * yL);
        right[i] = (float) (sumR + wet * yR);
    });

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
