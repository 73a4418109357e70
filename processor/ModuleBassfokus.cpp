#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <cmath>

// Bassfokus (module 4): a three-band split around the bass range. The middle band's gain follows
// the ratio of a fast and a slow envelope of that band (more or less punch), plus a static gain.

namespace
{
    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20
}

void GlimmerhainProcessor::prepareBassfokus()
{
    bassSplitter.prepare(currentSampleRate);
    bassPunch.prepare(currentSampleRate);
}

void GlimmerhainProcessor::processBassfokus(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    // The 0.8 and 1.25 factors keep the two crossovers apart whatever the user sets.
    const float lo = p.get(ParamPointers::bassLo);
    const float hi = p.get(ParamPointers::bassHi);
    const float crossovers[3] = { std::min(lo, 0.8f * hi), std::max(hi, 1.25f * lo), 20000.0f };
    bassSplitter.set(3, crossovers);

    bassContrast = juce::jlimit(-1.0f, 1.0f, p.get(ParamPointers::bassContrast) / 100.0f);
    bassGainDb = p.get(ParamPointers::bassGain);

    const double contrast = bassContrast;
    const double staticDb = bassGainDb;
    const double staticGain = std::exp(kLn10Over20 * staticDb);

    double loudest = 0.0;
    constexpr int kBlock = ms::Splitter::kBlock;
    double bandL[4][kBlock], bandR[4][kBlock];

    for (int i = 0; i < numSamples; ++i)
    {
        const int j = i % kBlock;
        if (j == 0)
            bassSplitter.splitStereo(left + i, right + i, std::min(kBlock, numSamples - i), bandL, bandR);
        bassPunch.follow(std::max(std::abs(bandL[1][j]), std::abs(bandR[1][j])));

        // Without contrast the gain is the static one: no logarithm needed.
        double g = staticGain;
        if (contrast != 0.0)
        {
            const double contrastDb = juce::jlimit(-12.0, 12.0, bassPunch.ratioDb() * contrast * 1.2);
            bassPunch.gainDb = (float) contrastDb;
            if (std::abs(contrastDb) > std::abs(loudest))
                loudest = contrastDb;
            g = std::exp(kLn10Over20 * (contrastDb + staticDb));
        }
        else
        {
            bassPunch.gainDb = 0.0f;
        }

        left[i] = (float) (bandL[0][j] + g * bandL[1][j] + bandL[2][j]);
        right[i] = (float) (bandR[0][j] + g * bandR[1][j] + bandR[2][j]);
    }

    bassPunch.flushTiny();

    // Single writer: load, compare, store; the panel takes the value by exchange.
    const float activity = (float) loudest;
    if (std::abs(activity) > std::abs(bassActivity.load(std::memory_order_relaxed)))
        bassActivity.store(activity, std::memory_order_relaxed);
}
