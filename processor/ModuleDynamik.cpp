/*
 * Splits the chunk into bands, compresses them and reports their gain reduction. prepareDynamik
 * has to run first; processDynamik then sets splitter and bands from the parameters before each
 * chunk is compressed.
 */
#include "processor/GlimmerhainProcessor.h"

// Dynamik (module 3): up to four Linkwitz-Riley bands, each an ms::CompressorBand.

void GlimmerhainProcessor::prepareDynamik()
{
    dynSplitter.prepare(currentSampleRate);

    for (auto& band : dynBands)
        band.prepare(currentSampleRate);

    // publishOutputAnalysis reads these too, even while the module is off.
    for (auto& r : dynChunkGrDb)
        r = 0.0f;
}

void GlimmerhainProcessor::processDynamik(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::dynX1);
    dynSplitter.set((int) p.get(ParamPointers::dynBands), crossovers.data());

    for (int k = 0; k < 4; ++k)
    {
        // Five parameters per band: k = 2 starts at dynBand + 10. Bands beyond the chosen count
        // are set as well.
        const int base = ParamPointers::dynBand + 5 * k;
        dynBands[(size_t) k].set(p.get(base), p.get(base + 1), p.get(base + 2), p.get(base + 3), p.get(base + 4));
    }
    dynMix = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::dynMix) / 100.0f);

    ms::compressBands(dynSplitter, dynBands.data(), dynMix, dynChunkGrDb, left, right, numSamples);

    for (int k = 0; k < 4; ++k)
    {
        // Single writer: load, compare, store; the panel takes the value by exchange.
        auto& peak = dynGrPeakDb[(size_t) k];
        // Reduction is negative, so the lower value is the stronger one: -3 dB replaces -1 dB.
        if (dynChunkGrDb[k] < peak.load(std::memory_order_relaxed))
            peak.store(dynChunkGrDb[k], std::memory_order_relaxed);
    }
}
