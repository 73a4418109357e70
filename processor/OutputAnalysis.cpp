#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <cmath>

// Output analysis for the AI bridge and the target-curve overlay: third-octave levels,
// side-to-mid ratios in three ranges, mean power and a decaying peak of what the chain puts
// out, and held gain reductions of the Maximizer and the Dynamik bands.

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
    using ms::kMaxChunk;
    constexpr int kRanges = 3;

    float powerDb(double energy) { return (float) (10.0 * std::log10(std::max(energy, 1e-14))); }
}

void GlimmerhainProcessor::prepareOutputAnalysis()
{
    auto& a = outputAnalysis;
    const double fs = currentSampleRate;

    a.sampleRate = fs;
    a.smoothing = std::exp(-1.0 / (3.0 * fs));
    a.peakDecay = a.smoothing;

    for (int i = 0; i < kBands; ++i)
    {
        a.bands[(size_t) i] = ms::thirdOctaveSection(i, fs);
        a.normDb[i] = ms::thirdOctaveNormDb(i, fs);
    }

    a.splitter.prepare(fs);
    const float crossovers[3] = { 150.0f, 3000.0f, 10000.0f };
    a.splitter.set(kRanges, crossovers);

    outputAnalysisResetRequest.store(false);
    clearOutputAnalysis();
}

void GlimmerhainProcessor::clearOutputAnalysis() noexcept
{
    auto& a = outputAnalysis;
    a.power = 0.0;
    a.peak = 0.0;
    for (int i = 0; i < kBands; ++i)
    {
        a.bandState[i][0] = a.bandState[i][1] = 0.0;
        a.bandEnergy[i] = 0.0;
    }
    a.splitter.resetStates();
    for (int k = 0; k < kRanges; ++k)
        a.midEnergy[k] = a.sideEnergy[k] = 0.0;
}

void GlimmerhainProcessor::analyseOutput(const float* left, const float* right, int numSamples)
{
    // A fresh start asked for by the control timer is made here, on the thread that owns the
    // accumulators, never while they are being updated.
    if (outputAnalysisResetRequest.exchange(false))
        clearOutputAnalysis();

    auto& a = outputAnalysis;
    numSamples = std::min(numSamples, kMaxChunk);

    const double c = a.smoothing;
    const double decay = a.peakDecay;
    double power = a.power, peak = a.peak;
    double mid[kRanges], side[kRanges];
    for (int k = 0; k < kRanges; ++k)
    {
        mid[k] = a.midEnergy[k];
        side[k] = a.sideEnergy[k];
    }

    constexpr int kBlock = ms::Splitter::kBlock;
    double mono[kMaxChunk];
    double sideSignal[kMaxChunk];
    for (int j = 0; j < numSamples; ++j)
    {
        const double l = left[j], r = right[j];
        mono[j] = 0.5 * (l + r);
        sideSignal[j] = 0.5 * (l - r);
    }

    double midBands[4][kBlock], sideBands[4][kBlock];
    for (int j = 0; j < numSamples; ++j)
    {
        const double l = left[j], r = right[j];
        const int t = j % kBlock;
        if (t == 0)
            a.splitter.splitStereo(mono + j, sideSignal + j, std::min(kBlock, numSamples - j), midBands, sideBands);

        for (int k = 0; k < kRanges; ++k)
        {
            const double mm = midBands[k][t] * midBands[k][t];
            const double ss = sideBands[k][t] * sideBands[k][t];
            mid[k] = mm + c * (mid[k] - mm);
            side[k] = ss + c * (side[k] - ss);
        }

        const double p = 0.5 * (l * l + r * r);
        power = p + c * (power - p);

        const double x = std::max(std::abs(l), std::abs(r));
        peak = peak < x ? x : x + decay * (peak - x);
    }

    a.power = power;
    a.peak = peak;
    for (int k = 0; k < kRanges; ++k)
    {
        a.midEnergy[k] = mid[k];
        a.sideEnergy[k] = side[k];
    }

    int b = 0;
    for (; b + 4 <= kBands; b += 4)
        ms::smoothEnergies<4>(a.bands.data() + b, a.bandState + b, a.bandEnergy + b, c, mono, numSamples);
    for (; b < kBands; ++b)
        ms::smoothEnergies<1>(a.bands.data() + b, a.bandState + b, a.bandEnergy + b, c, mono, numSamples);
}

void GlimmerhainProcessor::publishOutputAnalysis(int numSamples)
{
    if (outputAnalysisResetRequest.exchange(false))
        clearOutputAnalysis();

    const auto& a = outputAnalysis;

    for (int i = 0; i < kBands; ++i)
    {
        const float level = ms::thirdOctaveCentre(i) < 0.45 * a.sampleRate ? powerDb(a.bandEnergy[i]) - a.normDb[i]
                                                                            : ms::kSilentBandDb;
        outputThirdsDb[(size_t) i].store(level, std::memory_order_relaxed);
    }

    for (int k = 0; k < kRanges; ++k)
        sideToMidDb[(size_t) k].store((float) (10.0 * std::log10((a.sideEnergy[k] + 1e-14) / (a.midEnergy[k] + 1e-14))),
                                      std::memory_order_relaxed);

    outputPowerDb.store(powerDb(a.power), std::memory_order_relaxed);
    outputPeakDb.store((float) (20.0 * std::log10(std::max(a.peak, 1e-7))), std::memory_order_relaxed);

    // Holds release at 6 dB per second of audio; they go on while their module is off, and
    // only what is shown reads 0 then.
    const float step = (float) (numSamples * 6.0 / currentSampleRate);

    grHoldDb[0] = std::min(std::min(grHoldDb[0] + step, 0.0f), maximizer.getGainReductionDb());
    maxGrHoldDb.store(moduleOn[8]->load(std::memory_order_relaxed) > 0.5f ? grHoldDb[0] : 0.0f,
                      std::memory_order_relaxed);

    const bool dynamikOn = moduleOn[3]->load(std::memory_order_relaxed) > 0.5f;
    for (int k = 0; k < 4; ++k)
    {
        grHoldDb[1 + k] = std::min(std::min(grHoldDb[1 + k] + step, 0.0f), dynChunkGrDb[k]);
        dynGrHoldDb[(size_t) k].store(dynamikOn ? grHoldDb[1 + k] : 0.0f, std::memory_order_relaxed);
    }
}
