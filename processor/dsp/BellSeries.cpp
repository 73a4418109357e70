#include "processor/dsp/BellSeries.h"

#include "processor/dsp/Chunk.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadLanes.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace ms
{
namespace
{
    float correctionFrequency(double centre, double sampleRate) noexcept
    {
        return (float) std::min(centre, 0.45 * sampleRate);
    }
}

double correctionTangent(double centre, double sampleRate) noexcept
{
    return eq::designTangent(correctionFrequency(centre, sampleRate), sampleRate);
}

eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate) noexcept
{
    return correctionBell(centre, q, gainDb, sampleRate, correctionTangent(centre, sampleRate));
}

eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate, double tangent) noexcept
{
    eq::BandSettings s;
    s.type = eq::kBell;
    s.freq = correctionFrequency(centre, sampleRate);
    s.q = q;
    s.slope = 1;
    s.range = 0.0f;
    s.thresh = -24.0f;
    s.attack = 10.0f;
    s.release = 120.0f;
    s.place = eq::kStereo;
    s.on = false;
    return eq::design(s, gainDb, sampleRate, tangent).sections[0];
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

namespace
{
    using ms::Quad;
    typedef long long QuadMask __attribute__ ((vector_size (32)));

    // Sections 0..2Q-1 in series as a wavefront over 2Q lane pairs: register q carries section
    // q in its first two lanes and section q + Q in its last two, at step t section g works
    // on frame t - g. A step's outputs are the next step's inputs one register further on, so
    // the registers only move, and the 2Q chains overlap. While the wavefront fills and drains,
    // a lane without a frame keeps its state.
    // eq::tickSvfInPlace for sections that pass the input at unity and mix no low-pass (every
    // bell: m0 = 1, m2 = 0): the multiply by 1 and the added 0·low leave out, which changes at
    // most the sign of an exactly zero output.
    __attribute__ ((always_inline)) inline void tickBellInPlace(const ms::QuadSection& s, Quad& ic1, Quad& ic2, Quad& x) noexcept
    {
        const Quad u = x - ic2;
        const Quad band = s.a1 * ic1 + s.a2 * u;
        const Quad low = ic2 + s.a2 * ic1 + s.a3 * u;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        x = x + s.m1 * band;
    }

    bool allBells(const eq::Section* const* s, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            if (s[i]->m0 != 1.0 || s[i]->m2 != 0.0)
                return false;
        return true;
    }

    template <int Q, bool Bells>
    __attribute__ ((always_inline)) inline void seriesQuads(const eq::Section* const* s, double* const* stateLeft,
                                                            double* const* stateRight, StereoPair* x, int n) noexcept
    {
        const auto tick = [](const ms::QuadSection& c, Quad& a, Quad& b, Quad& y) __attribute__ ((always_inline))
        {
            if (Bells)
                tickBellInPlace(c, a, b, y);
            else
                eq::tickSvfInPlace(c, a, b, y);
        };

        constexpr auto N = static_cast<size_t>(Q);
        ms::QuadSection c[N];
        Quad ic1[N], ic2[N], v[N], offset[N];
        for (int q = 0; q < Q; ++q)
        {
            const int a = q, b = q + Q;
            for (int lane = 0; lane < 4; ++lane)
                ms::setLane(c[q], lane, *s[lane < 2 ? a : b]);
            ic1[q] = Quad { stateLeft[a][0], stateRight[a][0], stateLeft[b][0], stateRight[b][0] };
            ic2[q] = Quad { stateLeft[a][1], stateRight[a][1], stateLeft[b][1], stateRight[b][1] };
            v[q] = Quad {};
            offset[q] = Quad { (double) a, (double) a, (double) b, (double) b };
        }

        const auto feed = [&](int t) __attribute__ ((always_inline))
        {
            // The outputs move one register on; section 0 takes the next frame.
            const int last = Q - 1;
            const StereoPair in = t + 1 < n ? x[t + 1] : StereoPair {};
            const Quad out = v[last];
            for (int q = last; q > 0; --q)
                v[q] = v[q - 1];
            v[0] = Quad { in[0], in[1], out[0], out[1] };
            if (t - (2 * Q - 1) >= 0)
                x[t - (2 * Q - 1)] = StereoPair { out[2], out[3] };
        };

        const int full = n + 2 * Q - 1;
        const Quad frames = Quad { (double) n, (double) n, (double) n, (double) n };
        const auto maskedStep = [&](int t) __attribute__ ((always_inline))
        {
            const Quad now = Quad { (double) t, (double) t, (double) t, (double) t };
            for (int q = 0; q < Q; ++q)
            {
                const Quad frame = now - offset[q];
                const QuadMask valid = (frame >= 0.0) & (frame < frames);
                Quad a = ic1[q], b = ic2[q];
                tick(c[q], a, b, v[q]);
                ic1[q] = valid ? a : ic1[q];
                ic2[q] = valid ? b : ic2[q];
            }
            feed(t);
        };

        if (n > 0)
            v[0] = Quad { x[0][0], x[0][1], 0.0, 0.0 };

        int t = 0;
        for (; t < 2 * Q - 1 && t < full; ++t)
            maskedStep(t);
        for (; t < n; ++t)
        {
            for (int q = 0; q < Q; ++q)
                tick(c[q], ic1[q], ic2[q], v[q]);
            feed(t);
        }
        for (; t < full; ++t)
            maskedStep(t);

        for (int q = 0; q < Q; ++q)
        {
            const int a = q, b = q + Q;
            stateLeft[a][0] = ic1[q][0];
            stateRight[a][0] = ic1[q][1];
            stateLeft[b][0] = ic1[q][2];
            stateRight[b][0] = ic1[q][3];
            stateLeft[a][1] = ic2[q][0];
            stateRight[a][1] = ic2[q][1];
            stateLeft[b][1] = ic2[q][2];
            stateRight[b][1] = ic2[q][3];
        }
    }
}

namespace ms
{
GLIM_HOT_LOOP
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

        // Eight sections at a time; a last odd one on its own, as a pass-through lane would
        // turn a -0 into a +0.
        constexpr int kGroup = 8;
        const bool bells = allBells(sections, count);
        int i = 0;
        const auto group = [&](auto quads) __attribute__ ((always_inline))
        {
            constexpr int Q = decltype(quads)::value;
            if (bells)
                seriesQuads<Q, true>(sections + i, stateLeft + i, stateRight + i, x, n);
            else
                seriesQuads<Q, false>(sections + i, stateLeft + i, stateRight + i, x, n);
            i += 2 * Q;
        };

        while (i + kGroup <= count)
            group(std::integral_constant<int, kGroup / 2> {});

        switch ((count - i) / 2)
        {
            case 3: group(std::integral_constant<int, 3> {}); break;
            case 2: group(std::integral_constant<int, 2> {}); break;
            case 1: group(std::integral_constant<int, 1> {}); break;
            default: break;
        }
        if (i < count)
            seriesGroup<1>(sections + i, stateLeft + i, stateRight + i, x, n);

        for (int j = 0; j < n; ++j)
        {
            left[start + j] = x[j][0];
            right[start + j] = x[j][1];
        }
    }
}

GLIM_HOT_LOOP
void runSeriesPairs(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
                    int count, StereoPair* x, int numSamples) noexcept
{
    switch (count)
    {
        case 4: seriesQuads<2, false>(sections, stateLeft, stateRight, x, numSamples); break;
        case 3: seriesGroup<3>(sections, stateLeft, stateRight, x, numSamples); break;
        case 2: seriesQuads<1, false>(sections, stateLeft, stateRight, x, numSamples); break;
        case 1: seriesGroup<1>(sections, stateLeft, stateRight, x, numSamples); break;
        default: break;
    }
}

GLIM_HOT_LOOP
void smoothEnergies(const eq::Section* sections, double (*state)[2], double* energy, int count, double c,
                    const double* x, int numSamples) noexcept
{
    const Quad coefficient = quad::all(c);
    bandEnergies(sections, state, energy, count, x, numSamples,
                 [&coefficient](Quad& e, const Quad& y) __attribute__ ((always_inline))
                 {
                     const Quad y2 = y * y;
                     e = y2 + coefficient * (e - y2);
                 });
}
} // namespace ms
