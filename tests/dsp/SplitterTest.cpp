/*
 * The running splitter is fed impulses, noise and sines, and its bands are compared with the
 * closed-form response of a Linkwitz-Riley crossover. Each test prepares a Splitter, calls set
 * with a band count and three crossovers, then looks at its fields, its output or both. Order
 * matters: the first set after prepare jumps to the requested frequencies and later ones glide, so
 * the response tests use a fresh splitter with a single set. The last test checks that bands taken
 * out of use do not keep their filter memory.
 */
#include "processor/dsp/Splitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Crossovers
{
    float f[3];
};

// Impulse responses of every band (and of their sum) from the running splitter.
struct BandResponses
{
    std::vector<std::vector<double>> bands;
    std::vector<double> sum;
};

// Channel 0 gets one unit impulse and then zeros, and the outputs are stored as
// bands[band][sample]. The count must be 1 to 4, since out has room for four.
BandResponses impulseResponses (int bands, const Crossovers& x, double fs, int length)
{
    ms::Splitter s;
    s.prepare (fs);
    s.set (bands, x.f);

    BandResponses r;
    r.bands.assign ((size_t) bands, std::vector<double> ((size_t) length));
    r.sum.assign ((size_t) length, 0.0);

    for (int n = 0; n < length; ++n)
    {
        double out[4] {};
        s.split (0, n == 0 ? 1.0 : 0.0, out);

        for (int b = 0; b < bands; ++b)
        {
            r.bands[(size_t) b][(size_t) n] = out[b];
            r.sum[(size_t) n] += out[b];
        }
    }

    return r;
}

// Sums h[n]·e^(-jωn) for a single frequency, so the response can be read exactly at a crossover
// and not just at the bins of a transform. An all-zero h yields minus infinity.
double dtftDb (const std::vector<double>& h, double f, double fs)
{
    // Rotating phasor; renormalised now and then so its length stays 1.
    const std::complex<double> step = std::polar (1.0, -2.0 * kPi * f / fs);
    std::complex<double> z (1.0, 0.0), acc;

    for (size_t n = 0; n < h.size(); ++n)
    {
        acc += h[n] * z;
        z *= step;
        if ((n & 1023) == 1023)
            z /= std::abs (z);
    }

    return 20.0 * std::log10 (std::abs (acc));
}

// Linkwitz-Riley reference: the square of a Butterworth second-order
// magnitude under the same prewarping. The all-passes add nothing.
double lr4LowDb (double f, double fc, double fs)
{
    // The tangents mirror the frequency warping of the digital filters. At f = fc, w is 1 and the
    // gain 1 / (1 + 1), which is -6.02 dB. f must stay below fs / 2, where the tangent has its
    // pole.
    const double w = std::tan (kPi * f / fs) / std::tan (kPi * fc / fs);
    return -20.0 * std::log10 (1.0 + std::pow (w, 4.0));
}

double lr4HighDb (double f, double fc, double fs)
{
    const double w = std::tan (kPi * f / fs) / std::tan (kPi * fc / fs);
    const double p = std::pow (w, 4.0);
    return 20.0 * std::log10 (p / (1.0 + p));
}

// Band b of n carries the high-passes of the crossovers below it and the
// low-pass of its own crossover.
double expectedBandDb (int b, int n, const Crossovers& x, double f, double fs)
{
    double db = 0.0;
    // Band 2 of 4 sums the high-passes of crossovers 0 and 1 and then the low-pass of crossover 2;
    // band 3 is the top band and gets no low-pass.
    for (int i = 0; i < b; ++i)
        db += lr4HighDb (f, x.f[i], fs);
    if (b < n - 1)
        db += lr4LowDb (f, x.f[b], fs);
    return db;
}

std::vector<double> testFrequencies()
{
    std::vector<double> f;
    for (int i = 0; i <= 60; ++i)
        f.push_back (20.0 * std::pow (1000.0, i / 60.0));
    return f;
}
} // namespace

//==============================================================================
TEST (Splitter, bandsSumToAFlatMagnitudeAndEachHasItsLinkwitzRileySlope)
{
    const Crossovers sets[] = { { { 120.0f, 1000.0f, 6000.0f } },
                                { { 20.0f, 40.0f, 80.0f } },
                                { { 300.0f, 5000.0f, 16000.0f } } };

    for (double fs : { 44100.0, 96000.0 })
        for (const auto& x : sets)
            for (int bands = 1; bands <= 4; ++bands)
            {
                // The response is cut off after 1.5 s, which has to outlast the ringing of the
                // slowest filter: at a 20 Hz crossover that is 30 periods.
                const auto r = impulseResponses (bands, x, fs, (int) (1.5 * fs));
                SCOPED_TRACE (testing::Message() << bands << " bands at " << x.f[0] << "/" << x.f[1] << "/" << x.f[2]
                                                 << " Hz, fs " << fs);

                for (double f : testFrequencies())
                {
                    EXPECT_NEAR (dtftDb (r.sum, f, fs), 0.0, 0.01) << "sum at " << f;

                    for (int b = 0; b < bands; ++b)
                    {
                        const double expected = expectedBandDb (b, bands, x, f, fs);
                        // At -60 dB a deviation of 0.01 dB is only about 1e-6 in amplitude, so
                        // deeper values are not compared.
                        if (expected > -60.0)
                            EXPECT_NEAR (dtftDb (r.bands[(size_t) b], f, fs), expected, 0.01)
                                << "band " << b << " at " << f;
                    }
                }

                // Each band at its own crossovers, where LR4 reads −6 dB.
                for (int i = 0; i < bands - 1; ++i)
                {
                    // A close neighbour pulls the level below -6 dB: with 20, 40 and 80 Hz and
                    // three bands or more, band 1 at 20 Hz gets about -6.02 dB from its high-pass
                    // and -0.53 dB from its low-pass. expectedBandDb includes both.
                    EXPECT_NEAR (dtftDb (r.bands[(size_t) i], x.f[i], fs), expectedBandDb (i, bands, x, x.f[i], fs), 0.01);
                    EXPECT_NEAR (dtftDb (r.bands[(size_t) i + 1], x.f[i], fs),
                                 expectedBandDb (i + 1, bands, x, x.f[i], fs), 0.01);
                }
            }

    EXPECT_NEAR (lr4LowDb (1000.0, 1000.0, 48000.0), -6.0206, 1e-4);
    EXPECT_NEAR (lr4HighDb (1000.0, 1000.0, 48000.0), -6.0206, 1e-4);
}

TEST (Splitter, oneBandPassesTheInputExactly)
{
    ms::Splitter s;
    s.prepare (44100.0);
    const float f[3] = { 200.0f, 2000.0f, 8000.0f };
    s.set (1, f);

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> u (-1.0, 1.0);

    for (int n = 0; n < 1000; ++n)
    {
        const double x = u (rng);
        double out[4] {};
        s.split (n & 1, x, out);
        // Exact equality: with one band no filter may alter the sample, not even by rounding.
        ASSERT_EQ (out[0], x);
    }
}

TEST (Splitter, stereoSplitEqualsTwoSingleChannelSplits)
{
    const float f[3] = { 150.0f, 1500.0f, 9000.0f };
    ms::Splitter a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> u (-1.0, 1.0);

    for (int n = 0; n < 4000; ++n)
    {
        // The band count and crossovers move during the run, as in a module.
        if (n % 512 == 0)
        {
            // n / 512 runs from 0 to 7, so the count goes 1, 2, 3, 4 twice and the first crossover
            // climbs from 150 to 255 Hz. Both splitters get the same calls at the same sample, so
            // their glides stay equal.
            const int bands = 1 + (n / 512) % 4;
            const float g[3] = { f[0] * (1.0f + 0.1f * (float) (n / 512)), f[1], f[2] };
            a.set (bands, g);
            b.set (bands, g);
        }

        const double l = u (rng), r = u (rng);
        // Cleared for each sample, so bands beyond the current count compare as equal zeros even
        // where nothing is written to them.
        double al[4] {}, ar[4] {}, bl[4] {}, br[4] {};
        a.split (0, l, al);
        a.split (1, r, ar);
        b.splitStereo (l, r, bl, br);

        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ (al[k], bl[k]);
            ASSERT_EQ (ar[k], br[k]);
        }
    }
}

TEST (Splitter, setLimitsBandsAndCrossovers)
{
    struct Case
    {
        int bands;
        float in[3];
        double fs;
        int expectBands;
        double expect[3];
    };

    // Counts outside the range land on 1 or 4. Each crossover is kept at least 1.12 times the one
    // below it, so 100, 100, 100 becomes 100, 112, 125.44. That spacing may push past the upper
    // limit of 0.45·fs: 19845 is followed by 22226.4 and 24893.6.
    const Case cases[] = {
        { 0, { 100.0f, 1000.0f, 5000.0f }, 44100.0, 1, { 100.0, 1000.0, 5000.0 } },
        { -3, { 100.0f, 1000.0f, 5000.0f }, 44100.0, 1, { 100.0, 1000.0, 5000.0 } },
        { 7, { 100.0f, 1000.0f, 5000.0f }, 44100.0, 4, { 100.0, 1000.0, 5000.0 } },
        { 3, { 100.0f, 100.0f, 100.0f }, 44100.0, 3, { 100.0, 112.0, 125.44 } },
        { 2, { 30000.0f, 30000.0f, 30000.0f }, 44100.0, 2, { 19845.0, 19845.0 * 1.12, 19845.0 * 1.12 * 1.12 } },
        { 4, { 5.0f, 1000.0f, 5000.0f }, 48000.0, 4, { 20.0, 1000.0, 5000.0 } },
    };

    for (const auto& c : cases)
    {
        ms::Splitter s;
        s.prepare (c.fs);
        s.set (c.bands, c.in);
        EXPECT_EQ (s.getBands(), c.expectBands);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (s.targetFreqs[i], c.expect[i], 1e-3 * c.expect[i]);
            EXPECT_EQ (s.currentFreqs[i], s.targetFreqs[i]); // the first set jumps

            // Filters are designed at most at 0.49·fs.
            const double designed = std::min ((double) s.currentFreqs[i], 0.49 * c.fs);
            // The stored frequency may exceed fs / 2, where the tangent turns negative; at 44.1
            // kHz the design stops at 21609 Hz.
            EXPECT_NEAR (s.lowPass[i].g, std::tan (kPi * designed / c.fs), 1e-9);
        }
    }
}

TEST (Splitter, aNaNRequestKeepsTheLastCrossover)
{
    ms::Splitter s;
    s.prepare (48000.0);
    const float good[3] = { 200.0f, 2000.0f, 8000.0f };
    const float bad[3] = { std::numeric_limits<float>::quiet_NaN(), 2000.0f, std::numeric_limits<float>::infinity() };
    s.set (4, good);
    s.set (4, bad);

    EXPECT_EQ (s.currentFreqs[0], 200.0f);
    // The target is checked, not the current value, which is still gliding up from 8000 Hz after a
    // single further set.
    EXPECT_GT (s.targetFreqs[2], 0.45f * 48000.0f - 1.0f); // infinity is simply the top

    double out[4] {};
    s.split (0, 1.0, out);
    for (double v : out)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (Splitter, laterSetsGlideAQuarterOfTheWayInLogFrequency)
{
    ms::Splitter s;
    s.prepare (48000.0);
    const float from[3] = { 1000.0f, 4000.0f, 10000.0f };
    const float to[3] = { 2000.0f, 4000.0f, 10000.0f };

    s.set (2, from);
    s.set (2, to);
    // A quarter of the octave from 1000 to 2000 Hz: 1000·2^(1/4) = 1189.207.
    EXPECT_NEAR (s.currentFreqs[0], 1189.207, 0.01);
    EXPECT_NEAR (s.lowPass[0].g, std::tan (kPi * 1189.207 / 48000.0), 1e-6);

    // Each call leaves three quarters of the remaining distance, so after 61 glides about 2e-8 of
    // the octave is left.
    for (int i = 0; i < 60; ++i)
        s.set (2, to);
    EXPECT_NEAR (s.currentFreqs[0], 2000.0, 0.01);

    // After a new preparation the next set jumps again.
    s.prepare (48000.0);
    s.set (2, from);
    EXPECT_EQ (s.currentFreqs[0], 1000.0f);
}

TEST (Splitter, twoBandsAtTheCrossoverKeepTheSinesAmplitude)
{
    constexpr double fs = 44100.0;
    ms::Splitter s;
    s.prepare (fs);
    const float f[3] = { 1000.0f, 4000.0f, 10000.0f };
    s.set (2, f);

    double peakSum = 0.0, peakLow = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        double out[4] {};
        s.split (0, std::sin (2.0 * kPi * 1000.0 * n / fs), out);
        // The peaks are taken from the settled filters only. At the crossover each band carries
        // half the amplitude, and the two are in phase, hence 0.5 for one band and 1 for the sum.
        if (n > 10000)
        {
            peakSum = std::max (peakSum, std::abs (out[0] + out[1]));
            peakLow = std::max (peakLow, std::abs (out[0]));
        }
    }

    EXPECT_NEAR (peakSum, 1.0, 1e-3);
    EXPECT_NEAR (peakLow, 0.5, 1e-3);
}

TEST (Splitter, bandsThatComeBackIntoUseDoNotReplayOldSound)
{
    // Loud noise through four bands, then one band for a while, then four again on silence:
    // the returning crossovers must be silent, not ring out what they held before.
    ms::Splitter s;
    s.prepare (48000.0);
    const float x[3] = { 120.0f, 1200.0f, 6000.0f };
    std::mt19937 random (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);

    double out[4] {};
    s.set (4, x);
    for (int n = 0; n < 4800; ++n)
        s.split (0, noise (random), out);

    s.set (1, x);
    // These 10 ms are too short for the 120 Hz filters to fade to exact zero on their own, so the
    // final check holds only if their memory is dropped.
    for (int n = 0; n < 480; ++n)
        s.split (0, 0.0, out);

    s.set (4, x);
    double loudest = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        s.split (0, 0.0, out);
        for (double v : out)
            loudest = std::max (loudest, std::abs (v));
    }
    EXPECT_EQ (loudest, 0.0);
}
