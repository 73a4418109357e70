#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

// Match-EQ (module 1): learns the source spectrum at its slot, and plays the correction the
// control timer designs as 31 bells at the third-octave centres.

void GlimmerhainProcessor::prepareMatchEq()
{
    chain->matchFilters.prepare(chain->currentSampleRate, chain->matchDesignedDb);
}

void GlimmerhainProcessor::learnMatchEq(const float* left, const float* right, int numSamples)
{
    if (! matchLearning.load(std::memory_order_acquire))
        return;

    // The chunk in which the stop is seen is not learned; the finish flag is stored after the
    // learner's last update, so the timer reads a complete spectrum.
    if (matchStopRequest.exchange(false))
    {
        matchLearning.store(false);
        matchLearnFinished.store(true);
        return;
    }

    matchLearner.accumulate(left, right, numSamples);
}

void GlimmerhainProcessor::processMatchEq(float* left, float* right, int numSamples)
{
    float curve[ms::kThirdOctaveBands];
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        curve[i] = matchCurveDb[(size_t) i].load(std::memory_order_relaxed);

    chain->matchFilters.process(curve, chain->matchGlideDb, chain->matchDesignedDb, left, right, numSamples);
}
