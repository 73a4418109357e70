#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

// Dynamik (module 3): up to four Linkwitz-Riley bands, each an ms::CompressorBand.

void GlimmerhainProcessor::prepareDynamik()
{
    chain->dynSplitter.prepare(chain->currentSampleRate);

    for (auto& band : chain->dynBands)
        band.prepare(chain->currentSampleRate);

    for (auto& r : chain->dynChunkGrDb)
        r = 0.0f;
}

void GlimmerhainProcessor::processDynamik(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::dynX1);
    chain->dynSplitter.set((int) p.get(ParamPointers::dynBands), crossovers.data());

    for (int k = 0; k < 4; ++k)
    {
        const int base = ParamPointers::dynBand + 5 * k;
        chain->dynBands[(size_t) k].set(p.get(base), p.get(base + 1), p.get(base + 2), p.get(base + 3), p.get(base + 4));
    }
    chain->dynMix = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::dynMix) / 100.0f);

    ms::compressBands(chain->dynSplitter, chain->dynBands.data(), chain->dynMix, chain->dynChunkGrDb, left, right, numSamples);

    for (int k = 0; k < 4; ++k)
    {
        // Single writer: load, compare, store; the panel takes the value by exchange.
        auto& peak = dynGrPeakDb[(size_t) k];
        if (chain->dynChunkGrDb[k] < peak.load(std::memory_order_relaxed))
            peak.store(chain->dynChunkGrDb[k], std::memory_order_relaxed);
    }
}
