#pragma once

#include "processor/dsp/EqDesign.h"

// Two doubles in one register, the left and the right channel: stereo filters run both
// channels with one instruction stream. Each lane meets exactly the scalar arithmetic of
// eq::tickSvf, in the same order, so the results are bit for bit those of two scalar runs.
namespace ms
{

typedef double StereoPair __attribute__ ((vector_size (16)));

inline StereoPair stereoPair (double left, double right) noexcept { return StereoPair { left, right }; }
inline StereoPair bothLanes (double v) noexcept { return StereoPair { v, v }; }

// The coefficients of an SVF section in both lanes.
struct PairSection
{
    StereoPair a1, a2, a3, m0, m1, m2;

    PairSection() noexcept = default;
    explicit PairSection (const eq::Section& s) noexcept
        : a1 (bothLanes (s.a1)), a2 (bothLanes (s.a2)), a3 (bothLanes (s.a3)),
          m0 (bothLanes (s.m0)), m1 (bothLanes (s.m1)), m2 (bothLanes (s.m2)) {}
};

// eq::tickSvf on both lanes.
inline StereoPair tickPair (const PairSection& s, StereoPair& ic1, StereoPair& ic2, StereoPair x) noexcept
{
    const StereoPair u = x - ic2;
    const StereoPair band = s.a1 * ic1 + s.a2 * u;
    const StereoPair low = ic2 + s.a2 * ic1 + s.a3 * u;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    return s.m0 * x + s.m1 * band + s.m2 * low;
}

} // namespace ms
