#include "processor/GlimmerhainProcessor.h"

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
    currentSampleRate = fs;

    // Blocks of any length are processed chunk by chunk, so one chunk's worth always suffices.
    monoScratch.assign((size_t) ms::kMaxChunk, 0.0f);

    prepareEqualizer();
    prepareMatchEq();
    prepareToneBalance();
    prepareDynamik();
    prepareBassfokus();
    prepareImpact();
    prepareExciter();
    prepareImager();
    prepareMaximizer();

    inputMeter.prepare(fs);
    outputMeter.prepare(fs);
    fineTuneMeter.prepare(fs);
    assistantMeter.prepare(fs);

    assistantSpectrum.prepare(fs);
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

    sidechainMeter.prepare(fs);

    referenceMatchGain.reset(fs, 0.1);
    referenceMatchGain.setCurrentAndTargetValue(1.0f);

    assistantSplitter.prepare(fs);
    {
        const float crossovers[3] = { 150.0f, 3000.0f, 10000.0f };
        assistantSplitter.set(3, crossovers);
    }

    const int latency = std::max(1, maximizer.getLatencySamples());
    dryDelay.prepare(latency);
    sidechainDelay.prepare(latency);

    setLatencySamples(latency);

    const auto& p = *params;
    inputGain.reset(fs, 0.02);
    inputGain.setCurrentAndTargetValue(ms::dbToGain(p.get(ParamPointers::inGain)));
    outputGain.reset(fs, 0.02);
    outputGain.setCurrentAndTargetValue(ms::dbToGain(p.get(ParamPointers::outGain)));
    originalMatchGain.reset(fs, 0.05);
    originalMatchGain.setCurrentAndTargetValue(1.0f);

    matchDirty.store(true);

    correlationMeter.setRate(fs);
    originalGuard.prepare(fs);
    referenceGuard.prepare(fs);
    monitorStep = (float) (1.0 / (0.02 * fs));

    prepared.store(true, std::memory_order_release);
}
