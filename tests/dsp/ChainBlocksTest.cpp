// The chain's smaller DSP blocks on their own, without JUCE: dither, correlation, the delay
// line, the punch envelope, the Exciter and an equalizer band's fades.
#include "processor/dsp/Correlation.h"
#include "processor/dsp/DelayLine.h"
#include "processor/dsp/Dither.h"
#include "processor/dsp/EqBandRunner.h"
#include "processor/dsp/Exciter.h"
#include "processor/dsp/OriginalGuard.h"
#include "processor/dsp/PeakHold.h"
#include "processor/dsp/Punch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr double kPi = 3.14159265358979323846;

    std::vector<float> noise(int n, float level, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uniform(-level, level);
        std::vector<float> x((size_t) n);
        for (auto& v : x)
            v = uniform(rng);
        return x;
    }
}

TEST(Dither, every_mode_lands_on_its_grid_within_range_and_close_to_the_input)
{
    struct Case { int mode; double lsb; double maxError; };
    const Case cases[] = {
        { ms::dither24, 1.0 / 8388608.0, 1.5 },
        { ms::dither16, 1.0 / 32768.0, 1.5 },
        { ms::dither16Shaped, 1.0 / 32768.0, 4.0 },   // the fed-back error adds to the noise
    };
    for (const auto& c : cases)
    {
        auto left = noise(4096, 1.2f, 1);   // beyond full scale too: the clamp must hold
        auto right = noise(4096, 0.3f, 2);
        const auto inLeft = left, inRight = right;
        std::uint64_t state = 4711;
        double error[2] {};
        ms::applyDither(c.mode, state, error, left.data(), right.data(), 4096);

        double drift = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
            for (const auto& [out, in] : { std::pair { left[i], inLeft[i] }, std::pair { right[i], inRight[i] } })
            {
                const double steps = out / c.lsb;
                ASSERT_EQ(steps, std::round(steps)) << c.mode << " sample " << i;
                ASSERT_GE(out, -1.0f);
                ASSERT_LE((double) out, 1.0 - c.lsb);
                if (std::abs(in) < 0.99f)
                {
                    ASSERT_LE(std::abs(out - in), c.maxError * c.lsb) << c.mode << " sample " << i;
                    drift += out - in;
                }
            }
        EXPECT_LT(std::abs(drift / 8192.0), 0.05 * c.lsb) << "no offset in mode " << c.mode;
        EXPECT_NE(state, 4711u);
    }

    auto untouched = noise(64, 0.5f, 3);
    const auto before = untouched;
    std::uint64_t state = 4711;
    double error[2] {};
    ms::applyDither(ms::ditherOff, state, error, untouched.data(), untouched.data(), 64);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(state, 4711u);
}

TEST(Correlation, reads_plus_one_minus_one_and_near_zero_and_one_in_silence)
{
    const auto a = noise(48000, 0.5f, 4);
    const auto b = noise(48000, 0.5f, 5);
    std::vector<float> inverted(a.size()), silence(a.size(), 0.0f);
    for (size_t i = 0; i < a.size(); ++i)
        inverted[i] = -a[i];

    struct Case { const char* what; const std::vector<float>& left; const std::vector<float>& right; float low, high; };
    const Case cases[] = {
        { "the same signal", a, a, 0.9999f, 1.0f },
        { "one side inverted", a, inverted, -1.0f, -0.9999f },
        { "two unrelated noises", a, b, -0.1f, 0.1f },
        { "silence", silence, silence, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        ms::CorrelationMeter meter;
        meter.setRate(48000.0);
        float value = 0.0f;
        for (int start = 0; start < 48000; start += 500)
            value = meter.process(c.left.data() + start, c.right.data() + start, 500);
        EXPECT_GE(value, c.low) << c.what;
        EXPECT_LE(value, c.high) << c.what;
    }
}

TEST(DelayLine, delays_by_its_length_across_stretches_of_any_size)
{
    ms::DelayLine line;
    line.prepare(37);
    const auto in = noise(1000, 1.0f, 6);
    std::vector<float> outLeft(in.size()), outRight(in.size());
    const int sizes[] = { 1, 36, 37, 38, 100, 5 };
    size_t at = 0;
    for (int k = 0; at < in.size(); ++k)
    {
        const int n = std::min(sizes[k % 6], (int) (in.size() - at));
        line.process(in.data() + at, in.data() + at, outLeft.data() + at, outRight.data() + at, n);
        at += (size_t) n;
    }
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(outLeft[i], i < 37 ? 0.0f : in[i - 37]) << i;
        ASSERT_EQ(outRight[i], outLeft[i]) << i;
    }
}

TEST(PunchEnvelope, an_attack_reads_above_zero_a_steady_tone_near_zero_and_silence_clears)
{
    ms::PunchEnvelope p;
    p.prepare(48000.0);
    for (int i = 0; i < 48000; ++i)
        p.follow(0.0);
    EXPECT_EQ(p.ratioDb(), 0.0);

    double highest = 0.0;
    for (int i = 0; i < 480; ++i)   // the first 10 ms of a hit
    {
        p.follow(0.5);
        highest = std::max(highest, p.ratioDb());
    }
    EXPECT_GT(highest, 6.0);

    for (int i = 0; i < 48000; ++i)
        p.follow(0.5);
    EXPECT_NEAR(p.ratioDb(), 0.0, 0.01);

    for (int i = 0; i < 480000; ++i)
        p.follow(0.0);
    p.flushTiny();
    EXPECT_EQ(p.fast, 0.0);
    EXPECT_EQ(p.slow, 0.0);
}

TEST(Exciter, silence_stays_silent_in_every_shape_and_without_drive_the_bands_sum_back)
{
    const float crossovers[3] = { 200.0f, 2000.0f, 8000.0f };
    for (int mode = 0; mode < 4; ++mode)
    {
        ms::Exciter e;
        e.prepare(96000.0);
        e.splitter.set(4, crossovers);
        const float drive[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        const int modes[4] = { mode, mode, mode, mode };
        std::vector<float> left(512, 0.0f), right(512, 0.0f);
        e.process(left.data(), right.data(), 512, drive, modes, 1.0f);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The tube curve's offset is held to eight places: what is left is below -160 dB.
            ASSERT_LT(std::abs(left[i]), 1e-8f) << "mode " << mode << " sample " << i;
            ASSERT_LT(std::abs(right[i]), 1e-8f) << "mode " << mode << " sample " << i;
        }
    }

    // One band and no drive: the band is the input, and nothing is added.
    ms::Exciter e;
    e.prepare(96000.0);
    e.splitter.set(1, crossovers);
    const float drive[4] {};
    const int modes[4] {};
    auto left = noise(512, 0.5f, 7), right = noise(512, 0.5f, 8);
    const auto inLeft = left, inRight = right;
    e.process(left.data(), right.data(), 512, drive, modes, 1.0f);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);
}

TEST(EqBandRunner, a_band_fades_in_over_64_samples_and_out_to_the_untouched_signal)
{
    eq::BandRunner band;
    band.prepare(48000.0);
    band.target.on = true;
    band.target.type = eq::kBell;
    band.target.gain = 12.0f;
    band.target.freq = 1000.0f;
    band.target.q = 1.0f;

    // A 1 kHz sine: the fade shows as a growing level until the band sounds in full.
    std::vector<float> left(4800), right(4800);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = (float) (0.1 * std::sin(2.0 * kPi * 1000.0 * (double) i / 48000.0));
    const auto input = left;
    band.process(left.data(), right.data(), 4800);
    EXPECT_EQ(band.fade, 1.0f);
    double tail = 0.0;
    for (size_t i = 2400; i < left.size(); ++i)
        tail = std::max(tail, (double) std::abs(left[i]));
    EXPECT_NEAR(20.0 * std::log10(tail / 0.1), 12.0, 0.2);

    // Switched off: four sub-blocks of fade, then the signal passes untouched.
    band.target.on = false;
    auto off = input;
    auto offRight = input;
    band.process(off.data(), offRight.data(), 4800);
    EXPECT_EQ(band.fade, 0.0f);
    for (size_t i = 64; i < off.size(); ++i)
        ASSERT_EQ(off[i], input[i]) << i;
    EXPECT_EQ(band.process(off.data(), offRight.data(), 16), 0.0f);
}

TEST(EqBandRunner, bands_worked_together_give_the_samples_of_band_after_band)
{
    // Dynamic bells and shelves in a row on both channels (each takes its level while the one
    // before it filters), broken by a cut, a mid band and a band fading out, over chunks that
    // end inside a sub-block.
    struct Band { int type; float freq, gain, range; int place; bool on; };
    const Band kBands[] = {
        { eq::kLowCut, 30.0f, 0.0f, 0.0f, eq::kStereo, true },
        { eq::kLowShelf, 90.0f, 2.0f, -6.0f, eq::kStereo, true },
        { eq::kBell, 250.0f, -2.0f, -4.0f, eq::kStereo, true },
        { eq::kBell, 800.0f, 1.0f, 5.0f, eq::kStereo, false },
        { eq::kBell, 2500.0f, -1.5f, -6.0f, eq::kStereo, true },
        { eq::kHighShelf, 6000.0f, 1.0f, 4.0f, eq::kMid, true },
        { eq::kBell, 9000.0f, 2.0f, -8.0f, eq::kStereo, true },
        { eq::kHighShelf, 12000.0f, 2.0f, 4.0f, eq::kStereo, true },
    };
    constexpr int kCount = 8;

    eq::BandRunner together[kCount], alone[kCount];
    for (int b = 0; b < kCount; ++b)
    {
        auto& band = together[b];
        band.prepare(44100.0);
        band.target.on = true;
        band.target.type = kBands[b].type;
        band.target.freq = kBands[b].freq;
        band.target.gain = kBands[b].gain;
        band.target.range = kBands[b].range;
        band.target.thresh = -40.0f;
        band.target.attack = 2.0f;
        band.target.slope = 5;
        band.target.place = kBands[b].place;
        alone[b] = band;
    }

    auto left = noise(6000, 0.5f, 3), right = noise(6000, 0.5f, 4);
    auto aloneLeft = left, aloneRight = right;
    int start = 0;
    for (const int n : { 512, 37, 500, 16, 1, 300, 512, 512 })
    {
        if (start > 1000)
            for (int b = 0; b < kCount; ++b)
                together[b].target.on = alone[b].target.on = kBands[b].on;

        eq::processBands(together, kCount, left.data() + start, right.data() + start, n);
        for (auto& band : alone)
            band.process(aloneLeft.data() + start, aloneRight.data() + start, n);
        start += n;

        for (int b = 0; b < kCount; ++b)
            ASSERT_EQ(together[b].dynamicDb, alone[b].dynamicDb) << "band " << b << " after " << start;
    }
    EXPECT_EQ(left, aloneLeft);
    EXPECT_EQ(right, aloneRight);
}

namespace
{
// A hold whose reader takes the value by exchanging it with 0 right after the writer's
// first look at it: the interleaving that used to lose the writer's chunk.
struct ReaderCutsIn
{
    float value;
    float taken = 0.0f;
    bool cut = false;

    float load(std::memory_order) noexcept
    {
        const float seen = value;
        if (! cut)
        {
            cut = true;
            taken = value;
            value = 0.0f;
        }
        return seen;
    }

    bool compare_exchange_weak(float& expected, float desired, std::memory_order) noexcept
    {
        if (value != expected)
        {
            expected = value;
            return false;
        }
        value = desired;
        return true;
    }
};
} // namespace

TEST(PeakHold, a_chunk_raised_while_the_reader_takes_the_hold_is_kept_for_the_next_reading)
{
    struct Row { float held; float chunk; bool raise; };
    const Row rows[] {
        { 0.8f, 0.5f, true },    // lower than what the reader took: formerly lost
        { 0.3f, 0.6f, true },
        { 0.0f, 0.4f, true },
        { -6.0f, -3.0f, false }, // a gain reduction the reader took; the chunk's milder one stays
        { -3.0f, -9.0f, false },
    };
    for (const auto& row : rows)
    {
        ReaderCutsIn hold { row.held };
        if (row.raise)
            ms::raiseHold(hold, row.chunk);
        else
            ms::lowerHold(hold, row.chunk);
        EXPECT_EQ(hold.taken, row.held) << row.held << " " << row.chunk;
        EXPECT_EQ(hold.value, row.chunk) << row.held << " " << row.chunk;
    }

    // Undisturbed, a hold keeps the larger (or, lowering, the smaller) value.
    std::atomic<float> peak { 0.7f };
    ms::raiseHold(peak, 0.2f);
    EXPECT_EQ(peak.load(), 0.7f);
    ms::raiseHold(peak, 0.9f);
    EXPECT_EQ(peak.load(), 0.9f);
    std::atomic<float> reduction { -2.0f };
    ms::lowerHold(reduction, -1.0f);
    EXPECT_EQ(reduction.load(), -2.0f);
}

TEST(OriginalGuard, caps_only_a_raising_match_gain_that_would_clip_and_never_below_unity)
{
    ms::OriginalGuard guard;
    guard.prepare(48000.0);
    const float left[] { 0.5f, -0.25f }, right[] { -0.25f, 0.5f };
    guard.observe(left, right, 2);   // held peak 0.5

    struct Row { float gain; float expected; };
    const Row rows[] {
        { 0.5f, 0.5f },                              // lowering: as it is
        { 1.9f, 1.9f },                              // 0.95: no clip, as it is
        { 4.0f, ms::OriginalGuard::kLimit / 0.5f },  // capped at full scale
    };
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ(guard.cap(row.gain), row.expected) << row.gain;

    const float loud[] { 2.0f, 1.5f };
    guard.observe(loud, loud, 2);
    EXPECT_EQ(guard.cap(3.0f), 1.0f);  // the input itself is over: no lift, never a cut

    // The held peak is forgotten after 1.5 to 3 s.
    std::vector<float> quiet(48000 * 3, 0.1f);
    guard.observe(quiet.data(), quiet.data(), (int) quiet.size());
    EXPECT_FLOAT_EQ(guard.cap(20.0f), ms::OriginalGuard::kLimit / 0.1f);

    // The safety stage: instant on a frame over full scale, then recovering.
    EXPECT_EQ(guard.safetyGain(0.5f, -0.9f), 1.0f);
    EXPECT_LE(std::abs(3.0f * guard.safetyGain(0.5f, -3.0f)), ms::OriginalGuard::kLimit);
    float g = 0.0f;
    for (int i = 0; i < 48000; ++i)
        g = guard.safetyGain(0.1f, 0.1f);
    EXPECT_GT(g, 0.999f);
}
