#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/dsp/PeakHold.h"

// Maximizer (module 8): the look-ahead limiter closes the chain. It runs in every chunk, on or
// off, so its delay, which the reported latency counts, never leaves the signal.

void GlimmerhainProcessor::prepareMaximizer()
{
    chain->maximizer.prepare(chain->currentSampleRate);
}

void GlimmerhainProcessor::processMaximizer(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    ms::MaximizerSettings settings;
    settings.gain = p.get(ParamPointers::maxGain);
    settings.ceiling = p.get(ParamPointers::maxCeiling);
    settings.character = p.get(ParamPointers::maxChar);
    settings.transients = p.get(ParamPointers::maxTrans);
    settings.stereoLink = p.get(ParamPointers::maxLink);
    settings.mode = (int) p.get(ParamPointers::maxMode);
    settings.truePeak = p.isOn(ParamPointers::maxTp);
    settings.enabled = moduleOn[Module::max]->load(std::memory_order_relaxed) > 0.5f;

    chain->maximizer.process(left, right, numSamples, settings);

    ms::lowerHold(maxGrPeakDb, chain->maximizer.getGainReductionDb());
}
