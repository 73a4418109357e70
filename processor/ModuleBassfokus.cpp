#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"
#include "processor/dsp/BassRange.h"

#include <algorithm>
#include <cmath>

// Bassfokus (module 4): a three-band split around the bass range. The middle band's gain follows
// the ratio of a fast and a slow envelope of that band (more or less punch), plus a static gain.

void GlimmerhainProcessor::prepareBassfokus()
{
    chain->bassSplitter.prepare(chain->currentSampleRate);
    chain->bassPunch.prepare(chain->currentSampleRate);
}

void GlimmerhainProcessor::processBassfokus(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    // The same range the panel shades: the two crossovers kept apart whatever the user sets.
    const auto range = ms::bassRange(p.get(ParamPointers::bassLo), p.get(ParamPointers::bassHi));
    const float crossovers[3] = { range.lo, range.hi, 20000.0f };
    chain->bassSplitter.set(3, crossovers);

    chain->bassContrast = juce::jlimit(-1.0f, 1.0f, p.get(ParamPointers::bassContrast) / 100.0f);
    chain->bassGainDb = p.get(ParamPointers::bassGain);

    const double loudest = ms::focusBass(chain->bassSplitter, chain->bassPunch, chain->bassContrast, chain->bassGainDb, left, right, numSamples);

    // Single writer: load, compare, store; the panel takes the value by exchange.
    const float activity = (float) loudest;
    if (std::abs(activity) > std::abs(bassActivity.load(std::memory_order_relaxed)))
        bassActivity.store(activity, std::memory_order_relaxed);
}
