// The Match-EQ correction: flat where the shapes agree, close to the smoothed difference of
// the shapes where they do not, limited, and silent where the audio thread plays no bell.
#include "processor/dsp/MatchDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using ms::ThirdOctaveArray;

// Evaluates f once per band index to build a spectrum in dB. kSong lives at namespace scope, so
// the lambdas in the tests can read it with an empty capture list.
ThirdOctaveArray levels (const std::function<float (int)>& f)
{
    ThirdOctaveArray a {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        a[(size_t) i] = f (i);
    return a;
}

// A plausible song: falling towards the highs, measured in every band.
const ThirdOctaveArray kSong = levels ([] (int i) { return -20.0f - 0.5f * (float) i; });

// The smoothed, limited difference of the shapes, straight from its definition.
float wantFor (int b, const ThirdOctaveArray& ref, const ThirdOctaveArray& src, float amount, float smooth, double fs)
{
    // shapeOf takes the overall level out, so a reference that is merely louder differs from the
    // source by nothing.
    const auto r = ms::shapeOf (ref), s = ms::shapeOf (src);
    // A band counts only if both spectra were measured there and its centre lies from 25 Hz up to,
    // but not including, 0.45 times the rate.
    const auto active = [&] (int i) {
        const double fc = ms::thirdOctaveCentre (i);
        return ref[(size_t) i] > -100.0f && src[(size_t) i] > -100.0f && fc >= 25.0 && fc < 0.45 * fs;
    };
    if (! active (b))
        return 0.0f;
    // The width of the Gaussian in bands: 0.4 at smooth 0, 1.7 at 50 and 3.0 at 100.
    const double sigma = 0.4 + 2.6 * smooth / 100.0;
    double num = 0.0, den = 0.0;
    // Inactive bands are left out of both sums, so the average is renormalised at the edges
    // instead of being pulled towards 0. Since b itself is active and weighs 1, den cannot be 0.
    for (int a = 0; a < ms::kThirdOctaveBands; ++a)
        if (active (a))
        {
            // At smooth 0 a direct neighbour weighs exp(-3.125), about 0.044. With 6 dB in bands
            // 3..5, band 3 gets (6 + 0.044 * 6) / (1 + 2 * 0.044), about 5.76 dB.
            const double w = std::exp (-0.5 * (b - a) * (b - a) / (sigma * sigma));
            num += w * (r[(size_t) a] - s[(size_t) a]);
            den += w;
        }
    // The limit comes after amount and smoothing, so a large difference scaled down below 12 dB is
    // not cut.
    return std::clamp ((float) (amount / 100.0 * num / den), -12.0f, 12.0f);
}
} // namespace

TEST (MatchDesign, flatWhereverTheShapesAgreeOrNothingIsAsked)
{
    // -140 dB lies below the -100 dB threshold, so no band counts as measured.
    const auto silent = levels ([] (int) { return -140.0f; });
    struct Case { const char* what; ThirdOctaveArray ref, src; float amount, smooth; };
    const Case cases[] = {
        { "identical spectra", kSong, kSong, 100.0f, 50.0f },
        { "amount 0", levels ([] (int i) { return -20.0f + (i % 5); }), kSong, 0.0f, 50.0f },
        { "reference 6 dB louder, same shape", levels ([] (int i) { return -14.0f - 0.5f * (float) i; }), kSong, 100.0f, 0.0f },
        { "nothing measured in the reference", silent, kSong, 100.0f, 50.0f },
        { "nothing learned of the source", kSong, silent, 100.0f, 50.0f },
    };
    // The comparison with an all-zero array is exact: even a tiny leftover gain in one band fails.
    for (const auto& c : cases)
        for (const double fs : { 44100.0, 48000.0, 96000.0 })
            EXPECT_EQ (ms::designMatchCorrection (c.ref, c.src, c.amount, c.smooth, fs), ThirdOctaveArray {}) << c.what << " at " << fs;
}

TEST (MatchDesign, theBellsAddUpToTheSmoothedDifferenceOfTheShapes)
{
    struct Case { const char* what; ThirdOctaveArray ref; float amount, smooth; double fs; float toleranceDb; };
    // The wanted corrections stay inside the 12 dB limit, so these cases test the fit and not the
    // clamp. The case with 6 dB steps between adjacent bands has twice the tolerance of the
    // gradual ones.
    const Case cases[] = {
        { "6 dB more in bands 3..5, sharp", levels ([] (int i) { return kSong[(size_t) i] + (i >= 3 && i <= 5 ? 6.0f : 0.0f); }), 100.0f, 0.0f, 48000.0, 0.6f },
        { "a tilt towards the highs", levels ([] (int i) { return kSong[(size_t) i] + 0.4f * (float) (i - 17); }), 100.0f, 50.0f, 44100.0, 0.3f },
        { "a tilt at half amount", levels ([] (int i) { return kSong[(size_t) i] + 0.4f * (float) (i - 17); }), 50.0f, 100.0f, 48000.0, 0.3f },
        { "a bass bump, smooth", levels ([] (int i) { return kSong[(size_t) i] + 5.0f * std::exp (-0.5f * (float) ((i - 6) * (i - 6)) / 4.0f); }), 100.0f, 100.0f, 96000.0, 0.3f },
    };
    for (const auto& c : cases)
    {
        const auto gains = ms::designMatchCorrection (c.ref, kSong, c.amount, c.smooth, c.fs);
        // Neighbouring bells overlap, so a single gain is not the correction heard in its band.
        // The summed response is what must match wantFor.
        const auto model = ms::matchModelResponseDb (gains, c.fs);
        for (int i = 2; i < ms::kThirdOctaveBands; ++i)
            if (ms::thirdOctaveCentre (i) < 0.45 * c.fs)
                EXPECT_NEAR (model[(size_t) i], wantFor (i, c.ref, kSong, c.amount, c.smooth, c.fs), c.toleranceDb)
                    << c.what << ", band " << i;
    }

    // The sharp case's wants, by hand: +6 in band 4, a little less at its neighbours.
    EXPECT_NEAR (wantFor (3, cases[0].ref, kSong, 100.0f, 0.0f, 48000.0), 5.76f, 0.01f);
    // Both direct neighbours of band 4 are raised as well, and bands 2 and 6 weigh only about
    // 0.000004, so the average stays at 6.
    EXPECT_NEAR (wantFor (4, cases[0].ref, kSong, 100.0f, 0.0f, 48000.0), 6.0f, 0.01f);
}

TEST (MatchDesign, wantsAndGainsAreLimited)
{
    // A lone 30 dB peak at smooth 0 still averages to about 27.6 dB, well past the limit of 12.
    const auto ref = levels ([] (int i) { return kSong[(size_t) i] + (i == 8 ? 30.0f : 0.0f); });
    const auto gains = ms::designMatchCorrection (ref, kSong, 100.0f, 0.0f, 48000.0);
    EXPECT_NEAR (ms::matchModelResponseDb (gains, 48000.0)[8], 12.0f, 0.6f);
    // The bells have a wider limit than the response, 18 dB against 12, as one bell may have to
    // exceed the sum it helps to form.
    for (const float g : gains)
        EXPECT_LE (std::abs (g), 18.0f);

    const auto cut = levels ([] (int i) { return kSong[(size_t) i] - (i == 8 ? 30.0f : 0.0f); });
    EXPECT_NEAR (ms::matchModelResponseDb (ms::designMatchCorrection (cut, kSong, 100.0f, 0.0f, 48000.0), 48000.0)[8], -12.0f, 0.6f);
}

TEST (MatchDesign, bandsAtOrAbove045TimesTheRateGetNoCorrection)
{
    // More highs in the reference, right up to the top band.
    const auto ref = levels ([] (int i) { return kSong[(size_t) i] + (i >= 24 ? 6.0f : 0.0f); });
    struct Case { double fs; int firstSilentBand; };
    // The limits are 9922.5, 19845 and 21600 Hz. The first two fall just short of the 10 and 20
    // kHz bands, 27 and 30; the third lies above the 20 kHz band, so index 31 means that band 30
    // still plays.
    const Case cases[] = { { 22050.0, 27 }, { 44100.0, 30 }, { 48000.0, 31 } };
    for (const auto& c : cases)
    {
        const auto gains = ms::designMatchCorrection (ref, kSong, 100.0f, 30.0f, c.fs);
        for (int i = 24; i < ms::kThirdOctaveBands; ++i)
        {
            // Silent bands must be exactly 0, not just small.
            if (i >= c.firstSilentBand)
                EXPECT_EQ (gains[(size_t) i], 0.0f) << "band " << i << " at " << c.fs;
            else
                EXPECT_GT (gains[(size_t) i], 1.0f) << "band " << i << " at " << c.fs;
        }
        // What is played below the limit still adds up to what is wanted there.
        const auto model = ms::matchModelResponseDb (gains, c.fs);
        // The highest band still played, 26, 29 or 30, has no active bell above it to add to its
        // response.
        const int top = c.firstSilentBand - 1;
        EXPECT_NEAR (model[(size_t) top], wantFor (top, ref, kSong, 100.0f, 30.0f, c.fs), 0.5f) << c.fs;
    }
}
