#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <cmath>

// Impact (module 5): up to four bands, each with a fast and a slow envelope whose ratio gives a
// transient gain (punch) to that band.

namespace
{
    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20
}

void GlimmerhainProcessor::prepareImpact()
{
    impSplitter.prepare(currentSampleRate);
    for (auto& band : impBands)
        band.prepare(currentSampleRate);
}

void GlimmerhainProcessor::processImpact(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::impX1);
    impSplitter.set((int) p.get(ParamPointers::impBands), crossovers.data());
    const int n = impSplitter.getBands();

    double punch[4], loudest[4];
    for (int k = 0; k < 4; ++k)
    {
        impPunch[k] = juce::jlimit(-1.0f, 1.0f, p.get(ParamPointers::impPunch + k) / 100.0f);
        punch[k] = impPunch[k];
        loudest[k] = 0.0;
    }

    constexpr int kBlock = ms::Splitter::kBlock;
    double bandL[4][kBlock], bandR[4][kBlock];
    for (int i = 0; i < numSamples; ++i)
    {
        const int j = i % kBlock;
        if (j == 0)
            impSplitter.splitStereo(left + i, right + i, std::min(kBlock, numSamples - i), bandL, bandR);

        double outL = 0.0, outR = 0.0;
        for (int k = 0; k < n; ++k)
        {
            auto& band = impBands[(size_t) k];
            const double bl = bandL[k][j], br = bandR[k][j];
            band.follow(std::max(std::abs(bl), std::abs(br)));

            // A band without punch keeps 0 dB: no logarithm, no power of ten.
            if (punch[k] == 0.0)
            {
                band.gainDb = 0.0f;
                outL += bl;
                outR += br;
                continue;
            }

            const double gainDb = juce::jlimit(-12.0, 12.0, band.ratioDb() * punch[k] * 1.2);
            band.gainDb = (float) gainDb;
            if (std::abs(gainDb) > std::abs(loudest[k]))
                loudest[k] = gainDb;

            const double g = std::exp(kLn10Over20 * gainDb);
            outL += bl * g;
            outR += br * g;
        }

        left[i] = (float) outL;
        right[i] = (float) outR;
    }

    for (int k = 0; k < 4; ++k)
    {
        if (k < n)
            impBands[(size_t) k].flushTiny();

        // Single writer: load, compare, store; the panel takes the value by exchange.
        auto& peak = impactGainPeakDb[(size_t) k];
        const float chunkPeak = (float) loudest[k];
        if (std::abs(chunkPeak) > std::abs(peak.load(std::memory_order_relaxed)))
            peak.store(chunkPeak, std::memory_order_relaxed);
    }
}
