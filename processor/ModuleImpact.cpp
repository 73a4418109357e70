#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include <cmath>

// Impact (module 5): up to four bands, each with a fast and a slow envelope whose ratio gives a
// transient gain (punch) to that band.

void GlimmerhainProcessor::prepareImpact()
{
    chain->impSplitter.prepare(chain->currentSampleRate);
    for (auto& band : chain->impBands)
        band.prepare(chain->currentSampleRate);
}

void GlimmerhainProcessor::processImpact(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::impX1);
    chain->impSplitter.set((int) p.get(ParamPointers::impBands), crossovers.data());

    double punch[4], loudest[4];
    for (int k = 0; k < 4; ++k)
    {
        chain->impPunch[k] = juce::jlimit(-1.0f, 1.0f, p.get(ParamPointers::impPunch + k) / 100.0f);
        punch[k] = chain->impPunch[k];
    }

    ms::shapeTransients(chain->impSplitter, chain->impBands.data(), punch, loudest, left, right, numSamples);

    for (int k = 0; k < 4; ++k)
    {
        // Single writer: load, compare, store; the panel takes the value by exchange.
        auto& peak = impactGainPeakDb[(size_t) k];
        const float chunkPeak = (float) loudest[k];
        if (std::abs(chunkPeak) > std::abs(peak.load(std::memory_order_relaxed)))
            peak.store(chunkPeak, std::memory_order_relaxed);
    }
}
