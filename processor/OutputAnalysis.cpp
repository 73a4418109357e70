#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

// Output analysis for the AI bridge and the target-curve overlay: third-octave levels,
// side-to-mid ratios in three ranges, mean power and a decaying peak of what the chain puts
// out, and held gain reductions of the Maximizer and the Dynamik bands.

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
    constexpr int kRanges = 3;

    float powerDb(double energy) { return (float) ms::powerToDb(std::max(energy, 1e-14)); }
}

void GlimmerhainProcessor::prepareOutputAnalysis()
{
    chain->outputAnalysis.prepare(chain->currentSampleRate);
    outputAnalysisResetRequest.store(false);
}

void GlimmerhainProcessor::clearOutputAnalysis() noexcept
{
    chain->outputAnalysis.clear();
}

void GlimmerhainProcessor::analyseOutput(const float* left, const float* right, int numSamples)
{
    // A fresh start asked for by the control timer is made here, on the thread that owns the
    // accumulators, never while they are being updated.
    if (outputAnalysisResetRequest.exchange(false))
        clearOutputAnalysis();

    chain->outputAnalysis.process(left, right, numSamples);
}

void GlimmerhainProcessor::publishOutputAnalysis(int numSamples)
{
    if (outputAnalysisResetRequest.exchange(false))
        clearOutputAnalysis();

    const auto& a = chain->outputAnalysis;

    for (int i = 0; i < kBands; ++i)
    {
        const float level = ms::thirdOctaveCentre(i) < 0.45 * a.sampleRate ? powerDb(a.bandEnergy[i]) - a.normDb[i]
                                                                            : ms::kSilentBandDb;
        outputThirdsDb[(size_t) i].store(level, std::memory_order_relaxed);
    }

    for (int k = 0; k < kRanges; ++k)
        sideToMidDb[(size_t) k].store((float) ms::powerToDb((a.sideEnergy[k] + 1e-14) / (a.midEnergy[k] + 1e-14)),
                                      std::memory_order_relaxed);

    outputPowerDb.store(powerDb(a.power), std::memory_order_relaxed);
    outputPeakDb.store((float) ms::gainToDb(std::max(a.peak, 1e-7)), std::memory_order_relaxed);

    // Holds release at 6 dB per second of audio; they go on while their module is off, and
    // only what is shown reads 0 then.
    const float step = (float) (numSamples * 6.0 / chain->currentSampleRate);

    chain->grHoldDb[0] = std::min(std::min(chain->grHoldDb[0] + step, 0.0f), chain->maximizer.getGainReductionDb());
    maxGrHoldDb.store(moduleOn[Module::max]->load(std::memory_order_relaxed) > 0.5f ? chain->grHoldDb[0] : 0.0f,
                      std::memory_order_relaxed);

    const bool dynamikOn = moduleOn[Module::dyn]->load(std::memory_order_relaxed) > 0.5f;
    for (int k = 0; k < 4; ++k)
    {
        chain->grHoldDb[1 + k] = std::min(std::min(chain->grHoldDb[1 + k] + step, 0.0f), chain->dynChunkGrDb[k]);
        dynGrHoldDb[(size_t) k].store(dynamikOn ? chain->grHoldDb[1 + k] : 0.0f, std::memory_order_relaxed);
    }
}
