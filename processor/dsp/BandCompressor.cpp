#include "processor/dsp/BandCompressor.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20: dB to natural log of gain

    // Below this the states are inaudible; clearing them keeps long silences free of denormals.
    constexpr double kPowerFloor = 1e-30;
    constexpr double kReductionFloorDb = 1e-7;

    // Wanted gain reduction (<= 0 dB) for a level `over` dB above the threshold.
    inline double kneeReduction(double over, double slope) noexcept
    {
        if (over < -3.0)
            return 0.0;
        if (over <= 3.0)
            return slope * (over + 3.0) * (over + 3.0) / 12.0;
        return slope * over;
    }
}

namespace ms
{
void CompressorBand::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    detectorCoeff = std::exp(-1.0 / (0.005 * newSampleRate));
    envelope = 0.0;
    gainReductionDb = 0.0;
}

void CompressorBand::set(float threshold, float newRatio, float attack, float release, float makeup) noexcept
{
    thresholdDb = threshold;
    ratio = newRatio;
    attackMs = attack;
    releaseMs = release;
    makeupDb = makeup;
    attackCoeff = (float) std::exp(-1.0 / (std::max(attackMs, 0.01f) * 0.001 * sampleRate));
    releaseCoeff = (float) std::exp(-1.0 / (std::max(releaseMs, 0.01f) * 0.001 * sampleRate));
}

void compressBands(Splitter& splitter, CompressorBand* bands, double mix, float* chunkGrDb,
                   float* left, float* right, int numSamples) noexcept
{
    const int n = splitter.getBands();

    // Per-chunk settings. The knee start as a power lets quiet passages skip the logarithm,
    // and a gain reduction of exactly 0 skips the power of ten; both give the same results.
    double slope[4], kneeStartPower[4], makeupDb[4], makeupGain[4];
    double envelope[4], reduction[4], chunkMin[4], detector[4], attack[4], release[4], threshold[4];
    for (int k = 0; k < 4; ++k)
    {
        const auto& b = bands[k];
        slope[k] = 1.0 / std::max((double) b.ratio, 1.0) - 1.0;
        kneeStartPower[k] = std::pow(10.0, 0.1 * ((double) b.thresholdDb - 3.0));
        makeupDb[k] = b.makeupDb;
        makeupGain[k] = std::exp(kLn10Over20 * makeupDb[k]);

        envelope[k] = b.envelope;
        reduction[k] = b.gainReductionDb;
        chunkMin[k] = 0.0;
        detector[k] = b.detectorCoeff;
        attack[k] = b.attackCoeff;
        release[k] = b.releaseCoeff;
        threshold[k] = b.thresholdDb;
    }

    forEachSplitSample(splitter, left, right, numSamples,
                       [&](int i, int j, const Splitter::BandBlock& bandL, const Splitter::BandBlock& bandR) {
        double wetL = 0.0, wetR = 0.0, dryL = 0.0, dryR = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double bl = bandL[k][j], br = bandR[k][j];
            const double power = std::max(bl * bl, br * br);
            envelope[k] = power + detector[k] * (envelope[k] - power);

            double wanted = 0.0;
            if (slope[k] != 0.0 && envelope[k] >= kneeStartPower[k])
                wanted = kneeReduction(10.0 * std::log10(std::max(envelope[k], 1e-12)) - threshold[k], slope[k]);

            const double c = wanted < reduction[k] ? attack[k] : release[k];
            reduction[k] = wanted + c * (reduction[k] - wanted);
            chunkMin[k] = std::min(chunkMin[k], reduction[k]);

            const double g = reduction[k] == 0.0 ? makeupGain[k] : std::exp(kLn10Over20 * (reduction[k] + makeupDb[k]));
            wetL += bl * g;
            wetR += br * g;
            dryL += bl;
            dryR += br;
        }

        left[i] = (float) (mix * (wetL - dryL) + dryL);
        right[i] = (float) (mix * (wetR - dryR) + dryR);
    });

    for (int k = 0; k < 4; ++k)
    {
        auto& b = bands[k];
        if (k < n)
        {
            b.envelope = envelope[k] < kPowerFloor ? 0.0 : envelope[k];
            b.gainReductionDb = reduction[k] > -kReductionFloorDb ? 0.0 : reduction[k];
        }

        chunkGrDb[k] = k < n ? (float) chunkMin[k] : 0.0f;
    }
}
} // namespace ms
