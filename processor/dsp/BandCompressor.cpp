#include "processor/dsp/BandCompressor.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20: dB to natural log of gain

    // Below this the states are inaudible; clearing them keeps long silences free of denormals.
    constexpr double kPowerFloor = 1e-30;
    constexpr double kReductionFloorDb = 1e-7;

    constexpr double kPowerDbPerNeper = 4.3429448190325182; // 10 / ln(10): power to dB
    constexpr int kBlock = ms::Splitter::kBlock;

    using ms::quad::Quad;
    using ms::quad::QuadBits;
    namespace quad = ms::quad;

    [[gnu::always_inline]] inline bool anyTrue(QuadBits m) noexcept { return (m[0] | m[1] | m[2] | m[3]) != 0; }
    [[gnu::always_inline]] inline bool allTrue(QuadBits m) noexcept { return (m[0] & m[1] & m[2] & m[3]) != 0; }

    // Wanted gain reduction (<= 0 dB) for four detector powers: 0 below the knee start, else
    // the 6 dB soft knee over the level above the threshold.
    [[gnu::always_inline]] inline Quad wantedReduction(Quad power, double slope, double kneeStartPower, double threshold) noexcept
    {
        const QuadBits active = power >= kneeStartPower;
        if (slope == 0.0 || ! anyTrue(active))
            return quad::all(0.0);

        const Quad over = quad::log(quad::max(power, quad::all(1e-12))) * kPowerDbPerNeper - threshold;
        const Quad knee = slope * (over + 3.0) * (over + 3.0) / 12.0;
        Quad wanted = over <= 3.0 ? knee : slope * over;
        wanted = over < -3.0 ? quad::all(0.0) : wanted;
        return active ? wanted : quad::all(0.0);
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

GLIM_HOT_LOOP
void compressBands(Splitter& splitter, CompressorBand* bands, double mix, float* chunkGrDb,
                   float* left, float* right, int numSamples) noexcept
{
    const int n = splitter.getBands();

    // Per-chunk settings. The knee start as a power lets quiet passages skip the logarithm,
    // and a gain reduction of exactly 0 skips the power of ten; both give the same results.
    double slope[4], kneeStartPower[4], makeupDb[4], makeupGain[4];
    double envelope[4], reduction[4], chunkMin[4];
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
    }

    // A block at a time. The detectors and the gain smoothing run sample by sample with the
    // bands side by side, so that their chains run at once; the logarithms and powers of ten
    // go four samples at once, band by band. Lanes of bands from n on are never used.
    Quad detector {}, attack {}, release {}, env {}, r {}, lowest {};
    for (int k = 0; k < n; ++k)
    {
        detector[k] = bands[k].detectorCoeff;
        attack[k] = bands[k].attackCoeff;
        release[k] = bands[k].releaseCoeff;
        env[k] = envelope[k];
        r[k] = reduction[k];
        lowest[k] = chunkMin[k];
    }

    Splitter::BandBlock bandL, bandR;
    alignas(32) double power[4][kBlock], wanted[4][kBlock], gain[kBlock];
    alignas(32) double wetL[kBlock], wetR[kBlock], dryL[kBlock], dryR[kBlock];

    for (int start = 0; start < numSamples; start += kBlock)
    {
        const int m = std::min(kBlock, numSamples - start);
        const int count = (m + 3) & ~3;
        splitter.splitStereo(left + start, right + start, m, bandL, bandR);

        // The stereo-linked detectors; the lanes past the block repeat their last values.
        for (int j = 0; j < count; ++j)
        {
            if (j < m)
            {
                Quad p {};
                for (int k = 0; k < n; ++k)
                    p[k] = std::max(bandL[k][j] * bandL[k][j], bandR[k][j] * bandR[k][j]);
                env = p + detector * (env - p);
            }
            for (int k = 0; k < n; ++k)
                power[k][j] = env[k];
        }

        for (int k = 0; k < n; ++k)
        {
            const auto& b = bands[k];
            for (int j = 0; j < count; j += 4)
                quad::store(wanted[k] + j, wantedReduction(quad::load(power[k] + j), slope[k], kneeStartPower[k], (double) b.thresholdDb));
        }

        // The gain smoothing; wanted[k][j] becomes the smoothed reduction.
        for (int j = 0; j < count; ++j)
        {
            if (j < m)
            {
                Quad w {};
                for (int k = 0; k < n; ++k)
                    w[k] = wanted[k][j];
                const Quad c = w < r ? attack : release;
                r = w + c * (r - w);
                lowest = r < lowest ? r : lowest;
            }
            for (int k = 0; k < n; ++k)
                wanted[k][j] = r[k];
        }

        for (int j = 0; j < count; ++j)
            wetL[j] = wetR[j] = dryL[j] = dryR[j] = 0.0;

        for (int k = 0; k < n; ++k)
        {
            const double* bl = bandL[k];
            const double* br = bandR[k];

            for (int j = 0; j < count; j += 4)
            {
                const Quad reduced = quad::load(wanted[k] + j);
                const QuadBits none = reduced == 0.0;
                Quad g = quad::all(makeupGain[k]);
                if (! allTrue(none))
                    g = none ? g : quad::exp((reduced + makeupDb[k]) * kLn10Over20);
                quad::store(gain + j, g);
            }

            for (int j = 0; j < m; ++j)
            {
                wetL[j] += bl[j] * gain[j];
                wetR[j] += br[j] * gain[j];
                dryL[j] += bl[j];
                dryR[j] += br[j];
            }
        }

        for (int j = 0; j < m; ++j)
        {
            left[start + j] = (float) (mix * (wetL[j] - dryL[j]) + dryL[j]);
            right[start + j] = (float) (mix * (wetR[j] - dryR[j]) + dryR[j]);
        }
    }

    for (int k = 0; k < n; ++k)
    {
        envelope[k] = env[k];
        reduction[k] = r[k];
        chunkMin[k] = lowest[k];
    }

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
