#include "processor/dsp/MatchDesign.h"

#include "processor/dsp/DspMath.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/MatchBells.h"

#include <algorithm>
#include <cmath>

namespace ms
{
namespace
{
constexpr int kBands = kThirdOctaveBands;
constexpr int kPasses = 6;
constexpr float kWantLimitDb = 12.0f;
constexpr float kGainLimitDb = 18.0f;
constexpr float kMeasuredFloorDb = -100.0f;

bool playable (int band, double sampleRate)
{
    return thirdOctaveCentre (band) < 0.45 * sampleRate;
}

// rowDb[i]: bell j's response at band i's centre, 0 for a bell too small to count.
void bellRow (int j, float gainDb, double sampleRate, float* rowDb)
{
    if (std::abs (gainDb) <= 0.001f)
    {
        std::fill (rowDb, rowDb + kBands, 0.0f);
        return;
    }
    const auto section = correctionBell (thirdOctaveCentre (j), kMatchBellQ, gainDb, sampleRate);
    for (int i = 0; i < kBands; ++i)
    {
        const double f = std::min (thirdOctaveCentre (i), 0.4999 * sampleRate);
        rowDb[i] = (float) ms::gainToDb (std::abs (eq::response (section, f, sampleRate)));
    }
}
} // namespace

ThirdOctaveArray designMatchCorrection (const ThirdOctaveArray& ref, const ThirdOctaveArray& src,
                                        float amountPercent, float smoothPercent, double sampleRate) noexcept
{
    ThirdOctaveArray result {};
    // The negated test turns away a NaN rate as well as zero and negative ones.
    if (! (sampleRate > 0.0))
        return result;

    const auto refShape = shapeOf (ref);
    const auto srcShape = shapeOf (src);

    bool active[kBands] {};
    float difference[kBands] {};
    for (int i = 0; i < kBands; ++i)
    {
        const double fc = thirdOctaveCentre (i);
        active[i] = ref[(size_t) i] > kMeasuredFloorDb && src[(size_t) i] > kMeasuredFloorDb
                    && fc >= 25.0 && playable (i, sampleRate);
        difference[i] = active[i] ? refShape[(size_t) i] - srcShape[(size_t) i] : 0.0f;
    }

    // Smoothing of 0, 50 and 100% gives a width of 0.4, 1.7 and 3 bands. At 0.4 a direct neighbour
    // still weighs about 0.04 against 1 for the band itself.
    const double sigma = 0.4 + 2.6 * (smoothPercent / 100.0);
    const double amount = amountPercent / 100.0;
    float want[kBands] {};
    bool anyWant = false;
    for (int b = 0; b < kBands; ++b)
    {
        if (! active[b])
            continue;
        double weighted = 0.0, weights = 0.0;
        for (int a = 0; a < kBands; ++a)
            if (active[a])
            {
                const double w = std::exp (-0.5 * (b - a) * (b - a) / (sigma * sigma));
                weighted += w * difference[a];
                weights += w;
            }
        // weights is at least 1, since an active band counts itself in full. Inactive bands are
        // left out of the average and so do not pull it toward 0.
        want[b] = std::clamp ((float) (amount * weighted / weights), -kWantLimitDb, kWantLimitDb);
        anyWant = anyWant || std::abs (want[b]) > 0.01f;
    }
    if (! anyWant)
        return result;

    // Neighbouring bells overlap: correct each gain towards what the sum still misses,
    // in place (later bands of a pass see the new gains). rows[j] caches bell j's response.
    float gain[kBands] {};
    float rows[kBands][kBands] {};
    // Playable bands without a valid measurement take part with a wanted gain of 0, so the passes
    // below can also counter what neighbouring bells spill into them.
    for (int j = 0; j < kBands; ++j)
        if (playable (j, sampleRate))
        {
            gain[j] = want[j];
            bellRow (j, gain[j], sampleRate, rows[j]);
        }

    for (int pass = 0; pass < kPasses; ++pass)
        for (int i = 0; i < kBands; ++i)
        {
            if (! playable (i, sampleRate))
                continue;
            float response = 0.0f;
            for (int j = 0; j < kBands; ++j)
                response += rows[j][i];
            // Moves the gain by 60% of what is missing: wanting 6 dB where the sum gives 8 lowers
            // it by 1.2 dB.
            gain[i] = std::clamp (gain[i] + 0.6f * (want[i] - response), -kGainLimitDb, kGainLimitDb);
            // The cached row must follow the gain at once, because the next band's sum reads it.
            bellRow (i, gain[i], sampleRate, rows[i]);
        }

    std::copy (gain, gain + kBands, result.begin());
    return result;
}

ThirdOctaveArray matchModelResponseDb (const ThirdOctaveArray& gains, double sampleRate) noexcept
{
    ThirdOctaveArray total {};
    float row[kBands];
    for (int j = 0; j < kBands; ++j)
    {
        if (! playable (j, sampleRate))
            continue;
        bellRow (j, gains[(size_t) j], sampleRate, row);
        // Bells in series multiply their magnitudes, so their dB values add.
        for (int i = 0; i < kBands; ++i)
            total[(size_t) i] += row[i];
    }
    return total;
}
} // namespace ms
