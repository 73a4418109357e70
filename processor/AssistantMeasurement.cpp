#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

// The assistant's measurements on the audio thread: what the song is like while it listens, and
// the output's loudness for each fine-tuning correction.

void GlimmerhainProcessor::clearListening() noexcept
{
    // The band designs stay; only what was heard is cleared.
    chain->assistantSpectrum.clear();
    chain->assistantMeter.reset();
    chain->assistantSplitter.resetStates();

    for (int k = 0; k < 3; ++k)
        chain->listenMidEnergy[k] = chain->listenSideEnergy[k] = 0.0;
    chain->listenPeak = 0.0;
    chain->listenSumSquares = 0.0;
    chain->listenSamples = 0;
}

void GlimmerhainProcessor::listenAssistant(const float* left, const float* right, int numSamples)
{
    if (assistantClearRequest.exchange(false))
        clearListening();

    numSamples = std::min(numSamples, ms::kMaxChunk);
    if (numSamples <= 0)
        return;

    double peak = 0.0;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, (double) std::max(std::abs(left[i]), std::abs(right[i])));
    const double sum = ms::chunkEnergy(left, right, numSamples);

    // Pauses and silence do not count towards the listening time.
    if (! ms::isPause(sum, numSamples))
    {
        chain->assistantSpectrum.accumulate(left, right, numSamples);
        chain->assistantMeter.process(left, right, numSamples);

        constexpr int kBlock = ms::Splitter::kBlock;
        double mid[ms::kMaxChunk], side[ms::kMaxChunk];
        for (int i = 0; i < numSamples; ++i)
        {
            mid[i] = 0.5 * ((double) left[i] + right[i]);
            side[i] = 0.5 * ((double) left[i] - right[i]);
        }

        double midBands[4][kBlock], sideBands[4][kBlock];
        for (int j = 0; j < numSamples; j += kBlock)
        {
            const int n = std::min(kBlock, numSamples - j);
            chain->assistantSplitter.splitStereo(mid + j, side + j, n, midBands, sideBands);
            for (int k = 0; k < 3; ++k)
                for (int t = 0; t < n; ++t)
                {
                    chain->listenMidEnergy[k] += midBands[k][t] * midBands[k][t];
                    chain->listenSideEnergy[k] += sideBands[k][t] * sideBands[k][t];
                }
        }

        chain->listenPeak = std::max(chain->listenPeak, peak);
        chain->listenSumSquares += sum;
        chain->listenSamples += numSamples;
    }

    const double seconds = (double) chain->listenSamples / chain->currentSampleRate;
    assistantProgress.store((float) std::clamp(seconds / 15.0, 0.0, 1.0));

    // Only from listening: a cancel stored meanwhile stays, and a new start still waiting for
    // its fresh accumulators is not handed this measurement.
    if ((seconds >= 15.0 || (seconds >= 3.0 && assistantEvaluateNow.load())) && ! assistantClearRequest.load())
    {
        int expected = AssistantState::listening;
        assistantState.compare_exchange_strong(expected, AssistantState::evaluating,
                                               std::memory_order_release, std::memory_order_relaxed);
    }
}

void GlimmerhainProcessor::measureFineTune(const float* left, const float* right, int numSamples)
{
    // Each correction is measured from zero: a new generation restarts the meter.
    const int generation = fineTuneGeneration.load();
    if (generation != fineTuneGenerationSeen)
    {
        fineTuneGenerationSeen = generation;
        chain->fineTuneMeter.reset();
    }

    chain->fineTuneMeter.process(left, right, numSamples);

    // The generation last, so a reader that sees it also sees its values.
    fineTuneLufs.store(chain->fineTuneMeter.integrated);
    fineTuneBlocks.store(chain->fineTuneMeter.gatedBlocks);
    fineTuneGenerationMeasured.store(generation);
}
