#pragma once

#include <array>
#include <complex>

// Equalizer band design: one band's settings become a short cascade of
// trapezoidal filter sections (a state-variable filter or a one-pole).
// Everything that filters or draws an equalizer curve uses these sections,
// so the drawn curve is the exact response of the running filter.
namespace eq
{

// Band type by its choice index ("Glocke" .. "Bandpass").
enum EqBandType : int
{
    kBell = 0,
    kLowShelf = 1,
    kHighShelf = 2,
    kLowCut = 3,
    kHighCut = 4,
    kNotch = 5,
    kBandPass = 6
};

// Signal a band acts on, by its choice index ("Stereo" .. "Side").
enum EqChannel : int
{
    kStereo = 0,
    kLeft = 1,
    kRight = 2,
    kMid = 3,
    kSide = 4
};

// Cut slopes in dB per octave by slope index.
inline constexpr int kSlopes[6] = { 6, 12, 18, 24, 36, 48 };

struct BandSettings
{
    bool on = false;
    int type = kBell;
    float freq = 1000.0f;
    float gain = 0.0f;
    float q = 0.707f;
    int slope = 1;
    float range = 0.0f;
    float thresh = -24.0f;
    float attack = 10.0f;
    float release = 120.0f;
    int place = kStereo;
};

// One filter section. The defaults are a pass-through SVF section.
struct Section
{
    bool onePole = false;
    bool highPass = false;
    double g = 0.0;
    double k = 1.0;
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double onePoleCoeff = 0.0;
};

// An SVF section with the given integrator gain, damping and output mix; a1..a3
// follow from g and k. The one place these coefficients are derived.
inline Section svfSection (double g, double k, double m0, double m1, double m2) noexcept
{
    Section s;
    s.g = g;
    s.k = k;
    s.m0 = m0;
    s.m1 = m1;
    s.m2 = m2;
    s.a1 = 1.0 / (1.0 + g * (g + k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
    return s;
}

struct Cascade
{
    std::array<Section, 4> sections {};
    int count = 0;
};

// Pure: no state, no allocation, callable from any thread.
Cascade design (const BandSettings& s, float gainDb, double sampleRate);

// The integrator gain design() derives from a band's frequency: tan(π·f/fs) of the frequency
// as design() caps it. A caller that designs one frequency at many gains keeps it and passes it
// to the second form, which gives the same cascade.
double designTangent (float freq, double sampleRate) noexcept;
Cascade design (const BandSettings& s, float gainDb, double sampleRate, double tangent);

// Complex response of one section at freq; the caller caps freq below Nyquist.
std::complex<double> response (const Section& s, double freq, double sampleRate);

// The same split in two, for callers that evaluate many sections on one frequency axis:
// tan(π·freq/fs), and the section's response at that tangent.
double responseTangent (double freq, double sampleRate) noexcept;
std::complex<double> responseAtTangent (const Section& s, double tangent) noexcept;

// Product of the responses of the cascade's first `count` sections (1 when empty).
std::complex<double> response (const Cascade& c, double freq, double sampleRate);

// 20·log10 of the cascade's magnitude, floored at 1e-9; 0 dB for an empty cascade.
double responseDb (const Cascade& c, double freq, double sampleRate);

//==============================================================================
// The per-sample rules. Each section keeps two doubles of state per channel
// (ic1, ic2); a one-pole keeps its single state in the first of them.

// The SVF rule for any sample type: a double with a Section, or several lanes at once
// (ms::StereoPair with ms::PairSection, ms::Quad with ms::QuadSection), each lane with exactly
// the scalar arithmetic. x becomes the output. Always inlined and by reference, so that the
// AVX2 builds of the hot loops take it in and a 32-byte vector never crosses a call.
template <typename Coeffs, typename T>
__attribute__ ((always_inline)) inline void tickSvfInPlace (const Coeffs& s, T& ic1, T& ic2, T& x) noexcept
{
    const T u = x - ic2;
    const T band = s.a1 * ic1 + s.a2 * u;
    const T low = ic2 + s.a2 * ic1 + s.a3 * u;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    x = s.m0 * x + s.m1 * band + s.m2 * low;
}

template <typename Coeffs, typename T>
inline T tickSvfOf (const Coeffs& s, T& ic1, T& ic2, T x) noexcept
{
    tickSvfInPlace (s, ic1, ic2, x);
    return x;
}

// One sample through an SVF section.
inline double tickSvf (const Section& s, double& ic1, double& ic2, double x) noexcept
{
    return tickSvfOf (s, ic1, ic2, x);
}

// One sample through a one-pole section.
inline double tickOnePole (const Section& s, double& state, double x) noexcept
{
    const double v = (x - state) * s.onePoleCoeff;
    const double lp = v + state;
    state = lp + v;
    return s.highPass ? x - lp : lp;
}

// One sample through any section; st points to its two state doubles.
inline double tick (const Section& s, double* st, double x) noexcept
{
    return s.onePole ? tickOnePole (s, st[0], x) : tickSvf (s, st[0], st[1], x);
}

// One sample through the cascade's sections in order; st holds 2 doubles per section.
inline double tick (const Cascade& c, double* st, double x) noexcept
{
    for (int i = 0; i < c.count; ++i)
        x = tick (c.sections[(size_t) i], st + 2 * i, x);
    return x;
}

// Both channels through the same cascade, each with its own state; the same
// results as two single-channel runs, but the two chains interleave.
inline void tickStereo (const Cascade& c, double* stL, double* stR, double& l, double& r) noexcept
{
    for (int i = 0; i < c.count; ++i)
    {
        const Section& s = c.sections[(size_t) i];
        double* a = stL + 2 * i;
        double* b = stR + 2 * i;

        if (s.onePole)
        {
            l = tickOnePole (s, a[0], l);
            r = tickOnePole (s, b[0], r);
        }
        else
        {
            l = tickSvf (s, a[0], a[1], l);
            r = tickSvf (s, b[0], b[1], r);
        }
    }
}

} // namespace eq
