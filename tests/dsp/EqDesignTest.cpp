/*
 * Compares the filter sections that the equaliser's design function computes with references
 * worked out separately here: cookbook biquads for bell, shelf, notch and band-pass, and the
 * Butterworth magnitude formula for the cuts. The tests build settings through one helper, pass
 * them to the design with a gain and a sample rate, then look at either the section coefficients
 * or the cascade's frequency response. Further cases cover input limits, non-finite input and the
 * neutral values of unused fields. The last test runs the per-sample filter on sines and compares
 * its measured complex gain with the response function, which ties the running code to the curve
 * checked before it.
 */
#include "processor/dsp/EqDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Frequency and Q are narrowed to float here, so a reference built from the same doubles may
// differ slightly unless it is narrowed too. Gain is not a setting; tests hand it to the design
// call separately.
eq::BandSettings band (int type, double freq, double q, int slope = 1)
{
    eq::BandSettings s;
    s.on = true;
    s.type = type;
    s.freq = (float) freq;
    s.q = (float) q;
    s.slope = slope;
    return s;
}

//==============================================================================
// Outside reference: the biquads of R. Bristow-Johnson's audio-EQ cookbook,
// evaluated on the unit circle.
struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    // z1 is the one-sample delay e^(-jw). The coefficients are not divided by a0, which does no
    // harm because numerator and denominator are evaluated as they stand and only their ratio is
    // taken.
    double magnitude (double f, double fs) const
    {
        const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f / fs);
        const std::complex<double> z2 = z1 * z1;
        return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    }
};

Biquad cookbook (int type, double f0, double gainDb, double q, double fs)
{
    // The divisor is 40 because A is the square root of the linear gain: at +6 dB A is about
    // 1.413, and the bell reaches A * A, about 1.995, at its centre.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / fs;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double sa = 2.0 * std::sqrt (A) * alpha;

    switch (type)
    {
        case eq::kBell:
            return { 1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A };
        case eq::kLowShelf:
            return { A * ((A + 1.0) - (A - 1.0) * cw + sa), 2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
                     A * ((A + 1.0) - (A - 1.0) * cw - sa), (A + 1.0) + (A - 1.0) * cw + sa,
                     -2.0 * ((A - 1.0) + (A + 1.0) * cw), (A + 1.0) + (A - 1.0) * cw - sa };
        case eq::kHighShelf:
            return { A * ((A + 1.0) + (A - 1.0) * cw + sa), -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                     A * ((A + 1.0) + (A - 1.0) * cw - sa), (A + 1.0) - (A - 1.0) * cw + sa,
                     2.0 * ((A - 1.0) - (A + 1.0) * cw), (A + 1.0) - (A - 1.0) * cw - sa };
        // Notch and band-pass leave A out, so running them over the whole gain list also checks
        // that the design ignores gain for these types.
        case eq::kNotch:
            return { 1.0, -2.0 * cw, 1.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha };
        case eq::kBandPass:
            return { alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha };
        default:
            return { 1.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
    }
}

// Outside reference for the cuts: the Butterworth magnitude of order N under
// the same bilinear prewarping, |H|² = 1 / (1 + Ω^2N) (low-pass).
double butterworthDb (bool highPass, int order, double f, double fc, double fs)
{
    // Both frequencies go through the same tangent warping, so w is exactly 1 at the corner and
    // the result there is 10 * log10 (1/2), about -3.0103 dB, whatever the order.
    const double w = std::tan (kPi * f / fs) / std::tan (kPi * fc / fs);
    const double p = std::pow (w, 2.0 * order);
    // Low-pass and high-pass share the denominator; the high-pass has w^2N in the numerator, which
    // makes it fall below the corner instead of above it.
    return 10.0 * std::log10 ((highPass ? p : 1.0) / (1.0 + p));
}

// Gives points spaced by a constant ratio with both ends included: 10 to 1000 in 3 points yields
// 10, 100, 1000. It needs at least two points, since points - 1 is the divisor.
std::vector<double> logGrid (double lo, double hi, int points)
{
    std::vector<double> f;
    for (int i = 0; i < points; ++i)
        f.push_back (lo * std::pow (hi / lo, i / (points - 1.0)));
    return f;
}
} // namespace

//==============================================================================
TEST (EqDesign, bellShelvesNotchAndBandPassMatchTheCookbook)
{
    const int types[] = { eq::kBell, eq::kLowShelf, eq::kHighShelf, eq::kNotch, eq::kBandPass };
    const double gains[] = { -18.0, -6.0, 0.0, 6.0, 15.0 };
    const double qs[] = { 0.3, 0.707, 2.0, 8.0 };
    const double centres[] = { 40.0, 1000.0, 12000.0 };
    const double rates[] = { 44100.0, 96000.0 };

    for (double fs : rates)
        for (int type : types)
            for (double f0 : centres)
                for (double q : qs)
                    for (double gainDb : gains)
                    {
                        const auto c = eq::design (band (type, f0, q), (float) gainDb, fs);
                        // The reference gets the float-rounded gain and Q that the design sees. A
                        // Q of 0.3 has no exact float, and the difference could show at a 1e-6 dB
                        // tolerance. The centre frequencies are whole numbers that float holds
                        // exactly, so f0 needs no cast.
                        const auto ref = cookbook (type, f0, (float) gainDb, (float) q, fs);
                        ASSERT_EQ (c.count, 1);

                        // The grid ends at 0.48 fs, short of Nyquist, where the bilinear tangent
                        // runs to infinity.
                        for (double f : logGrid (20.0, 0.48 * fs, 41))
                        {
                            const double mine = std::abs (eq::response (c, f, fs));
                            const double theirs = ref.magnitude (f, fs);
                            SCOPED_TRACE (testing::Message() << "type " << type << " f0 " << f0 << " q " << q
                                                             << " gain " << gainDb << " fs " << fs << " at " << f);
                            // Below 1e-4 (-80 dB), as near a notch centre, a tiny absolute error
                            // becomes a large dB error, so the comparison switches to linear
                            // magnitude.
                            if (theirs > 1e-4)
                                EXPECT_NEAR (20.0 * std::log10 (mine), 20.0 * std::log10 (theirs), 1e-6);
                            else
                                EXPECT_NEAR (mine, theirs, 1e-9);
                        }
                    }
}

TEST (EqDesign, cutsFollowTheButterworthMagnitudeOfEachSlope)
{
    // One section covers two orders and an odd order adds a one-pole: 18 dB/oct is order 3 and
    // takes two sections, 48 dB/oct is order 8 and takes four.
    const int expectedCount[] = { 1, 1, 2, 2, 3, 4 };
    const double corners[] = { 30.0, 1000.0, 9000.0 };
    const double rates[] = { 44100.0, 96000.0 };

    for (double fs : rates)
        for (int type : { eq::kLowCut, eq::kHighCut })
            for (int slope = 0; slope < 6; ++slope)
                for (double fc : corners)
                {
                    // A Q of 1/sqrt(2) is the neutral setting that leaves the cascade at its plain
                    // Butterworth shape. Any other value would scale one section and break the
                    // comparison with the formula.
                    const auto c = eq::design (band (type, fc, 0.70710678, slope), 0.0f, fs);
                    const int order = eq::kSlopes[slope] / 6;
                    ASSERT_EQ (c.count, expectedCount[slope]);

                    SCOPED_TRACE (testing::Message() << "type " << type << " slope " << slope << " fc " << fc << " fs " << fs);
                    EXPECT_NEAR (eq::responseDb (c, fc, fs), -3.0103, 1e-4);

                    for (double f : logGrid (15.0, 0.48 * fs, 41))
                    {
                        const double ref = butterworthDb (type == eq::kLowCut, order, f, fc, fs);
                        // An eighth-order low cut at 9 kHz is more than 440 dB down at 15 Hz.
                        // Rounding dominates at such depths, so points below -170 dB are left out
                        // of the dB comparison.
                        if (ref > -170.0)
                            EXPECT_NEAR (eq::responseDb (c, f, fs), ref, 1e-5) << "at " << f;
                    }
                }
}

TEST (EqDesign, cutQAddsAResonanceOnlyInTheLastSection)
{
    // 48 dB/oct low cut: the band's Q scales only the highest-Q section.
    const auto flat = eq::design (band (eq::kLowCut, 100.0, 0.70710678, 5), 0.0f, 48000.0);
    const auto peaky = eq::design (band (eq::kLowCut, 100.0, 2.0 * 0.70710678, 5), 0.0f, 48000.0);

    // The three lower-Q sections must come out identical although the band's Q was doubled.
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (flat.sections[(size_t) i].k, peaky.sections[(size_t) i].k);

    // 2.56291545 is 1 / (2 sin (pi/16)), the highest section Q of an eighth-order Butterworth.
    // Since k is 1/Q, doubling the band's Q gives k of about 0.19509 / 2.
    EXPECT_NEAR (peaky.sections[3].k, 1.0 / (2.0 * 2.56291545), 1e-7);
    // A second-order cut section has a gain equal to its Q at the corner, so doubling Q lifts the
    // response there by about 6 dB; the check asks for more than 3.
    EXPECT_GT (eq::responseDb (peaky, 100.0, 48000.0), eq::responseDb (flat, 100.0, 48000.0) + 3.0);
}

TEST (EqDesign, limitsFrequencyQSlopeAndType)
{
    constexpr double fs = 48000.0;
    // g is tan (pi f / fs), so it reveals which frequency the design really used. Requests of 0
    // and 5 Hz must both land on 10 Hz.
    const double g10 = std::tan (kPi * 10.0 / fs);

    EXPECT_DOUBLE_EQ (eq::design (band (eq::kNotch, 0.0, 1.0), 0.0f, fs).sections[0].g, g10);
    EXPECT_DOUBLE_EQ (eq::design (band (eq::kNotch, 5.0, 1.0), 0.0f, fs).sections[0].g, g10);
    // 30 kHz lies above the 24 kHz Nyquist limit, where the tangent would turn negative. The
    // design must hold it at 23520 Hz, which is 0.49 of this rate.
    EXPECT_DOUBLE_EQ (eq::design (band (eq::kNotch, 30000.0, 1.0), 0.0f, fs).sections[0].g, std::tan (kPi * 23520.0 / fs));

    // For a notch k is 1/Q, so these two lines pin the Q range to 0.025 through 40; a Q of zero
    // must not become a division by zero.
    EXPECT_DOUBLE_EQ (eq::design (band (eq::kNotch, 1000.0, 0.0), 0.0f, fs).sections[0].k, 1.0 / 0.025);
    EXPECT_DOUBLE_EQ (eq::design (band (eq::kNotch, 1000.0, 100.0), 0.0f, fs).sections[0].k, 1.0 / 40.0);

    // Slope indices outside 0..5 behave as the nearest end.
    EXPECT_EQ (eq::design (band (eq::kHighCut, 1000.0, 0.707, -1), 0.0f, fs).count, 1);
    EXPECT_TRUE (eq::design (band (eq::kHighCut, 1000.0, 0.707, -1), 0.0f, fs).sections[0].onePole);
    EXPECT_EQ (eq::design (band (eq::kHighCut, 1000.0, 0.707, 9), 0.0f, fs).count, 4);

    // An unknown type gives an empty cascade of pass-through sections.
    for (int type : { -1, 7 })
    {
        const auto c = eq::design (band (type, 1000.0, 1.0), 6.0f, fs);
        EXPECT_EQ (c.count, 0);
        // Walks the whole section array, not just the first count entries, so unused slots must
        // hold the neutral values as well.
        for (const auto& s : c.sections)
        {
            EXPECT_FALSE (s.onePole);
            EXPECT_EQ (s.g, 0.0);
            EXPECT_EQ (s.k, 1.0);
            EXPECT_EQ (s.m0, 1.0);
            EXPECT_EQ (s.m1 + s.m2 + s.a1 + s.a2 + s.a3 + s.onePoleCoeff, 0.0);
        }
        // With no sections the response is an empty product of exactly 1, hence exactly 0 dB.
        EXPECT_EQ (eq::responseDb (c, 1000.0, fs), 0.0);
    }
}

TEST (EqDesign, nonFiniteSettingsNeverReachTheFilter)
{
    // A NaN coefficient would silence the band's channel for good.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The low cut uses the steepest slope so that a bad frequency is tried on a four-section
    // cascade too.
    eq::BandSettings bad[3] = { band (eq::kBell, 1000.0, 1.0), band (eq::kBell, 1000.0, 1.0), band (eq::kLowCut, 1000.0, 1.0, 5) };
    bad[0].freq = nan;
    bad[1].q = nan;
    bad[2].freq = std::numeric_limits<float>::infinity();

    for (const auto& s : bad)
        for (float gain : { 6.0f, nan })
        {
            const auto c = eq::design (s, gain, 48000.0);
            for (int i = 0; i < c.count; ++i)
            {
                const auto& x = c.sections[(size_t) i];
                // One sum is enough: a NaN or infinity in any term leaves the total non-finite. An
                // empty cascade also passes, because the loop then has nothing to check.
                EXPECT_TRUE (std::isfinite (x.g + x.k + x.m0 + x.m1 + x.m2 + x.a1 + x.a2 + x.a3 + x.onePoleCoeff));
            }
        }

    // A sample rate of zero cannot give a usable g, so the design answers with an empty cascade.
    EXPECT_EQ (eq::design (band (eq::kBell, 1000.0, 1.0), 6.0f, 0.0).count, 0);
}

TEST (EqDesign, zeroGainBellAndShelvesPassExactly)
{
    for (int type : { eq::kBell, eq::kLowShelf, eq::kHighShelf })
    {
        const auto s = eq::design (band (type, 800.0, 1.3), 0.0f, 44100.0).sections[0];
        // Exact comparison is intended: these are the mix values of a pass-through section, so a
        // band at 0 dB must not alter the signal even by rounding.
        EXPECT_EQ (s.m0, 1.0);
        EXPECT_EQ (s.m1, 0.0);
        EXPECT_EQ (s.m2, 0.0);
    }

    // A bell's k is 1 / (Q * A). At +12 dB A is 10^(12/40), about 1.99526, which gives 0.501187
    // for a Q of 1.
    EXPECT_NEAR (eq::design (band (eq::kBell, 1000.0, 1.0), 12.0f, 48000.0).sections[0].k, 0.501187, 1e-6);
}

TEST (EqDesign, lowCutAt18DbHasAOnePoleThenAnSvf)
{
    const auto c = eq::design (band (eq::kLowCut, 200.0, 0.707, 2), 0.0f, 48000.0);
    ASSERT_EQ (c.count, 2);
    EXPECT_TRUE (c.sections[0].onePole);
    EXPECT_TRUE (c.sections[0].highPass);
    EXPECT_FALSE (c.sections[1].onePole);
    // The second-order part of a third-order Butterworth has a Q of 1, so the band's Q relative to
    // 1/sqrt(2) appears directly, here about 0.99985.
    EXPECT_NEAR (1.0 / c.sections[1].k, 0.707 / 0.70710678, 1e-6);
    EXPECT_EQ (c.sections[1].m0, 1.0);
    EXPECT_EQ (c.sections[1].m2, -1.0);
}

TEST (EqDesign, oddOrderCutsLeadWithAOnePoleThatKeepsItsNeutralFields)
{
    // Only g, highPass and the one-pole coefficient drive a one-pole; the rest of
    // the section stays as a pass-through section has it.
    struct Case
    {
        int type, slope;
        bool highPass;
    };
    const Case cases[] = { { eq::kLowCut, 0, true }, { eq::kLowCut, 2, true },
                           { eq::kHighCut, 0, false }, { eq::kHighCut, 2, false } };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << tc.type << " slope " << tc.slope);
        const auto s = eq::design (band (tc.type, 250.0, 0.707, tc.slope), 0.0f, 48000.0).sections[0];
        const double g = std::tan (kPi * 250.0 / 48000.0);
        EXPECT_TRUE (s.onePole);
        EXPECT_EQ (s.highPass, tc.highPass);
        EXPECT_DOUBLE_EQ (s.g, g);
        EXPECT_DOUBLE_EQ (s.onePoleCoeff, g / (1.0 + g));
        // A one-pole has no resonance, so the band's Q of 0.707 must not leak into k.
        EXPECT_EQ (s.k, 1.0);
        EXPECT_EQ (s.m0, 1.0);
        EXPECT_EQ (s.m1 + s.m2 + s.a1 + s.a2 + s.a3, 0.0);
    }
}

TEST (EqDesign, bandPassIsUnityAtItsCentre)
{
    for (double q : { 0.1, 0.707, 4.32, 30.0 })
    {
        // The 9 dB gain is there to be ignored: the peak must stay at unity for any of these Qs.
        const auto c = eq::design (band (eq::kBandPass, 1234.0, q), 9.0f, 44100.0);
        const auto h = eq::response (c, 1234.0, 44100.0);
        // Real and imaginary parts are checked separately because a magnitude of 1 alone would let
        // a phase shift or a sign flip through.
        EXPECT_NEAR (h.real(), 1.0, 1e-12);
        EXPECT_NEAR (h.imag(), 0.0, 1e-12);
    }
}

//==============================================================================
// The running filter (the per-sample rules) against the response function:
// a sine on an exact FFT bin is projected on sine and cosine after the filter
// has settled, which yields the complex gain, magnitude and phase.
TEST (EqDesign, runningFilterMatchesItsResponseFunction)
{
    struct Case
    {
        int type;
        double freq, q, gainDb;
        int slope;
    };

    const Case cases[] = {
        { eq::kBell, 1000.0, 1.0, 12.0, 1 },     { eq::kBell, 90.0, 6.0, -9.0, 1 },
        { eq::kLowShelf, 150.0, 0.707, 6.0, 1 }, { eq::kHighShelf, 6000.0, 0.5, -10.0, 1 },
        { eq::kNotch, 3000.0, 2.0, 0.0, 1 },     { eq::kBandPass, 500.0, 4.0, 0.0, 1 },
    };

    std::vector<Case> all (std::begin (cases), std::end (cases));
    for (int slope = 0; slope < 6; ++slope)
    {
        all.push_back ({ eq::kLowCut, 120.0, 0.9, 0.0, slope });
        all.push_back ({ eq::kHighCut, 5000.0, 0.6, 0.0, slope });
    }

    // Each test tone completes a whole number of cycles in this window, so the projection has no
    // leakage. Bin 200 at 44.1 kHz is about 1076.66 Hz.
    constexpr int kWindow = 8192;

    for (double fs : { 44100.0, 96000.0 })
        for (const auto& tc : all)
        {
            const auto c = eq::design (band (tc.type, tc.freq, tc.q, tc.slope), (float) tc.gainDb, fs);
            // One second of samples is discarded first, so that the start-up transient has died
            // away before measuring.
            const int settle = (int) fs;

            for (int bin : { 3, 40, 200, 700, 2000 })
            {
                const double f = fs * bin / kWindow;
                const double w = 2.0 * kPi * bin / kWindow;

                double stMono[8] {}, stL[8] {}, stR[8] {};
                std::complex<double> acc;
                bool stereoSame = true;

                for (int n = 0; n < settle + kWindow; ++n)
                {
                    // Wrapping n is seamless because the tone repeats every kWindow samples, and
                    // it keeps the sine's argument small in long runs.
                    const double x = std::sin (w * (n % kWindow));
                    const double y = eq::tick (c, stMono, x);

                    // The right channel carries a different signal, so any state or input shared
                    // between the channels would make the left output differ from the mono run.
                    double l = x, r = -0.5 * x;
                    eq::tickStereo (c, stL, stR, l, r);
                    stereoSame = stereoSame && l == y;

                    // For an output |H| sin (wt + phi) the sine sum gives the real part and the
                    // cosine sum the imaginary part, each multiplied by kWindow / 2. The factor 2
                    // / kWindow below removes that.
                    if (n >= settle)
                        acc += y * std::complex<double> (std::sin (w * (n % kWindow)), std::cos (w * (n % kWindow)));
                }

                const auto measured = acc * (2.0 / kWindow);
                const auto expected = eq::response (c, f, fs);
                SCOPED_TRACE (testing::Message() << "type " << tc.type << " slope " << tc.slope << " fs " << fs << " at " << f);
                // The tolerance is relative where the gain exceeds 1 and absolute below it, so a
                // deep notch or stopband does not demand impossible precision.
                EXPECT_NEAR (std::abs (measured - expected), 0.0, 1e-6 * std::max (1.0, std::abs (expected)));
                EXPECT_TRUE (stereoSame);
            }
        }
}
