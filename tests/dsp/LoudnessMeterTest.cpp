// Loudness and true-peak readings against the EBU Tech 3341 / 3342 cases that can be
// made from sines, plus the meter's own rules (gates, windows, reset, bad input).
#include "processor/dsp/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Segment
{
    double dbfs;      // peak level of the sine on each channel
    double seconds;
};

// A 1 kHz sine, the same on both channels, whose level steps from segment to segment
// with a continuous phase. dbfs below -200 means digital silence.
std::vector<float> toneSequence (double fs, const std::vector<Segment>& segments)
{
    std::vector<float> out;
    double phase = 0.0;
    for (const auto& s : segments)
    {
        // Lengths are rounded to whole samples, in the same way as samplesOf, so positions
        // computed by a test match the generated signal.
        const auto n = static_cast<size_t> (std::llround (s.seconds * fs));
        // -23 dBFS becomes an amplitude of about 0.0708. Silence is written as exact zeros rather
        // than as a very small sine.
        const double amp = s.dbfs < -200.0 ? 0.0 : std::pow (10.0, s.dbfs / 20.0);
        for (size_t i = 0; i < n; ++i)
        {
            out.push_back (static_cast<float> (amp * std::sin (phase)));
            // The phase carries on across segment borders and through silence, so a level step
            // does not bring a phase jump, which would add a click to the measured energy.
            phase += 2.0 * kPi * 1000.0 / fs;
        }
    }
    return out;
}

// Feeds the half-open range from..to, with a shorter last block where needed. block must be above
// zero or the loop would not advance. Both channels get the same data: a sine has a mean power 3
// dB below its peak level and the two channels add 3 dB back, so a 1 kHz tone at -23 dBFS should
// read -23 LUFS.
void feed (ms::LoudnessMeter& m, const std::vector<float>& x, size_t from, size_t to, size_t block = 512)
{
    for (size_t i = from; i < to; i += block)
    {
        const size_t n = std::min (block, to - i);
        m.process (x.data() + i, x.data() + i, static_cast<int> (n));
    }
}

// Returns a meter already prepared for fs and owned by the caller. Cases that need a clean history
// ask for a new one.
std::unique_ptr<ms::LoudnessMeter> meterAt (double fs)
{
    auto m = std::make_unique<ms::LoudnessMeter>();
    m->prepare (fs);
    return m;
}

size_t samplesOf (double seconds, double fs)
{
    return static_cast<size_t> (std::llround (seconds * fs));
}

class AtRate : public ::testing::TestWithParam<double>
{
};

// GoogleTest accepts letters, digits and underscores in parameter names. The cast to int drops the
// decimal point that std::to_string would print for a double, giving 44100Hz.
std::string rateName (const ::testing::TestParamInfo<double>& info)
{
    return std::to_string (static_cast<int> (info.param)) + "Hz";
}

//==============================================================================
// EBU Tech 3341 cases 1-5: integrated loudness of stepped 1 kHz tones (+-0.1 LU).
struct IntegratedCase
{
    const char* name;
    std::vector<Segment> segments;
    double integrated;
};

TEST_P (AtRate, IntegratedLoudnessOfTheEbuToneCasesIsWithinTolerance)
{
    const double fs = GetParam();
    // Case 3 needs the relative gate: ungated, the -36 parts would pull the result to about -24.2.
    // In case 4 the -72 parts fall to the absolute gate. In case 5 nothing is gated and the power
    // average counts: 40 s at -26 and 20.1 s at -20 give about -23.0.
    const std::vector<IntegratedCase> cases {
        { "3341-1", { { -23.0, 20.0 } }, -23.0 },
        { "3341-2", { { -33.0, 20.0 } }, -33.0 },
        { "3341-3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        { "3341-4", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 },
        { "3341-5", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto x = toneSequence (fs, c.segments);
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        EXPECT_NEAR (m->integrated, c.integrated, 0.1);
    }
}

// Cases 1 and 2 also hold momentary and short-term at the tone's level.
TEST_P (AtRate, MomentaryAndShortTermOfASteadyToneReadItsLevel)
{
    const double fs = GetParam();
    for (double level : { -23.0, -33.0 })
    {
        SCOPED_TRACE (level);
        const auto x = toneSequence (fs, { { level, 20.0 } });
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        EXPECT_NEAR (m->momentary, level, 0.1);
        EXPECT_NEAR (m->shortTerm, level, 0.1);
        // The range must not include the ramp while the 3 s window fills, or a steady tone would
        // show a spread. Short-term values therefore count from the first full window on.
        EXPECT_NEAR (m->loudnessRange, 0.0, 1e-6);
    }
}

// Case 9: 1.34 s at -20 and 1.66 s at -30, five times: short-term stays at -23 once
// its 3 s window is full. Case 12: 0.18 s at -20 and 0.22 s at -30, 25 times:
// momentary stays at -23 once its 400 ms window is full.
TEST_P (AtRate, WindowedLoudnessOfAlternatingTonesStaysConstant)
{
    const double fs = GetParam();
    struct WindowCase
    {
        const char* name;
        Segment a, b;
        int repeats;
        double windowSeconds;
        bool shortTermWindow;
    };
    // The levels average as power: (1.34 * 0.01 + 1.66 * 0.001) / 3 is 0.00502, or -22.99 dB, and
    // (0.18 * 0.01 + 0.22 * 0.001) / 0.4 is 0.00505, or -22.97 dB. One full cycle equals the
    // window length, so the average does not depend on where the window starts.
    const WindowCase cases[] {
        { "3341-9", { -20.0, 1.34 }, { -30.0, 1.66 }, 5, 3.0, true },
        { "3341-12", { -20.0, 0.18 }, { -30.0, 0.22 }, 25, 0.4, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<Segment> segs;
        for (int i = 0; i < c.repeats; ++i)
        {
            segs.push_back (c.a);
            segs.push_back (c.b);
        }
        const auto x = toneSequence (fs, segs);
        auto m = meterAt (fs);
        // Feeding exactly one meter step per pass, 4800 samples at 48 kHz, lets the loop see every
        // new reading once.
        const size_t step = static_cast<size_t> (m->blockSize);
        const size_t settled = samplesOf (c.windowSeconds, fs);

        int checked = 0;
        for (size_t i = 0; i + step <= x.size(); i += step)
        {
            feed (*m, x, i, i + step, step);
            // Until the window has filled, part of it still holds the silence before the start and
            // the reading is too low.
            if (i + step >= settled)
            {
                EXPECT_NEAR (c.shortTermWindow ? m->shortTerm : m->momentary, -23.0, 0.1) << "at sample " << i + step;
                ++checked;
            }
        }
        // Guards against a loop that checked nothing. The short-term case should give 121 checks
        // and the momentary case 97.
        EXPECT_GT (checked, 10);
    }
}

// A 3 s tone that starts anywhere on the meter's 100 ms grid still reaches its
// level on the short-term reading (the idea of case 10, at offsets of 5 ms).
TEST_P (AtRate, ShortTermMaximumOfA3sToneDoesNotDependOnItsStart)
{
    const double fs = GetParam();
    for (int offsetMs = 0; offsetMs < 100; offsetMs += 5)
    {
        SCOPED_TRACE (offsetMs);
        // The lead-in moves the tone's start in 5 ms steps against the 100 ms grid. In the worst
        // case, 50 ms off, the best-placed window holds 2.95 s of tone and reads 10 * log10 (2.95
        // / 3), about 0.07 dB low, which still fits the 0.1 tolerance.
        const auto x = toneSequence (fs, { { -300.0, 1.0 + offsetMs / 1000.0 }, { -23.0, 3.0 }, { -300.0, 1.0 } });
        auto m = meterAt (fs);
        // Starts below the meter's -120 floor, so the first reading replaces it.
        float maxShortTerm = -200.0f;
        // Chunks of 64 samples are far shorter than a step, so no short-term reading can be
        // overwritten before it has been compared.
        for (size_t i = 0; i < x.size(); i += 64)
        {
            feed (*m, x, i, std::min (x.size(), i + 64));
            maxShortTerm = std::max (maxShortTerm, m->shortTerm);
        }
        EXPECT_NEAR (maxShortTerm, -23.0, 0.1);
    }
}

//==============================================================================
// EBU Tech 3342 cases 1-4: loudness range of stepped tones (+-1 LU).
TEST_P (AtRate, LoudnessRangeOfTheEbuToneCasesIsWithinTolerance)
{
    const double fs = GetParam();
    struct RangeCase
    {
        const char* name;
        std::vector<Segment> segments;
        double range;
    };
    // The first three cases keep both levels, so the range is their difference. In case 4 the mean
    // is near -26.7 and the gate lies 20 LU lower, near -46.7. That drops the -50 parts and leaves
    // -35 to -20, a range of 15; with them it would be about 30.
    const std::vector<RangeCase> cases {
        { "3342-1", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
        { "3342-2", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
        { "3342-3", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
        { "3342-4", { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, 15.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto x = toneSequence (fs, c.segments);
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        EXPECT_NEAR (m->loudnessRange, c.range, 1.0);
    }
}

//==============================================================================
// EBU Tech 3341 cases 15-19: true peak of sines at fs/4, fs/6 and fs/8 whose samples
// miss the crests (+0.2 / -0.4 dB).
TEST_P (AtRate, TruePeakOfTheEbuSineCasesIsWithinTolerance)
{
    const double fs = GetParam();
    struct PeakCase
    {
        const char* name;
        double divisor;    // frequency = fs / divisor
        double amplitude;
        double phaseDeg;
        double dbtp;
    };
    // In case 15 the samples hit the crest. In case 16 they sit at 0.5 * sin 45 degrees, about
    // 0.354 or -9 dBFS, while the crest is at -6, so a plain sample peak would be 3 dB low. Case
    // 19 has samples just under full scale (0.997) and a crest near +3 dBTP.
    const PeakCase cases[] {
        { "3341-15", 4.0, 0.5, 0.0, -6.0 },
        { "3341-16", 4.0, 0.5, 45.0, -6.0 },
        { "3341-17", 6.0, 0.5, 60.0, -6.0 },
        { "3341-18", 8.0, 0.5, 67.5, -6.0 },
        { "3341-19", 4.0, 1.41, 45.0, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 0.5 s with 10 ms raised-cosine fades, as the EBU signals are made.
        const size_t n = samplesOf (0.5, fs);
        // Without a fade the abrupt start and end would make the interpolator overshoot, and that
        // overshoot could be taken for the tone's own peak.
        const size_t fade = samplesOf (0.01, fs);
        std::vector<float> x (n);
        float samplePeak = 0.0f;
        for (size_t i = 0; i < n; ++i)
        {
            double g = 1.0;
            // The fade-in begins at zero gain on sample 0, and the fade-out mirrors it by counting
            // back from n - 1, so the last sample is zero too.
            if (i < fade)
                g = 0.5 - 0.5 * std::cos (kPi * static_cast<double> (i) / static_cast<double> (fade));
            else if (i >= n - fade)
                g = 0.5 - 0.5 * std::cos (kPi * static_cast<double> (n - 1 - i) / static_cast<double> (fade));
            x[i] = static_cast<float> (g * c.amplitude * std::sin (2.0 * kPi * static_cast<double> (i) / c.divisor + c.phaseDeg * kPi / 180.0));
            samplePeak = std::max (samplePeak, std::abs (x[i]));
        }

        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        // truePeak is a linear amplitude, unlike the loudness readings, and has to be converted
        // before it can be compared in dB.
        const double dbtp = 20.0 * std::log10 (m->truePeak);
        EXPECT_LE (dbtp, c.dbtp + 0.2);
        EXPECT_GE (dbtp, c.dbtp - 0.4);
        // The true peak never reads below the sample peak by more than the
        // interpolator's ripple.
        EXPECT_GE (m->truePeak, samplePeak * 0.999f);
    }
}

// Runs each AtRate test at the three rates. The filters depend on the rate, so a result that holds
// at 48 kHz alone is not enough.
INSTANTIATE_TEST_SUITE_P (Rates, AtRate, ::testing::Values (44100.0, 48000.0, 96000.0), rateName);

//==============================================================================
// The meter's own rules.

TEST (LoudnessMeter, SilenceReadsNothing)
{
    auto m = meterAt (48000.0);
    // Six seconds fill both the 400 ms and the 3 s window, so the floor readings below come from
    // measured silence and not from windows that are still filling.
    const std::vector<float> silence (samplesOf (6.0, 48000.0), 0.0f);
    feed (*m, silence, 0, silence.size());
    // Silence has no finite level in dB; -120 is the fixed floor the meter reports instead of
    // minus infinity.
    EXPECT_EQ (m->momentary, -120.0f);
    EXPECT_EQ (m->shortTerm, -120.0f);
    EXPECT_EQ (m->integrated, -120.0f);
    EXPECT_EQ (m->loudnessRange, 0.0f);
    EXPECT_EQ (m->truePeak, 0.0f);
    EXPECT_EQ (m->gatedBlocks, 0);
}

TEST (LoudnessMeter, AFreshMeterReadsNothingAt48kHz)
{
    // prepare is left out on purpose: a newly constructed meter must already be usable, with
    // filters and a 100 ms step for 48 kHz.
    auto m = std::make_unique<ms::LoudnessMeter>();
    EXPECT_EQ (m->sampleRate, 48000.0);
    EXPECT_EQ (m->blockSize, 4800);
    EXPECT_EQ (m->momentary, -120.0f);
    EXPECT_EQ (m->integrated, -120.0f);

    const auto x = toneSequence (48000.0, { { -23.0, 1.0 } });
    feed (*m, x, 0, x.size());
    EXPECT_NEAR (m->momentary, -23.0, 0.1);
}

TEST (LoudnessMeter, ReadingsChangeOnlyAtStepEndsAndTheFirstMomentaryIsOneStepOfFour)
{
    const double fs = 48000.0;
    const auto x = toneSequence (fs, { { -23.0, 1.0 } });
    auto m = meterAt (fs);

    // One sample short of the first step, so the loudness readings must still be at their floor.
    feed (*m, x, 0, 4799);
    EXPECT_EQ (m->momentary, -120.0f);
    EXPECT_GT (m->truePeak, 0.0f);   // the true peak follows every sample

    feed (*m, x, 4799, 4800);
    const float first = m->momentary;
    feed (*m, x, 4800, x.size());
    // After one step the 400 ms window is a quarter full but is still averaged over its whole
    // length. The first reading is thus 10 * log10 (4), about 6.02 dB, below the settled one: near
    // -29 against -23.
    EXPECT_NEAR (m->momentary - first, 10.0 * std::log10 (4.0), 0.05);
    // 400 ms have passed: the settled value.
    EXPECT_NEAR (m->momentary, -23.0, 0.1);
}

TEST (LoudnessMeter, GatesCountStepsFromTheFourthOnAndRefuseQuietMusic)
{
    const double fs = 44100.0;
    {
        // 4.3 s of music: steps 4..43 are gated.
        const auto x = toneSequence (fs, { { -23.0, 4.3 } });
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        // 4.3 s make 43 steps. The first three have no complete 400 ms window behind them and do
        // not count.
        EXPECT_EQ (m->gatedBlocks, 40);
    }
    {
        // -75 LUFS lies below the absolute gate: never integrated.
        const auto x = toneSequence (fs, { { -75.0, 10.0 } });
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        // The gate acts on the integrated value alone; momentary still follows the quiet tone.
        EXPECT_NEAR (m->momentary, -75.0, 0.1);
        EXPECT_EQ (m->integrated, -120.0f);
        EXPECT_EQ (m->gatedBlocks, 0);
    }
}

TEST (LoudnessMeter, LoudnessRangeStartsOnceTwoShortTermValuesExist)
{
    // The short-term reading first counts at step 30; the range is refreshed each
    // second, so with one value at step 30 it first moves at step 40.
    const double fs = 48000.0;
    // The level jump makes successive short-term values differ: about -24.7 at step 30 and -21.7
    // at step 40. A steady tone would leave the range at zero even after it had started to work.
    const auto x = toneSequence (fs, { { -40.0, 2.0 }, { -20.0, 3.0 } });
    auto m = meterAt (fs);
    feed (*m, x, 0, 39 * 4800);
    EXPECT_EQ (m->loudnessRange, 0.0f);
    feed (*m, x, 39 * 4800, 40 * 4800);
    EXPECT_GT (m->loudnessRange, 0.5f);
}

TEST (LoudnessMeter, BlockSizeOfTheCallerDoesNotChangeAnyReading)
{
    const double fs = 44100.0;
    const auto x = toneSequence (fs, { { -30.0, 3.3 }, { -18.0, 4.1 }, { -45.0, 2.7 } });

    // The reference takes the entire signal in a single process call, so step ends fall inside a
    // block as often as possible.
    auto reference = meterAt (fs);
    feed (*reference, x, 0, x.size(), x.size());

    // At 44.1 kHz a step is 4410 samples. 441 divides it evenly, 7 and 8192 among others do so too
    // or not at all, and 8192 spans more than one step per call.
    for (size_t block : { size_t { 1 }, size_t { 7 }, size_t { 441 }, size_t { 512 }, size_t { 8192 } })
    {
        SCOPED_TRACE (block);
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size(), block);
        // Exact equality is meant: the meter has to advance sample by sample, so that splitting
        // the input cannot change even the order of its additions.
        EXPECT_EQ (m->momentary, reference->momentary);
        EXPECT_EQ (m->shortTerm, reference->shortTerm);
        EXPECT_EQ (m->integrated, reference->integrated);
        EXPECT_EQ (m->loudnessRange, reference->loudnessRange);
        EXPECT_EQ (m->truePeak, reference->truePeak);
        EXPECT_EQ (m->gatedBlocks, reference->gatedBlocks);
    }
}

TEST (LoudnessMeter, ResetStartsAFreshMeasurementWithTheSameFilters)
{
    const double fs = 44100.0;
    const auto loud = toneSequence (fs, { { -10.0, 5.0 } });
    const auto tone = toneSequence (fs, { { -23.0, 6.0 } });

    auto fresh = meterAt (fs);
    feed (*fresh, tone, 0, tone.size());

    auto m = meterAt (fs);
    feed (*m, loud, 0, loud.size());
    // The 5 s before this end on a step border. These extra 1000 samples leave the step counter
    // and its energy sum in the middle, which a reset has to clear or the next measurement's grid
    // would be shifted.
    feed (*m, loud, 0, 1000);   // leave a part-filled step behind
    m->reset();
    EXPECT_EQ (m->integrated, -120.0f);
    EXPECT_EQ (m->truePeak, 0.0f);
    EXPECT_EQ (m->gatedBlocks, 0);

    feed (*m, tone, 0, tone.size());
    // Bitwise agreement with a meter that never heard the loud tone shows that filter memory,
    // windows and gate history are gone, while the filters for this rate are still in place.
    EXPECT_EQ (m->momentary, fresh->momentary);
    EXPECT_EQ (m->shortTerm, fresh->shortTerm);
    EXPECT_EQ (m->integrated, fresh->integrated);
    EXPECT_EQ (m->loudnessRange, fresh->loudnessRange);
    EXPECT_EQ (m->truePeak, fresh->truePeak);
    EXPECT_EQ (m->gatedBlocks, fresh->gatedBlocks);
}

TEST (LoudnessMeter, PreparingAgainForAnotherRateMeasuresAtThatRate)
{
    auto m = meterAt (44100.0);
    const auto a = toneSequence (44100.0, { { -10.0, 5.0 } });
    feed (*m, a, 0, a.size());

    m->prepare (96000.0);
    // 100 ms at 96 kHz is 9600 samples, so the step length must follow the new rate.
    EXPECT_EQ (m->blockSize, 9600);
    EXPECT_EQ (m->integrated, -120.0f);
    const auto b = toneSequence (96000.0, { { -23.0, 5.0 } });
    feed (*m, b, 0, b.size());
    // Leftover history from the -10 tone would dominate here: the -23 part would even fall under
    // the relative gate and the result would stay near -10.
    EXPECT_NEAR (m->integrated, -23.0, 0.1);
}

TEST (LoudnessMeter, UnusableRatesReadNothingInsteadOfNaN)
{
    const auto x = toneSequence (48000.0, { { -10.0, 1.0 } });
    // 2000 Hz is positive and finite but still counts as unusable, so the check on the rate has to
    // be more than a sign and NaN test.
    for (double fs : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2000.0 })
    {
        SCOPED_TRACE (fs);
        auto m = meterAt (fs);
        feed (*m, x, 0, x.size());
        EXPECT_EQ (m->momentary, -120.0f);
        EXPECT_EQ (m->integrated, -120.0f);
        EXPECT_EQ (m->truePeak, 0.0f);
        // Callers may step through a signal by blockSize, as the windowed test above does, so a
        // value of zero would stall such a loop.
        EXPECT_GE (m->blockSize, 1);

        // An unusable rate must not disable the object for good; preparing it with a proper rate
        // brings it back.
        m->prepare (48000.0);
        feed (*m, x, 0, x.size());
        EXPECT_NEAR (m->momentary, -10.0, 0.1);
    }
}

TEST (LoudnessMeter, NonFiniteSamplesDoNotPoisonTheMeasurement)
{
    const double fs = 48000.0;
    auto x = toneSequence (fs, { { -23.0, 10.0 } });
    // Ten samples, alternating NaN and infinity, about 2.08 s into the tone. Both loudness filters
    // and running sums keep their past, so a single NaN let through would stay in every later
    // reading.
    for (size_t i = 100000; i < 100010; ++i)
        x[i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    auto m = meterAt (fs);
    feed (*m, x, 0, x.size());
    EXPECT_NEAR (m->momentary, -23.0, 0.1);
    // The integrated value covers the damaged stretch as well, unlike momentary, whose window has
    // long moved past it by the end.
    EXPECT_NEAR (m->integrated, -23.0, 0.1);
    EXPECT_TRUE (std::isfinite (m->truePeak));
    // The peak must stay near the tone's own amplitude of about 0.0708, so the bad samples may
    // neither count as a peak nor cause a large one around them.
    EXPECT_NEAR (m->truePeak, std::pow (10.0, -23.0 / 20.0), 0.01);
}

TEST (LoudnessMeter, TruePeakTakesTheLouderChannel)
{
    const double fs = 48000.0;
    const auto quiet = toneSequence (fs, { { -20.0, 0.5 } });
    const auto loud = toneSequence (fs, { { -6.0, 0.5 } });
    auto m = meterAt (fs);
    // The channels differ here, so this bypasses feed, which sends the same data to both.
    m->process (quiet.data(), loud.data(), static_cast<int> (quiet.size()));
    EXPECT_NEAR (20.0 * std::log10 (m->truePeak), -6.0, 0.05);

    auto swapped = meterAt (fs);
    swapped->process (loud.data(), quiet.data(), static_cast<int> (quiet.size()));
    // Exact equality requires both channels to go through the same interpolation, with the larger
    // result winning whichever side it comes from.
    EXPECT_EQ (swapped->truePeak, m->truePeak);
}

//==============================================================================
// The interpolator the meter and the Maximizer share.

TEST (TruePeakDetector, FindsTheCrestBetweenSamplesOfAQuarterRateSine)
{
    // 1, 1, -1, -1: a sine at fs/4 with phase 45 degrees, crest sqrt(2).
    ms::TruePeakDetector d;
    const float pattern[] { 1.0f, 1.0f, -1.0f, -1.0f };
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i)
        peak = std::max (peak, d.next (pattern[i % 4]));
    // The samples themselves reach only 1.0, so a result near 1.414 can come only from the
    // interpolated points.
    EXPECT_NEAR (peak, std::sqrt (2.0f), 0.02f);
}

TEST (TruePeakDetector, PhaseZeroIsTheInputDelayedBySixSamples)
{
    // The Maximizer relies on this to line the peak up with its delay.
    ms::TruePeakDetector d;
    std::vector<float> x (200);
    // Two sines with unrelated frequencies avoid a short repeating pattern, so a delay that is off
    // by one sample cannot pass by chance.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i)) * 0.8 + 0.1 * std::cos (1.9 * static_cast<double> (i)));

    for (size_t i = 0; i < x.size(); ++i)
    {
        d.push (x[i]);
        // Until kDelay samples have gone in, the output still reads the empty window and must be
        // zero. The comparison also keeps the unsigned subtraction from wrapping.
        const float expected = i >= ms::TruePeakDetector::kDelay ? x[i - ms::TruePeakDetector::kDelay] : 0.0f;
        ASSERT_NEAR (d.phase (0), expected, 1e-6f) << "at sample " << i;
    }
}

TEST (TruePeakDetector, NextIsPushThenTheLargestPhaseMagnitude)
{
    // Two detectors get the same input, one through next and one through push, so their states can
    // be compared after each sample.
    ms::TruePeakDetector a, b;
    for (int i = 0; i < 100; ++i)
    {
        // The factor changes sign and size every third sample, so a maximum taken without the
        // absolute value would be caught on negative peaks.
        const float x = static_cast<float> (std::sin (2.1 * i)) * (i % 3 == 0 ? -1.0f : 0.7f);
        const float peak = a.next (x);
        b.push (x);
        float expected = 0.0f;
        for (int p = 0; p < ms::TruePeakDetector::kPhases; ++p)
            expected = std::max (expected, std::abs (b.phase (p)));
        ASSERT_EQ (peak, expected);
        // peak reads the current window without adding a sample, so it must agree with what next
        // returned for the same input.
        ASSERT_EQ (peak, b.peak());
    }
}

TEST (TruePeakDetector, ReadsSinesAcrossTheBandWithinTheEbuTolerance)
{
    // Up to 15 kHz the reading stays within +0.2 / -0.4 dB of the crest. Higher up
    // the 4x grid alone may miss the crest by more (cos(pi f / 4 fs): -0.44 dB at
    // 17.6 kHz and 44.1 kHz), which no 4x interpolator avoids.
    for (double fs : { 44100.0, 48000.0 })
    {
        for (double f : { 100.0, 997.0, 5000.0, 9973.0, 12000.0, 15000.0 })
        {
            for (double phaseDeg : { 0.0, 17.0, 45.0, 90.0 })
            {
                SCOPED_TRACE (std::to_string (fs) + " Hz, " + std::to_string (f) + " Hz, " + std::to_string (phaseDeg));
                ms::TruePeakDetector d;
                float peak = 0.0f;
                // Past the first 48 samples the window no longer sees the start.
                for (int i = 0; i < 20000; ++i)
                {
                    const float v = d.next (static_cast<float> (0.5 * std::sin (2.0 * kPi * f * i / fs + phaseDeg * kPi / 180.0)));
                    if (i >= 48)
                        peak = std::max (peak, v);
                }
                // Dividing by the sine's amplitude of 0.5 puts the true crest at 0 dB, so the
                // tolerance applies directly.
                const double db = 20.0 * std::log10 (peak / 0.5);
                EXPECT_LE (db, 0.2);
                EXPECT_GE (db, -0.4);
            }
        }
    }
}

TEST (TruePeakDetector, ClearEmptiesTheWindowAndKeepsTheTaps)
{
    ms::TruePeakDetector d;
    const ms::TruePeakDetector fresh;
    // A ramp from 1.0 down to -0.47 leaves unequal, non-zero values in the window, so a clear that
    // missed some of them would show in the peak.
    for (int i = 0; i < 50; ++i)
        d.next (1.0f - 0.03f * static_cast<float> (i));
    d.clear();
    // The write position goes back to the start as well, which makes a cleared detector match a
    // new one and not merely hold zeros.
    EXPECT_EQ (d.position, 0);
    EXPECT_EQ (d.peak(), 0.0f);
    for (int p = 0; p < ms::TruePeakDetector::kPhases; ++p)
        for (int t = 0; t < ms::TruePeakDetector::kTaps; ++t)
            EXPECT_EQ (d.taps[p][t], fresh.taps[p][t]);
}

} // namespace
