#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/QuadMath.h"

#include <cstddef>

// Four doubles in one register: four band filters on one signal side by side, or two sections
// of a stereo series. Each lane meets exactly the scalar arithmetic of eq::tickSvf (all run
// eq::tickSvfInPlace), so the results are bit for bit those of scalar runs. The loops that use
// it are built for AVX2 and for any other processor (GLIM_HOT_LOOP); without AVX a vector runs
// as two halves. Helpers are always inlined and take vectors by reference: a 32-byte vector
// passed by value would change the calling convention between the two builds.
namespace ms
{

using quad::Quad;

struct QuadSection
{
    Quad a1, a2, a3, m0, m1, m2;
};

// Lane `lane` of q takes the coefficients of s.
__attribute__ ((always_inline)) inline void setLane (QuadSection& q, int lane, const eq::Section& s) noexcept
{
    q.a1[lane] = s.a1;
    q.a2[lane] = s.a2;
    q.a3[lane] = s.a3;
    q.m0[lane] = s.m0;
    q.m1[lane] = s.m1;
    q.m2[lane] = s.m2;
}

} // namespace ms

namespace ms
{

// `count` independent band filters (1 .. 4·Q, more than 4·(Q − 1)) on one signal x, four to a
// register: rule(energy, y) takes each band's output into its energy. Lanes beyond the count
// run a silent pass-through and are never stored.
template <int Q, typename Rule>
__attribute__ ((always_inline)) inline void bandEnergiesOfQuads (const eq::Section* sections, double (*state)[2],
                                                                 double* energy, int count, const double* x,
                                                                 int numSamples, Rule rule) noexcept
{
    constexpr auto N = static_cast<size_t> (Q);
    const eq::Section idle {};
    QuadSection c[N];
    Quad ic1[N], ic2[N], e[N];
    for (int q = 0; q < Q; ++q)
        for (int lane = 0; lane < 4; ++lane)
        {
            const int b = 4 * q + lane;
            const bool used = b < count;
            setLane (c[q], lane, used ? sections[b] : idle);
            ic1[q][lane] = used ? state[b][0] : 0.0;
            ic2[q][lane] = used ? state[b][1] : 0.0;
            e[q][lane] = used ? energy[b] : 0.0;
        }

    for (int j = 0; j < numSamples; ++j)
    {
        const Quad v = quad::all (x[j]);
        for (int q = 0; q < Q; ++q)
        {
            Quad y = v;
            eq::tickSvfInPlace (c[q], ic1[q], ic2[q], y);
            rule (e[q], y);
        }
    }

    for (int b = 0; b < count; ++b)
    {
        state[b][0] = ic1[b / 4][b % 4];
        state[b][1] = ic2[b / 4][b % 4];
        energy[b] = e[b / 4][b % 4];
    }
}

// Any number of bands, sixteen per pass over the signal: enough independent chains to keep the
// processor busy, few enough that their states stay in registers.
template <typename Rule>
__attribute__ ((always_inline)) inline void bandEnergies (const eq::Section* sections, double (*state)[2], double* energy,
                                                          int count, const double* x, int numSamples, Rule rule) noexcept
{
    for (int first = 0; first < count; first += 16)
    {
        const int n = count - first < 16 ? count - first : 16;
        const eq::Section* s = sections + first;
        switch ((n + 3) / 4)
        {
            case 1: bandEnergiesOfQuads<1> (s, state + first, energy + first, n, x, numSamples, rule); break;
            case 2: bandEnergiesOfQuads<2> (s, state + first, energy + first, n, x, numSamples, rule); break;
            case 3: bandEnergiesOfQuads<3> (s, state + first, energy + first, n, x, numSamples, rule); break;
            default: bandEnergiesOfQuads<4> (s, state + first, energy + first, n, x, numSamples, rule); break;
        }
    }
}

} // namespace ms
