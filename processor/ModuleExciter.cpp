#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <cmath>

// Exciter (module 6): per band, the difference between a waveshaped and the clean band (the
// added harmonics) is freed of DC and mixed onto the band sum. Everything runs at twice the
// sample rate, so the harmonics the shapers make above the base Nyquist do not fold back.

namespace
{
    enum ExciterMode { tube = 0, tape = 1, warm = 2, crystal = 3 };

    // tanh(0.25): keeps the asymmetric tube curve at zero for a silent input.
    constexpr double kTubeOffset = 0.24491866;

    inline double shape(int mode, double v) noexcept
    {
        switch (mode)
        {
            case tube:
                return std::tanh(v + 0.25) - kTubeOffset;
            case tape:
                return v / std::sqrt(v * v + 1.0);
            case warm:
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

void GlimmerhainProcessor::prepareExciter()
{
    const double fs = currentSampleRate;

    // The oversampler's buffers are sized for the chain's largest chunk.
    excOversampling.initProcessing((size_t) ms::kMaxChunk);
    excOversampling.reset();

    excSplitter.prepare(2.0 * fs);

    for (int c = 0; c < 2; ++c)
    {
        excDcIn[c] = 0.0;
        excDcOut[c] = 0.0;
    }

    // A corner near 8 Hz at the oversampled rate; at absurdly low rates the pole stays stable.
    excDcCoeff = juce::jlimit(0.0, 1.0, 1.0 - 50.26548245743669 / (2.0 * fs));
}

void GlimmerhainProcessor::processExciter(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::excX1);
    excSplitter.set((int) p.get(ParamPointers::excBands), crossovers.data());
    const int bands = excSplitter.getBands();

    for (int k = 0; k < 4; ++k)
    {
        excDrive[k] = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::excDrive + k) / 100.0f);
        excMode[k] = juce::jlimit(0, 3, (int) p.get(ParamPointers::excMode + k));
    }
    excMix = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::excMix) / 100.0f);

    // The drive gains are fixed for the chunk: no power function per sample.
    DrivenBand driven[4];
    int drivenCount = 0;
    for (int k = 0; k < bands; ++k)
    {
        if (excDrive[k] > 0.0f)
        {
            const double K = std::pow(10.0, 1.5 * (double) excDrive[k]);
            driven[drivenCount++] = { k, excMode[k], K, 1.0 / K, (double) excDrive[k] + 0.5 };
        }
    }

    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> block(channels, 2, (size_t) numSamples);
    auto up = excOversampling.processSamplesUp(block);

    float* upLeft = up.getChannelPointer(0);
    float* upRight = up.getChannelPointer(1);
    const int upSamples = (int) up.getNumSamples();

    const double R = excDcCoeff;
    const double mix = (double) excMix;
    double inL = excDcIn[0], inR = excDcIn[1];
    double outL = excDcOut[0], outR = excDcOut[1];

    constexpr int kBlock = ms::Splitter::kBlock;
    double bandL[4][kBlock], bandR[4][kBlock];

    for (int i = 0; i < upSamples; ++i)
    {
        const int j = i % kBlock;
        if (j == 0)
            excSplitter.splitStereo(upLeft + i, upRight + i, std::min(kBlock, upSamples - i), bandL, bandR);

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

        upLeft[i] = (float) (sumL + mix * yL);
        upRight[i] = (float) (sumR + mix * yR);
    }

    flushTiny(inL);
    flushTiny(inR);
    flushTiny(outL);
    flushTiny(outR);
    excDcIn[0] = inL;
    excDcIn[1] = inR;
    excDcOut[0] = outL;
    excDcOut[1] = outR;

    excOversampling.processSamplesDown(block);
}
