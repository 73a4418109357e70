#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Match-EQ (module 1): learns the source spectrum at its slot, and plays the correction the
// control timer designs as 31 bells at the third-octave centres.

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
    using ms::kMaxChunk;
}

namespace ms
{
eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate) noexcept
{
    eq::BandSettings s;
    s.type = eq::kBell;
    s.freq = (float) std::min(centre, 0.45 * sampleRate);
    s.q = q;
    s.slope = 1;
    s.range = 0.0f;
    s.thresh = -24.0f;
    s.attack = 10.0f;
    s.release = 120.0f;
    s.place = eq::kStereo;
    s.on = false;
    return eq::design(s, gainDb, sampleRate).sections[0];
}
} // namespace ms

namespace
{
    using ms::StereoPair;

    // Sections g = 0..G-1 in series; at step t section g works on frame t - g, so the G
    // sections form independent chains that the processor can overlap. Both channels share
    // one lane pair; coefficients and states are locals, so the stores cannot alias them.
    template <int G>
    void seriesGroup(const eq::Section* const* s, double* const* stateLeft, double* const* stateRight,
                     StereoPair* x, int n) noexcept
    {
        constexpr auto N = static_cast<std::size_t>(G);
        ms::PairSection c[N];
        StereoPair ic1[N], ic2[N];
        for (int g = 0; g < G; ++g)
        {
            c[g] = ms::PairSection(*s[g]);
            ic1[g] = ms::stereoPair(stateLeft[g][0], stateRight[g][0]);
            ic2[g] = ms::stereoPair(stateLeft[g][1], stateRight[g][1]);
        }

        const auto step = [&](int g, int j) { x[j] = ms::tickPair(c[g], ic1[g], ic2[g], x[j]); };

        const int full = n + G - 1;
        int t = 0;
        for (; t < G - 1 && t < full; ++t)                  // filling the wavefront
            for (int g = 0; g <= t; ++g)
                if (t - g < n)
                    step(g, t - g);
        for (; t < n; ++t)                                   // every section busy
            for (int g = 0; g < G; ++g)
                step(g, t - g);
        for (; t < full; ++t)                                // draining it
            for (int g = t - n + 1; g < G; ++g)
                step(g, t - g);

        for (int g = 0; g < G; ++g)
        {
            stateLeft[g][0] = ic1[g][0];
            stateLeft[g][1] = ic2[g][0];
            stateRight[g][0] = ic1[g][1];
            stateRight[g][1] = ic2[g][1];
        }
    }
}

namespace ms
{
void runSeries(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
               int count, double* left, double* right, int numSamples) noexcept
{
    if (count <= 0)
        return;

    for (int start = 0; start < numSamples; start += kMaxChunk)
    {
        const int n = std::min(kMaxChunk, numSamples - start);
        StereoPair x[kMaxChunk];
        for (int j = 0; j < n; ++j)
            x[j] = stereoPair(left[start + j], right[start + j]);

        int i = 0;
        for (; i + 4 <= count; i += 4)
            seriesGroup<4>(sections + i, stateLeft + i, stateRight + i, x, n);

        switch (count - i)
        {
            case 3: seriesGroup<3>(sections + i, stateLeft + i, stateRight + i, x, n); break;
            case 2: seriesGroup<2>(sections + i, stateLeft + i, stateRight + i, x, n); break;
            case 1: seriesGroup<1>(sections + i, stateLeft + i, stateRight + i, x, n); break;
            default: break;
        }

        for (int j = 0; j < n; ++j)
        {
            left[start + j] = x[j][0];
            right[start + j] = x[j][1];
        }
    }
}
} // namespace ms

void GlimmerhainProcessor::prepareMatchEq()
{
    matchFilters.sampleRate = currentSampleRate;
    for (auto& channel : matchFilters.state)
        for (auto& band : channel)
            band[0] = band[1] = 0.0;

    // An impossible gain, so that the first chunk designs every bell from the glide.
    for (float& designed : matchDesignedDb)
        designed = 1000.0f;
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
    const double fs = matchFilters.sampleRate;
    const double top = 0.45 * fs;

    // Glide toward the stored correction once per chunk; redesign only what moved.
    int active[kBands];
    int activeCount = 0;
    for (int i = 0; i < kBands; ++i)
    {
        matchGlideDb[i] += 0.2f * (matchCurveDb[(size_t) i].load(std::memory_order_relaxed) - matchGlideDb[i]);

        if (std::abs(matchGlideDb[i] - matchDesignedDb[i]) > 0.005f)
        {
            matchDesignedDb[i] = matchGlideDb[i];
            // The bell the correction design models: Q 2.15 at the band's centre.
            matchFilters.bells[(size_t) i] = ms::correctionBell(ms::thirdOctaveCentre(i), 2.15f, matchDesignedDb[i], fs);
        }

        if (std::abs(matchDesignedDb[i]) >= 0.01f && ms::thirdOctaveCentre(i) <= top)
            active[activeCount++] = i;
    }

    if (activeCount == 0)
        return;

    double l[kMaxChunk], r[kMaxChunk];
    for (int j = 0; j < numSamples; ++j)
    {
        l[j] = left[j];
        r[j] = right[j];
    }

    const eq::Section* sections[kBands];
    double* stateLeft[kBands];
    double* stateRight[kBands];
    for (int a = 0; a < activeCount; ++a)
    {
        sections[a] = &matchFilters.bells[(size_t) active[a]];
        stateLeft[a] = matchFilters.state[0][active[a]];
        stateRight[a] = matchFilters.state[1][active[a]];
    }
    ms::runSeries(sections, stateLeft, stateRight, activeCount, l, r, numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        left[j] = (float) l[j];
        right[j] = (float) r[j];
    }
}
