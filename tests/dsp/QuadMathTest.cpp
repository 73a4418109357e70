/*
 * Random arguments and hand-picked edge values go through the four-lane exp, log and tanh, and
 * each lane is judged on its own. The first test runs a table of ranges and scales the error to
 * the spacing of doubles at the expected result, so one limit serves tiny and huge results alike.
 * The second pins what sampling does not reach: NaN, infinity, signed zero and arguments past the
 * range of exp.
 */
#include "processor/dsp/QuadMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using ms::quad::Quad;

struct Case
{
    const char* name;
    Quad (*fast) (Quad);
    double (*exact) (double);
    double lo, hi;
    bool logSpaced;
};

// std::exp and its relatives are overloaded, so these wrappers fix one signature per side that the
// table can hold as plain function pointers.
Quad fastExp (Quad v) { return ms::quad::exp (v); }
Quad fastLog (Quad v) { return ms::quad::log (v); }
Quad fastTanh (Quad v) { return ms::quad::tanh (v); }
double exactExp (double v) { return std::exp (v); }
double exactLog (double v) { return std::log (v); }
double exactTanh (double v) { return std::tanh (v); }

Quad fourOf (double a, double b, double c, double d) { return Quad { a, b, c, d }; }
} // namespace

// Each function against the C library over the ranges the band loops use and beyond: within a
// few units in the last place, the value near zero included (where cancellation would show).
TEST (QuadMath, matches_the_c_library_to_a_few_units_in_the_last_place)
{
    const Case cases[] {
        { "exp", fastExp, exactExp, -30.0, 30.0, false },
        { "exp", fastExp, exactExp, -700.0, 700.0, false },
        { "exp", fastExp, exactExp, -1e-9, 1e-9, false },
        { "log", fastLog, exactLog, 1e-300, 1e300, true },
        { "log", fastLog, exactLog, 0.999, 1.001, false },
        { "tanh", fastTanh, exactTanh, -25.0, 25.0, false },
        { "tanh", fastTanh, exactTanh, 1e-12, 1e-2, true },
        { "tanh", fastTanh, exactTanh, -1e-2, -1e-12, false },
    };

    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (const auto& c : cases)
    {
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            Quad x;
            for (int lane = 0; lane < 4; ++lane)
            {
                const double u = unit (random);
                // Even spacing in the logarithm: for 1e-300 .. 1e300, u = 0.5 gives 1, where
                // linear spacing would give 5e299. Both limits must be positive, so the negative
                // tanh range is sampled linearly.
                x[lane] = c.logSpaced ? std::exp (std::log (c.lo) + u * (std::log (c.hi) - std::log (c.lo)))
                                      : c.lo + u * (c.hi - c.lo);
            }
            const Quad y = c.fast (x);
            for (int lane = 0; lane < 4; ++lane)
            {
                const double want = c.exact (x[lane]);
                // The neighbour is taken above want when want > -1 and below it when want < -1. At
                // exactly -1 it is want itself, the gap is 0, and the floor in the next line turns
                // an exact hit into 0 instead of 0/0.
                const double ulp = std::abs (std::nextafter (want, 2.0 * want + 1.0) - want);
                worst = std::max (worst, std::abs (y[lane] - want) / std::max (ulp, std::numeric_limits<double>::denorm_min()));
            }
        }
        EXPECT_LE (worst, 6.0) << c.name << " on " << c.lo << " .. " << c.hi;
    }
}

TEST (QuadMath, edge_values)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const Quad e = ms::quad::exp (fourOf (nan, 0.0, 1000.0, -1000.0));
    EXPECT_TRUE (std::isnan (e[0]));
    EXPECT_EQ (e[1], 1.0);
    EXPECT_TRUE (std::isfinite (e[2]) && e[2] > 1e307) << "limited, not inf";
    EXPECT_TRUE (e[3] > 0.0 && e[3] < 1e-307);

    const Quad l = ms::quad::log (fourOf (nan, 1.0, 2.0, 0.5));
    EXPECT_TRUE (std::isnan (l[0]));
    EXPECT_EQ (l[1], 0.0);
    EXPECT_DOUBLE_EQ (l[2], std::log (2.0));
    EXPECT_DOUBLE_EQ (l[3], -std::log (2.0));

    const Quad t = ms::quad::tanh (fourOf (nan, -0.0, inf, -1e300));
    EXPECT_TRUE (std::isnan (t[0]));
    // -0.0 == 0.0 holds, so it takes signbit to tell whether the sign survived.
    EXPECT_TRUE (t[1] == 0.0 && std::signbit (t[1]));
    EXPECT_EQ (t[2], 1.0);
    EXPECT_EQ (t[3], -1.0);
}
