#pragma once

#include <cstring>

// Four doubles in one register and the functions the band loops need on them: exp, log and
// tanh, each within a few units in the last place of the exact value (far below what a float
// sample can show), branch-free so that four samples or bands go at once.
// Only +, -, *, / and bit operations: the results are the same on every processor.
// NaN stays NaN; exp's argument is limited to -708 .. 709, so there is no overflow to inf.
// Include only in .cpp files, whose functions on these vectors stay inline within it: the
// 32-byte vectors never cross a call between objects built for different processors, so
// the compilers' note on that calling convention is moot there.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ms::quad
{

typedef double Quad __attribute__ ((vector_size (32)));
using QuadBits = decltype (Quad {} < Quad {}); // what a comparison gives: a mask of 0 or -1 per lane
typedef unsigned long long QuadUnsigned __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline Quad all (double v) noexcept { return Quad { v, v, v, v }; }

[[gnu::always_inline]] inline Quad load (const double* p) noexcept
{
    Quad v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store (double* p, Quad v) noexcept { std::memcpy (p, &v, sizeof v); }

[[gnu::always_inline]] inline Quad select (QuadBits mask, Quad yes, Quad no) noexcept { return mask ? yes : no; }
[[gnu::always_inline]] inline Quad max (Quad a, Quad b) noexcept { return a < b ? b : a; }
[[gnu::always_inline]] inline Quad min (Quad a, Quad b) noexcept { return b < a ? b : a; }

namespace detail
{
    // Adding 1.5 × 2^52 rounds a double of magnitude below 2^51 to an integer, which then
    // sits in the low bits of the sum.
    constexpr double kShifter = 6755399441055744.0;
    // ln 2 in two parts; n × kLn2Hi is exact for |n| < 2^11.
    constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
    constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
    constexpr double kInvLn2 = 1.4426950408889634;

    // y = n ln 2 + r with |r| <= ln 2 / 2; returns r and sets n (as a double) and 2^n.
    [[gnu::always_inline]] inline Quad reduce (Quad y, Quad& n, Quad& scale) noexcept
    {
        const Quad t = y * kInvLn2 + kShifter;
        n = t - kShifter;
        const QuadBits shifterBits = (QuadBits) all (kShifter);
        scale = (Quad) (((QuadBits) t - shifterBits + 1023) << 52);
        return (y - n * kLn2Hi) - n * kLn2Lo;
    }

    // The polynomial with the coefficients c, highest power first, at x (Horner's scheme).
    template <size_t N>
    [[gnu::always_inline]] inline Quad polynomial (Quad x, const double (&c)[N]) noexcept
    {
        Quad p = all (c[0]);
        for (size_t i = 1; i < N; ++i)
            p = p * x + c[i];
        return p;
    }

    // e^r - 1 for |r| <= ln 2 / 2: the Taylor series to r^13 (the rest is below 1e-17).
    [[gnu::always_inline]] inline Quad expm1Reduced (Quad r) noexcept
    {
        static constexpr double c[] { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                      1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                                      1.0 / 24.0, 1.0 / 6.0, 0.5 };
        return (polynomial (r, c) * r) * r + r;
    }
} // namespace detail

// e^y for y in -708 .. 709 (beyond, the limit's value).
[[gnu::always_inline]] inline Quad exp (Quad y) noexcept
{
    y = y > 709.0 ? all (709.0) : y;
    y = y < -708.0 ? all (-708.0) : y;
    Quad n, scale;
    const Quad r = detail::reduce (y, n, scale);
    return (detail::expm1Reduced (r) + 1.0) * scale;
}

// The natural logarithm of a positive normal x.
[[gnu::always_inline]] inline Quad log (Quad x) noexcept
{
    const QuadBits bits = (QuadBits) x;
    const QuadBits mantissa = (bits & 0x000fffffffffffffLL) | (QuadBits) all (1.0);
    // The sign bit is clear: a logical shift gives the exponent field (AVX2 has no 64-bit
    // arithmetic shift).
    QuadBits e = (QuadBits) ((QuadUnsigned) bits >> 52) - 1023;

    // m in [sqrt(1/2), sqrt(2)), so that log(m) is small and its series short.
    Quad m = (Quad) mantissa;
    const QuadBits high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e -= high; // a true mask is -1

    const Quad exponent = (Quad) (e + (QuadBits) all (detail::kShifter)) - detail::kShifter;

    // log(m) = 2 atanh(s), s = (m - 1) / (m + 1) with |s| < 0.1716: the odd series to s^23.
    const Quad f = m - 1.0;
    const Quad s = f / (f + 2.0);
    const Quad z = s * s;
    static constexpr double c[] { 1.0 / 23.0, 1.0 / 21.0, 1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0,
                                  1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0 };
    const Quad twoS = s + s;
    const Quad logM = (twoS * z) * detail::polynomial (z, c) + twoS;

    const Quad result = exponent * detail::kLn2Hi + (exponent * detail::kLn2Lo + logM);
    return x != x ? x : result;
}

// The hyperbolic tangent.
[[gnu::always_inline]] inline Quad tanh (Quad v) noexcept
{
    const QuadBits sign = (QuadBits) v & (QuadBits) all (-0.0);
    Quad a = (Quad) ((QuadBits) v ^ sign);
    // Past 20, tanh is 1 in double precision.
    a = a > 20.0 ? all (20.0) : a;

    // tanh a = E / (E + 2) with E = e^(2a) - 1, free of cancellation for small a.
    Quad n, scale;
    const Quad r = detail::reduce (a + a, n, scale);
    const Quad e = detail::expm1Reduced (r) * scale + (scale - 1.0);
    const Quad t = e / (e + 2.0);
    return (Quad) ((QuadBits) t | sign);
}

} // namespace ms::quad
