/*
 * Third-octave levels are measured on signals whose answer is known in advance, such as pink
 * noise, sines and silence. An accumulator is prepared for a sample rate, fed blocks and then
 * read; its levels have normDb subtracted, the correction that makes pink noise read as through
 * ideal bands. plainPinkNormDb recomputes that correction, and the calibration tests hold the
 * shared tables, and the copies in SpectrumAccumulator and ToneBalance, to it bit for bit, also
 * from several threads. The last tests fix the band grids, the mid-band mean behind shapeOf and
 * the target table.
 */
#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/ToneBalance.h"
#include "tests/support/PinkNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The period of length 2^order, an exact 1/f spectrum.
std::vector<float> pinkNoise (int order, double& powerPerLnF)
{
    return glimtest::pinkNoise (order, 1 << order, 1e-2, powerPerLnF);
}

std::vector<float> sine (double freq, double fs, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) std::sin (2.0 * kPi * freq * i / fs);
    return x;
}
} // namespace

//==============================================================================
TEST (SpectrumAccumulator, pinkNoiseReadsFlatAtTheIdealThirdOctaveLevel)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        double powerPerLnF = 0.0;
        // The longer period at 96 kHz keeps the duration level: 2^21 / 96000 and 2^20 / 48000 are
        // both about 21.8 s, so the lowest bands hold as many spectral lines at either rate.
        const auto pink = pinkNoise (fs > 50000.0 ? 21 : 20, powerPerLnF);

        ms::SpectrumAccumulator acc;
        acc.prepare (fs);
        // The vector is one whole period, so the second pass continues the first without a jump
        // and the filters' start-up weighs less in the mean.
        acc.accumulate (pink.data(), (int) pink.size());
        acc.accumulate (pink.data(), (int) pink.size());

        // What an ideal third-octave band collects from this noise.
        const double ideal = 10.0 * std::log10 (powerPerLnF * std::log (std::pow (2.0, 1.0 / 3.0)));

        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            const double fc = ms::thirdOctaveCentre (i);
            // At 44.1 kHz the limit is 19845 Hz, which leaves out band 30 at 20158.7 Hz; at 48 kHz
            // it is 21600 Hz and the band is checked.
            if (fc >= 0.45 * fs)
                continue;

            EXPECT_NEAR (acc.levelDb (i), ideal, 0.05) << "band " << i << " (" << fc << " Hz) at " << fs;
        }
    }
}

TEST (SpectrumAccumulator, aSineLandsInItsOwnBand)
{
    for (double fs : { 44100.0, 96000.0 })
        for (int band : { 1, 9, 17, 24, 29 })
        {
            ms::SpectrumAccumulator acc;
            acc.prepare (fs);
            const auto x = sine (ms::thirdOctaveCentre (band), fs, (int) fs * 2);
            acc.accumulate (x.data(), (int) x.size());

            float levels[ms::kThirdOctaveBands];
            acc.levelsDb (levels);

            const auto loudest = std::max_element (levels, levels + ms::kThirdOctaveBands) - levels;
            EXPECT_EQ (loudest, band) << "at " << fs;
            // Both neighbours are read, so the list of bands must not contain 0. For band 29 at
            // 44.1 kHz the upper neighbour is above the band limit and reads the floor of -140 dB.
            EXPECT_LT (levels[band - 1], levels[band] - 6.0f);
            EXPECT_LT (levels[band + 1], levels[band] - 6.0f);
        }

    // Amplitude 1 at 1 kHz: mean power 0.5 through a unity-gain band-pass.
    ms::SpectrumAccumulator acc;
    acc.prepare (48000.0);
    const auto x = sine (1000.0, 48000.0, 96000);
    acc.accumulate (x.data(), (int) x.size());
    // 10·log10(0.5) is -3.01 dB; the correction is subtracted here because levelDb already
    // contains it.
    EXPECT_NEAR (acc.levelDb (17), 10.0 * std::log10 (0.5) - acc.normDb[17], 0.05);
}

TEST (SpectrumAccumulator, stereoFeedMeasuresTheMonoSum)
{
    const auto l = sine (500.0, 48000.0, 9000);
    std::vector<float> r (l.size(), 0.0f), mono (l.size());
    for (size_t i = 0; i < l.size(); ++i)
        mono[i] = 0.5f * l[i];

    ms::SpectrumAccumulator a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    // The stereo feed must measure (l + r) / 2: with r silent that is half of l, while a plain sum
    // would read 6.02 dB higher. The count is in frames, so 9000 pairs add 9000, not 18000.
    a.accumulate (l.data(), r.data(), (int) l.size());
    b.accumulate (mono.data(), (int) mono.size());

    EXPECT_EQ (a.sampleCount, 9000);
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        EXPECT_NEAR (a.levelDb (i), b.levelDb (i), 1e-4);
}

TEST (SpectrumAccumulator, readsSilenceWithoutSamplesAndAboveItsBandLimit)
{
    ms::SpectrumAccumulator acc;
    acc.prepare (44100.0);
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        EXPECT_EQ (acc.levelDb (i), -140.0f);

    // Band 30 (20.2 kHz) lies above 0.45·44100 but is measured at 48 kHz.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise (20000);
    for (auto& v : noise)
        v = u (rng);

    acc.accumulate (noise.data(), (int) noise.size());
    EXPECT_EQ (acc.levelDb (30), -140.0f);
    EXPECT_GT (acc.levelDb (29), -60.0f);

    acc.prepare (48000.0);
    acc.accumulate (noise.data(), (int) noise.size());
    EXPECT_GT (acc.levelDb (30), -60.0f);

    // Clearing starts a new measurement and keeps the filters.
    const auto designed = acc.bands[12].g;
    acc.clear();
    EXPECT_EQ (acc.sampleCount, 0);
    EXPECT_EQ (acc.levelDb (12), -140.0f);
    EXPECT_EQ (acc.bands[12].g, designed);
    EXPECT_EQ (acc.state[12][0], 0.0);
}

TEST (SpectrumAccumulator, bandFiltersSitAtTheirCentresWithQ432)
{
    const double fs = 44100.0;
    for (int i : { 0, 17, 29, 30 })
    {
        // Of these bands the limit moves just band 30, from 20158.7 to 19845 Hz. The tangent
        // prewarps the frequency so that the digital peak lands exactly there.
        const double f = std::min (ms::thirdOctaveCentre (i), 0.45 * fs);
        const auto s = ms::thirdOctaveSection (i, fs);
        EXPECT_NEAR (s.g, std::tan (kPi * f / fs), 1e-12);
        EXPECT_NEAR (1.0 / s.k, 4.32, 1e-12);
        EXPECT_NEAR (std::abs (eq::response (s, f, fs)), 1.0, 1e-12);
    }
}

namespace
{
// The calibration integral evaluated plainly, frequency by frequency, as the filters' own
// response gives it: the shared tables must hold exactly these numbers.
float plainPinkNormDb (const eq::Section& s, double fs, double lower, double upper)
{
    // Midpoint rule over ln f from 5 Hz to just below half the rate. Pink noise has equal power
    // per unit of ln f, so summing the squared magnitude times the step gives the power the filter
    // passes. The order of the operations matters, since the results are compared for exact
    // equality.
    const double top = 0.4999 * fs;
    const double step = std::log (top / 5.0) / 4000;
    double power = 0.0;
    for (int n = 0; n < 4000; ++n)
        power += std::norm (eq::response (s, std::min (5.0 * std::exp ((n + 0.5) * step), top), fs)) * step;
    // Only the part of the ideal band below top counts. At a rate of 8 kHz top is 3999.2 Hz: the 4
    // kHz octave, 2828 to 5657 Hz, is cut there, and the 8 kHz octave lies wholly above, so 1e-9
    // replaces its width and keeps the division defined.
    const double width = std::min (top, upper) > lower ? std::log (std::min (top, upper) / lower) : 1e-9;
    return (float) (10.0 * std::log10 (std::max (power, 1e-12) / width));
}
} // namespace

TEST (BandCalibration, sharedTablesEqualThePlainIntegralBitForBit)
{
    for (double fs : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto table = ms::bandCalibration (fs);
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            // The band edges lie 2^(-1/6) and 2^(1/6) around the limited centre, so at a rate of 8
            // kHz the bands centred above 3600 Hz share one range. The octaves further down keep
            // their nominal centres.
            const double f = std::max (5.0, std::min (ms::thirdOctaveCentre (i), 0.45 * fs));
            EXPECT_EQ (table.thirdsDb[(size_t) i],
                       plainPinkNormDb (ms::thirdOctaveSection (i, fs), fs, f * 0.8908987181403393, f * 1.122462048309373))
                << "band " << i << " at " << fs;
        }
        for (int k = 0; k < ms::kOctaveBands; ++k)
        {
            const double c = ms::kOctaveCentres[k];
            EXPECT_EQ (table.octavesDb[(size_t) k],
                       plainPinkNormDb (ms::octaveDetectorSection (k, fs), fs, c * 0.7071067811865476, c * 1.4142135623730951))
                << "octave " << k << " at " << fs;
        }

        // Every accumulator prepared at the rate carries the table, also after other rates
        // pushed it out of the shared store and it was computed again.
        for (double other = 1000.0; other < 1010.0; other += 1.0)
            ms::bandCalibration (other);
        ms::SpectrumAccumulator acc;
        acc.prepare (fs);
        ms::ToneBalance balance;
        balance.prepare (fs);
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
            EXPECT_EQ (acc.normDb[(size_t) i], table.thirdsDb[(size_t) i]);
        for (int k = 0; k < ms::kOctaveBands; ++k)
            EXPECT_EQ (balance.normDb[k], table.octavesDb[(size_t) k]);
    }
}

TEST (BandCalibration, instancesPreparingAtOnceOnManyThreadsAllGetTheSameTables)
{
    // Rates no other test uses, so that the threads meet while the tables are being computed.
    const double rates[] = { 47999.5, 88200.25 };
    // One slot per thread, sized before the first thread starts: the vector never reallocates and
    // no two threads write the same element, so the results need no lock.
    std::vector<ms::BandCalibration> got (8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back ([&, t] {
            auto acc = std::make_unique<ms::SpectrumAccumulator>();
            auto balance = std::make_unique<ms::ToneBalance>();
            const double fs = rates[t % 2];
            acc->prepare (fs);
            balance->prepare (fs);
            std::copy (acc->normDb.begin(), acc->normDb.end(), got[t].thirdsDb.begin());
            std::copy (balance->normDb, balance->normDb + ms::kOctaveBands, got[t].octavesDb.begin());
        });
    for (auto& thread : threads)
        thread.join();

    for (size_t t = 0; t < got.size(); ++t)
    {
        const double fs = rates[t % 2];
        const auto& s = ms::thirdOctaveSection (17, fs);
        EXPECT_EQ (got[t].thirdsDb[17], plainPinkNormDb (s, fs, 1000.0 * 0.8908987181403393, 1000.0 * 1.122462048309373));
        // Slots 0 and 1 are the references for their rates, so t = 5 is compared with got[1]. Band
        // 17 alone is integrated again; the other bands are checked for agreement between threads.
        EXPECT_EQ (got[t].thirdsDb, got[t % 2].thirdsDb);
        EXPECT_EQ (got[t].octavesDb, got[t % 2].octavesDb);
    }
}

//==============================================================================
TEST (ToneGrids, thirdOctaveCentresAndMidRange)
{
    EXPECT_NEAR (ms::thirdOctaveCentre (0), 19.686, 1e-3);
    EXPECT_DOUBLE_EQ (ms::thirdOctaveCentre (17), 1000.0);
    EXPECT_NEAR (ms::thirdOctaveCentre (30), 20158.7, 0.1);

    const int midCentres[] = { 250, 315, 397, 500, 630, 794, 1000, 1260, 1587, 2000, 2520, 3175, 4000 };
    // Fatal on failure, because the loop below uses this range to index midCentres, which has 13
    // entries.
    ASSERT_EQ (ms::kMidLastBand - ms::kMidFirstBand + 1, 13);
    for (int i = ms::kMidFirstBand; i <= ms::kMidLastBand; ++i)
        EXPECT_EQ ((int) std::lround (ms::thirdOctaveCentre (i)), midCentres[i - ms::kMidFirstBand]);

    EXPECT_LT (ms::thirdOctaveCentre (ms::kMidFirstBand - 1), 200.0);
    EXPECT_GT (ms::thirdOctaveCentre (ms::kMidLastBand + 1), 5000.0);
}

TEST (ToneGrids, shapeSubtractsTheMeanOfTheAudibleMidBands)
{
    // Band i reads i dB: the mid bands 11..23 average 17.
    std::array<float, ms::kThirdOctaveBands> ramp {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        ramp[(size_t) i] = (float) i;

    const auto shaped = ms::shapeOf (ramp);
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        EXPECT_FLOAT_EQ (shaped[(size_t) i], (float) (i - 17));

    // Mid bands at or below −130 dB do not count.
    auto gapped = ramp;
    gapped[11] = -135.0f;
    gapped[12] = -130.0f;
    // The 13 mid bands sum to 221; without bands 11 and 12 that leaves 198 over 11 bands, which is
    // 18. Band 12 shows that the limit itself is excluded.
    EXPECT_FLOAT_EQ (ms::midMeanDb (gapped.data()), 18.0f);

    // With no audible mid band the mean is 0 and the shape is the spectrum.
    std::array<float, ms::kThirdOctaveBands> silent {};
    silent.fill (-140.0f);
    silent[3] = -20.0f;
    EXPECT_EQ (ms::shapeOf (silent), silent);

    // In place works too.
    ms::shapeOf (ramp.data(), ramp.data());
    // Source and destination are the same array, so the mean has to be complete before the first
    // mid band is overwritten.
    EXPECT_EQ (ramp, shaped);
}

TEST (ToneGrids, octaveCentresAndTonePresets)
{
    const double centres[] = { 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    for (int i = 0; i < ms::kOctaveBands; ++i)
        EXPECT_EQ (ms::kOctaveCentres[i], centres[i]);

    const float expected[ms::kToneTargets][ms::kOctaveBands] = {
        { 2, 4, 3, 1, 0, 0, -1, -2.5f, -4, -8 },     { 3, 5, 4, 2, 0, -0.5f, -2, -3.5f, -5.5f, -10 },
        { 1, 3, 2, 0, 0, 0.5f, 0.5f, -1, -2, -6 },   { 4, 7, 4, 1, -1, -1, -1, -1.5f, -2.5f, -6 },
        { 5, 8, 5, 1, -1, -1, -1.5f, -2, -3.5f, -8 }, { 0, 3, 3, 1.5f, 0, 0.5f, 0, -1.5f, -3, -8 },
        { -1, 1, 2, 1.5f, 0, -0.5f, -1.5f, -3, -5, -10 },
    };

    // The values are multiples of 0.5, which float holds exactly, so plain equality is enough.
    for (int r = 0; r < ms::kToneTargets; ++r)
        for (int k = 0; k < ms::kOctaveBands; ++k)
            EXPECT_EQ (ms::kTargets[r][k], expected[r][k]) << "row " << r << " octave " << k;
}
