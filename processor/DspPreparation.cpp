#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/dsp/DspMath.h"

#include <cmath>

void GlimmerhainProcessor::prepareToPlay(double sampleRate, int)
{
    prepared.store(false, std::memory_order_release);

    // A rate of 0 (or worse) would turn every coefficient into NaN: keep what was prepared
    // before and pass blocks through untouched until a usable rate arrives.
    if (! std::isfinite(sampleRate) || sampleRate <= 0.0)
        return;

    const double fs = sampleRate;
    chain->currentSampleRate = fs;

    // Blocks of any length are processed chunk by chunk, so one chunk's worth always suffices.
    chain->monoScratch.assign((size_t) ms::kMaxChunk, 0.0f);

    prepareEqualizer();
    prepareMatchEq();
    prepareToneBalance();
    prepareDynamik();
    prepareBassfokus();
    prepareImpact();
    prepareExciter();
    prepareImager();
    prepareMaximizer();

    chain->inputMeter.prepare(fs);
    chain->outputMeter.prepare(fs);
    chain->fineTuneMeter.prepare(fs);
    chain->assistantMeter.prepare(fs);

    chain->assistantSpectrum.prepare(fs);
    matchLearner.prepare(fs);

    prepareOutputAnalysis();

    // Songs decoded at another rate are decoded again at this one.
    if (std::abs(fs - referencePlayer.sampleRate) >= 0.5)
    {
        referencePlayer.sampleRate = fs;

        std::vector<juce::String> stale;
        stale.reserve(8);
        {
            const juce::SpinLock::ScopedLockType sl(referencePlayer.lock);
            for (const auto& track : referencePlayer.tracks)
                if (track != nullptr && std::abs(track->sampleRate - fs) > 0.5 && stale.size() < stale.capacity())
                    stale.push_back(track->path);
        }
        for (const auto& path : stale)
            referencePlayer.load(juce::File(path));
    }

    chain->sidechainMeter.prepare(fs);

    chain->referenceMatchGain.reset(fs, 0.1);
    chain->referenceMatchGain.setCurrentAndTargetValue(1.0f);

    chain->assistantSplitter.prepare(fs);
    {
        const float crossovers[3] = { 150.0f, 3000.0f, 10000.0f };
        chain->assistantSplitter.set(3, crossovers);
    }

    const int latency = std::max(1, chain->maximizer.getLatencySamples());
    chain->dryDelay.prepare(latency);
    chain->sidechainDelay.prepare(latency);

    setLatencySamples(latency);

    const auto& p = *params;
    chain->inputGain.reset(fs, 0.02);
    chain->inputGain.setCurrentAndTargetValue(ms::dbToGain(p.get(ParamPointers::inGain)));
    chain->outputGain.reset(fs, 0.02);
    chain->outputGain.setCurrentAndTargetValue(ms::dbToGain(p.get(ParamPointers::outGain)));
    chain->originalMatchGain.reset(fs, 0.05);
    chain->originalMatchGain.setCurrentAndTargetValue(1.0f);

    matchDirty.store(true);

    chain->correlationMeter.setRate(fs);
    chain->originalGuard.prepare(fs);
    chain->referenceGuard.prepare(fs);
    monitorStep = (float) (1.0 / (0.02 * fs));

    prepared.store(true, std::memory_order_release);
}
