#include "processor/dsp/EqDesign.h"

#include "processor/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace eq
{
namespace
{
constexpr double kButterworthQ = 0.70710678;

// Starts from a pass-through section, so k and m0 keep their neutral 1.
void setOnePole (Section& s, double g, bool highPass) noexcept
{
    s = Section {};
    s.onePole = true;
    s.highPass = highPass;
    s.g = g;
    // Solves the trapezoidal step for the new output without iterating; g = 1 gives 0.5.
    s.onePoleCoeff = g / (1.0 + g);
}
} // namespace

double designTangent (float freq, double sampleRate) noexcept
{
    // A NaN frequency or Q would poison the filter state for good.
    const double f0 = std::isnan (freq) ? 1000.0 : (double) freq;
    const double f = f0 < 10.0 ? 10.0 : std::min (f0, 0.49 * sampleRate);
    return std::tan (ms::kPi * f / sampleRate);
}

Cascade design (const BandSettings& s, float gainDb, double sampleRate)
{
    // The negated comparison also rejects a NaN rate. The empty cascade returned leaves the signal
    // unchanged.
    if (! (sampleRate > 0.0) || s.type < kBell || s.type > kBandPass)
        return {};

    return design (s, gainDb, sampleRate, designTangent (s.freq, sampleRate));
}

// The frequency in s is not read here; the tangent must already belong to it and to this rate.
Cascade design (const BandSettings& s, float gainDb, double sampleRate, double tangent)
{
    static constexpr double q2[] = { 0.70710678 };
    static constexpr double q3[] = { 1.0 };
    static constexpr double q4[] = { 0.5411961, 1.30656296 };
    static constexpr double q6[] = { 0.51763809, 0.70710678, 1.93185165 };
    static constexpr double q8[] = { 0.50979558, 0.60134489, 0.89997622, 2.56291545 };

    Cascade c;

    if (! (sampleRate > 0.0) || s.type < kBell || s.type > kBandPass)
        return c;

    const double g = tangent;
    // NaN is replaced first because clamp would let it through.
    const double q = std::clamp (std::isnan (s.q) ? kButterworthQ : (double) s.q, 0.025, 40.0);
    const double gain = std::isfinite (gainDb) ? (double) gainDb : 0.0;
    // Dividing by 40 makes A the square root of the linear gain, so A2 is the full gain: +12 dB
    // gives A of about 2 and A2 of about 4.
    const double A = std::pow (10.0, gain / 40.0);
    const double A2 = A * A;

    Section& first = c.sections[0];

    switch (s.type)
    {
        case kBell:
        {
            // With A in the damping, equal boost and cut are exact inverses. At the centre the
            // response is 1 + m1 / k = A2.
            const double k = 1.0 / (q * A);
            first = svfSection (g, k, 1.0, k * (A2 - 1.0), 0.0);
            c.count = 1;
            return c;
        }
        case kLowShelf:
        {
            const double k = 1.0 / q;
            // Shifting g by the root of A puts half the dB gain at the band's frequency. At DC the
            // mix sums to m0 + m2 = A2, far above it to 1.
            first = svfSection (g / std::sqrt (A), k, 1.0, k * (A - 1.0), A2 - 1.0);
            c.count = 1;
            return c;
        }
        case kHighShelf:
        {
            const double k = 1.0 / q;
            first = svfSection (g * std::sqrt (A), k, A2, k * (1.0 - A) * A, 1.0 - A2);
            c.count = 1;
            return c;
        }
        case kNotch:
        {
            const double k = 1.0 / q;
            first = svfSection (g, k, 1.0, -k, 0.0);
            c.count = 1;
            return c;
        }
        case kBandPass:
        {
            const double k = 1.0 / q;
            first = svfSection (g, k, 0.0, k, 0.0);
            c.count = 1;
            return c;
        }
        default:
            break;
    }

    // Cuts: Butterworth of order N; the band's Q scales only the last,
    // highest-Q section, so 0.707 is an exact Butterworth response.
    const bool lowCut = s.type == kLowCut;
    const int slope = std::clamp (s.slope, 0, 5);
    // The orders are 1, 2, 3, 4, 6 and 8; the largest fills all four sections.
    const int order = kSlopes[slope] / 6;
    const double scale = q / kButterworthQ;

    const double* qs = nullptr;
    int svfCount = 0;

    switch (order)
    {
        case 2: qs = q2; svfCount = 1; break;
        case 3: qs = q3; svfCount = 1; break;
        case 4: qs = q4; svfCount = 2; break;
        case 6: qs = q6; svfCount = 3; break;
        case 8: qs = q8; svfCount = 4; break;
        default: break;
    }

    int index = 0;

    // Odd orders need one real pole. At order 1 it is the only section, so Q has no effect.
    if (order % 2 == 1)
        setOnePole (c.sections[(size_t) index++], g, lowCut);

    for (int i = 0; i < svfCount; ++i)
    {
        // At order 4 with a Q of 1.414 the scale is 2: the sections get 0.541 and 2.613.
        const double sectionQ = i == svfCount - 1 ? qs[i] * scale : qs[i];
        const double k = 1.0 / sectionQ;

        if (lowCut)
            c.sections[(size_t) index++] = svfSection (g, k, 1.0, -k, -1.0);
        else
            c.sections[(size_t) index++] = svfSection (g, k, 0.0, 0.0, 1.0);
    }

    c.count = index;
    return c;
}

namespace
{
// With g = 0 the integrators never move: the section passes m0·x (or the one-pole's input
// minus a zero low-pass).
std::complex<double> standingResponse (const Section& s) noexcept
{
    return s.onePole ? std::complex<double> (s.highPass ? 1.0 : 0.0) : std::complex<double> (s.m0);
}
} // namespace

double responseTangent (double freq, double sampleRate) noexcept
{
    return std::tan (ms::kPi * freq / sampleRate);
}

std::complex<double> response (const Section& s, double freq, double sampleRate)
{
    if (! (sampleRate > 0.0))
        return standingResponse (s);

    return responseAtTangent (s, responseTangent (freq, sampleRate));
}

std::complex<double> responseAtTangent (const Section& s, double tangent) noexcept
{
    if (! (s.g > 0.0))
        return standingResponse (s);

    // At the design frequency the tangent equals an unshifted g, so sj is j.
    const std::complex<double> sj (0.0, tangent / s.g);

    if (s.onePole)
        return s.highPass ? sj / (1.0 + sj) : 1.0 / (1.0 + sj);

    return s.m0 + (s.m1 * sj + s.m2) / (sj * sj + s.k * sj + 1.0);
}

std::complex<double> response (const Cascade& c, double freq, double sampleRate)
{
    std::complex<double> h (1.0, 0.0);

    for (int i = 0; i < c.count; ++i)
        h *= response (c.sections[(size_t) i], freq, sampleRate);

    return h;
}

double responseDb (const Cascade& c, double freq, double sampleRate)
{
    if (c.count <= 0)
        return 0.0;

    return ms::gainToDb (std::max (std::abs (response (c, freq, sampleRate)), 1e-9));
}

} // namespace eq
