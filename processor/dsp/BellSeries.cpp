#include "processor/dsp/BellSeries.h"

#include "processor/dsp/Chunk.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadLanes.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cstddef>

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

GLIM_HOT_LOOP
void smoothEnergies(const eq::Section* sections, double (*state)[2], double* energy, int count, double c,
                    const double* x, int numSamples) noexcept
{
    Quad coefficient;
    broadcast(coefficient, c);
    bandEnergies(sections, state, energy, count, x, numSamples,
                 [&coefficient](Quad& e, const Quad& y) __attribute__ ((always_inline))
                 {
                     const Quad y2 = y * y;
                     e = y2 + coefficient * (e - y2);
                 });
}
} // namespace ms
