/*
 * Applies the correction curve as a chain of bell filters whose gains glide toward it, redesigning
 * a bell only when its gain has moved enough. The glide and designed gains belong to the caller
 * and must persist between calls, while coefficients, tangents and filter memory live here.
 * Prepare has to come before the first process, since it forces the initial design.
 */
#include "processor/dsp/MatchBells.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/Chunk.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
}

namespace ms
{
void MatchBells::prepare(double newSampleRate, float* designedDb) noexcept
{
    sampleRate = newSampleRate;
    for (auto& channel : state)
        for (auto& band : channel)
            band[0] = band[1] = 0.0;

    // An impossible gain, so that the first chunk designs every bell from the glide.
    for (int i = 0; i < kBands; ++i)
        designedDb[i] = 1000.0f;
}

void MatchBells::process(const float* curveDb, float* glideDb, float* designedDb,
                         float* left, float* right, int numSamples) noexcept
{
    const double fs = sampleRate;
    const double top = 0.45 * fs;

    // Tangents depend on centre and rate but not on gain, so gain changes reuse them.
    if (tangentRate != fs)
    {
        for (int i = 0; i < kBands; ++i)
            tangents[(size_t) i] = correctionTangent(thirdOctaveCentre(i), fs);
        tangentRate = fs;
    }

    // Glide toward the stored correction once per chunk; redesign only what moved.
    int active[kBands];
    int activeCount = 0;
    for (int i = 0; i < kBands; ++i)
    {
        // Each call covers a fifth of the remaining gap: from 0 toward 10 dB it gives 2, then 3.6.
        // The speed thus depends on how often process runs.
        glideDb[i] += 0.2f * (curveDb[i] - glideDb[i]);

        // Compared with the designed gain, not the last glide value, so small moves add up until
        // they trigger a redesign.
        if (std::abs(glideDb[i] - designedDb[i]) > 0.005f)
        {
            designedDb[i] = glideDb[i];
            // The bell the correction design models: Q 2.15 at the band's centre.
            bells[(size_t) i] = correctionBell(thirdOctaveCentre(i), kMatchBellQ, designedDb[i], fs, tangents[(size_t) i]);
        }

        if (std::abs(designedDb[i]) >= 0.01f && thirdOctaveCentre(i) <= top)
            active[activeCount++] = i;
    }

    if (activeCount == 0)
        return;

    numSamples = std::min(numSamples, kMaxChunk);

    double l[kMaxChunk], r[kMaxChunk];
    for (int j = 0; j < numSamples; ++j)
    {
        l[j] = left[j];
        r[j] = right[j];
    }

    // Active bells are packed to the front; index a must mean the same band in all three arrays.
    const eq::Section* sections[kBands];
    double* stateLeft[kBands];
    double* stateRight[kBands];
    for (int a = 0; a < activeCount; ++a)
    {
        sections[a] = &bells[(size_t) active[a]];
        stateLeft[a] = state[0][active[a]];
        stateRight[a] = state[1][active[a]];
    }
    runSeries(sections, stateLeft, stateRight, activeCount, l, r, numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        left[j] = (float) l[j];
        right[j] = (float) r[j];
    }
}
} // namespace ms
