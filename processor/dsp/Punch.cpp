#include "processor/dsp/Punch.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadMath.h"

#include <algorithm>

namespace ms
{
namespace
{
    using quad::Quad;

    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20
    constexpr double kDbPerNeper = 8.6858896380650366;  // 20 / ln(10)
    constexpr int kBlock = Splitter::kBlock;

    // One band's envelopes through a block of n samples; the lanes up to count (a multiple of
    // 4) past n hold the last values, harmless for the gains nobody reads.
    [[gnu::always_inline]] inline void followBlock(PunchEnvelope& e, const double* bandL, const double* bandR, int n, int count,
                                                   double* fast, double* slow) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            e.follow(std::max(std::abs(bandL[j]), std::abs(bandR[j])));
            fast[j] = e.fast;
            slow[j] = e.slow;
        }
        for (int j = n; j < count; ++j)
        {
            fast[j] = e.fast;
            slow[j] = e.slow;
        }
    }

    // Every band's envelopes through a block of m samples, the bands side by side so that their
    // chains run at once; fast[k][j] and slow[k][j] receive them, the lanes up to count (a
    // multiple of 4) past m repeat the last values. Bands from n on are left alone.
    [[gnu::always_inline]] inline void followBands(PunchEnvelope* bands, int n, const Splitter::BandBlock& bandL,
                                                   const Splitter::BandBlock& bandR, int m, int count,
                                                   double (&fast)[4][kBlock], double (&slow)[4][kBlock]) noexcept
    {
        Quad fastAttack {}, slowAttack {}, release {}, f {}, s {};
        for (int k = 0; k < n; ++k)
        {
            fastAttack[k] = bands[k].fastAttack;
            slowAttack[k] = bands[k].slowAttack;
            release[k] = bands[k].release;
            f[k] = bands[k].fast;
            s[k] = bands[k].slow;
        }

        for (int j = 0; j < count; ++j)
        {
            if (j < m)
            {
                Quad x {};
                for (int k = 0; k < n; ++k)
                    x[k] = std::max(std::abs(bandL[k][j]), std::abs(bandR[k][j]));

                // PunchEnvelope::follow, lane by lane.
                f = x + (x > f ? fastAttack : release) * (f - x);
                s = x + (x > s ? slowAttack : release) * (s - x);
            }
            for (int k = 0; k < n; ++k)
            {
                fast[k][j] = f[k];
                slow[k][j] = s[k];
            }
        }

        for (int k = 0; k < n; ++k)
        {
            bands[k].fast = f[k];
            bands[k].slow = s[k];
        }
    }

    // The transient gain in dB, amount × 1.2 × the envelopes' ratio, within ±12 dB: what
    // PunchEnvelope::ratioDb gives, four samples at once.
    [[gnu::always_inline]] inline Quad transientDb(const double* fast, const double* slow, int j, double amount) noexcept
    {
        const Quad ratio = (quad::load(fast + j) + 1e-9) / (quad::load(slow + j) + 1e-9);
        const Quad db = quad::log(ratio) * kDbPerNeper * amount * 1.2;
        return db < -12.0 ? quad::all(-12.0) : (12.0 < db ? quad::all(12.0) : db);
    }

    // The first gain of largest magnitude among n, if it beats `loudest`.
    [[gnu::always_inline]] inline void keepLoudest(const double* gainDb, int n, double& loudest) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            if (std::abs(gainDb[j]) > std::abs(loudest))
                loudest = gainDb[j];
        }
    }
} // namespace

GLIM_HOT_LOOP
double focusBass(Splitter& splitter, PunchEnvelope& punch, double contrast, double staticDb,
                 float* left, float* right, int numSamples) noexcept
{
    const double staticGain = std::exp(kLn10Over20 * staticDb);

    double loudest = 0.0;
    Splitter::BandBlock bandL, bandR;
    alignas(32) double fast[kBlock], slow[kBlock], gainDb[kBlock], gain[kBlock];

    for (int start = 0; start < numSamples; start += kBlock)
    {
        const int n = std::min(kBlock, numSamples - start);
        const int count = (n + 3) & ~3;
        splitter.splitStereo(left + start, right + start, n, bandL, bandR);
        followBlock(punch, bandL[1], bandR[1], n, count, fast, slow);

        // Without contrast the gain is the static one: no logarithm needed.
        if (contrast != 0.0)
        {
            for (int j = 0; j < count; j += 4)
            {
                const Quad db = transientDb(fast, slow, j, contrast);
                quad::store(gainDb + j, db);
                quad::store(gain + j, quad::exp((db + staticDb) * kLn10Over20));
            }
            keepLoudest(gainDb, n, loudest);
            punch.gainDb = (float) gainDb[n - 1];
        }
        else
        {
            std::fill(gain, gain + n, staticGain);
            punch.gainDb = 0.0f;
        }

        for (int j = 0; j < n; ++j)
        {
            left[start + j] = (float) (bandL[0][j] + gain[j] * bandL[1][j] + bandL[2][j]);
            right[start + j] = (float) (bandR[0][j] + gain[j] * bandR[1][j] + bandR[2][j]);
        }
    }

    punch.flushTiny();
    return loudest;
}

GLIM_HOT_LOOP
void shapeTransients(Splitter& splitter, PunchEnvelope* bands, const double* punch, double* loudest,
                     float* left, float* right, int numSamples) noexcept
{
    const int n = splitter.getBands();
    for (int k = 0; k < 4; ++k)
        loudest[k] = 0.0;

    Splitter::BandBlock bandL, bandR;
    alignas(32) double fast[4][kBlock], slow[4][kBlock], gainDb[kBlock], outL[kBlock], outR[kBlock];

    for (int start = 0; start < numSamples; start += kBlock)
    {
        const int m = std::min(kBlock, numSamples - start);
        const int count = (m + 3) & ~3;
        splitter.splitStereo(left + start, right + start, m, bandL, bandR);

        for (int k = 0; k < n; ++k)
            for (int j = m; j < count; ++j)
                bandL[k][j] = bandR[k][j] = 0.0;
        std::fill(outL, outL + count, 0.0);
        std::fill(outR, outR + count, 0.0);
        followBands(bands, n, bandL, bandR, m, count, fast, slow);

        for (int k = 0; k < n; ++k)
        {
            auto& band = bands[k];
            const double* bl = bandL[k];
            const double* br = bandR[k];

            // A band without punch keeps 0 dB: no logarithm, no power of ten.
            if (punch[k] == 0.0)
            {
                band.gainDb = 0.0f;
                for (int j = 0; j < count; ++j)
                {
                    outL[j] += bl[j];
                    outR[j] += br[j];
                }
                continue;
            }

            for (int j = 0; j < count; j += 4)
            {
                const Quad db = transientDb(fast[k], slow[k], j, punch[k]);
                quad::store(gainDb + j, db);
                const Quad g = quad::exp(db * kLn10Over20);
                quad::store(outL + j, quad::load(outL + j) + quad::load(bl + j) * g);
                quad::store(outR + j, quad::load(outR + j) + quad::load(br + j) * g);
            }
            keepLoudest(gainDb, m, loudest[k]);
            band.gainDb = (float) gainDb[m - 1];
        }

        for (int j = 0; j < m; ++j)
        {
            left[start + j] = (float) outL[j];
            right[start + j] = (float) outR[j];
        }
    }

    for (int k = 0; k < n; ++k)
        bands[k].flushTiny();
}
} // namespace ms
