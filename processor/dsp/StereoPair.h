#pragma once

#include "processor/dsp/EqDesign.h"

// Two doubles in one register, the left and the right channel: stereo filters run both
// channels with one instruction stream. Each lane meets exactly the scalar arithmetic of
// eq::tickSvf (both run eq::tickSvfOf), so the results are bit for bit those of two scalar runs.
namespace ms
{

typedef double StereoPair __attribute__ ((vector_size (16)));

inline StereoPair stereoPair (double left, double right) noexcept { return StereoPair { left, right }; }
inline StereoPair bothLanes (double v) noexcept { return StereoPair { v, v }; }

// The coefficients of an SVF section in both lanes, or of two sections side by side.
struct PairSection
{
    StereoPair a1, a2, a3, m0, m1, m2;

    PairSection() noexcept = default;
    explicit PairSection (const eq::Section& s) noexcept : PairSection (s, s) {}
    PairSection (const eq::Section& a, const eq::Section& b) noexcept
        : a1 (stereoPair (a.a1, b.a1)), a2 (stereoPair (a.a2, b.a2)), a3 (stereoPair (a.a3, b.a3)),
          m0 (stereoPair (a.m0, b.m0)), m1 (stereoPair (a.m1, b.m1)), m2 (stereoPair (a.m2, b.m2)) {}
};

// eq::tickSvf on both lanes.
inline StereoPair tickPair (const PairSection& s, StereoPair& ic1, StereoPair& ic2, StereoPair x) noexcept
{
    return eq::tickSvfOf (s, ic1, ic2, x);
}

} // namespace ms
