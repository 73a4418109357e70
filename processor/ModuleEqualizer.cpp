#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include <algorithm>

// Equalizer (module 0): eight bands in band order, each an eq::BandRunner fed a snapshot of
// its parameters per chunk.

namespace
{
    // Clamped because the value selects a case. The limits below are the last indices of the type,
    // slope and place lists in the parameter layout.
    int choiceIndex(const std::atomic<float>* raw, int highest)
    {
        return std::clamp((int) raw->load(std::memory_order_relaxed), 0, highest);
    }

    eq::BandSettings snapshot(const GlimmerhainProcessor::EqBandParams& p)
    {
        const auto get = [](const std::atomic<float>* raw) { return raw->load(std::memory_order_relaxed); };

        eq::BandSettings s;
        // A band sounds only when it both exists and is switched on.
        s.on = get(p.used) > 0.5f && get(p.on) > 0.5f;
        s.type = choiceIndex(p.type, 6);
        s.freq = get(p.freq);
        s.gain = get(p.gain);
        s.q = get(p.q);
        s.slope = choiceIndex(p.slope, 5);
        s.range = get(p.range);
        s.thresh = get(p.thresh);
        s.attack = get(p.attack);
        s.release = get(p.release);
        s.place = choiceIndex(p.place, 4);
        return s;
    }

}

void GlimmerhainProcessor::prepareEqualizer()
{
    for (size_t b = 0; b < chain->eqBands.size(); ++b)
    {
        chain->eqBands[b].prepare(chain->currentSampleRate);
        chain->eqBands[b].target = snapshot(eqBandParams[b]);
    }
}

void GlimmerhainProcessor::processEqualizer(float* left, float* right, int numSamples)
{
    for (size_t b = 0; b < chain->eqBands.size(); ++b)
        chain->eqBands[b].target = snapshot(eqBandParams[b]);

    eq::processBands(chain->eqBands.data(), (int) chain->eqBands.size(), left, right, numSamples);

    for (size_t b = 0; b < chain->eqBands.size(); ++b)
        eqDynamicGainDb[b].store(chain->eqBands[b].dynamicDb, std::memory_order_relaxed);
}
