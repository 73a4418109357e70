// The Equalizer as the user hears it: the real processor with only the Equalizer switched on,
// fed with tones and DC made on the spot.
#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"
#include "tests/support/OnlyModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    constexpr double kPi = 3.14159265358979323846;

    // The test tables fill this struct by position, so the order of the fields is part of their
    // meaning: { eq::kLowCut, 300.0f, 0.0f, 0.707f, 5 } sets type, freq, gain, q and slope and
    // leaves the rest at the defaults. Moving a field or putting a new one in the middle silently
    // changes those tables.
    struct Band
    {
        int type = eq::kBell;
        float freq = 1000.0f;
        float gain = 0.0f;
        float q = 1.0f;
        // An index into the slopes, not a number of decibels: the cases below pair 0 with 6
        // dB/Okt, 3 with 24 and 5 with 48.
        int slope = 3;
        // At 0 the band is static; the dynamic test gives it a value, whose sign says whether a
        // loud signal lowers or raises the gain.
        float range = 0.0f;
        float thresh = -24.0f;
        float attack = 10.0f;
        float release = 120.0f;
        int place = eq::kStereo;
    };

    // Takes an amplitude ratio, not a power. A ratio of 0 gives minus infinity, so outputs that
    // must be silent are compared as plain amplitudes instead.
    double db(double linear) { return 20.0 * std::log10(linear); }

    // Amplitude and phase of the tone at `freq` in x[0, n). With n a whole number of its cycles,
    // the periodic Hann window lets no other whole-cycle tone leak into it.
    std::complex<double> toneIn(const float* x, int n, double freq, double fs)
    {
        // The rotation from one sample to the next. Multiplying by it replaces a sine and cosine
        // call per sample.
        const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * freq / fs);
        std::complex<double> phasor = 1.0, sum = 0.0;
        // Repeated multiplication lets the length of the phasor drift away from 1 by rounding, so
        // every 1024 samples it is scaled back; over a window of 96000 samples the drift would
        // otherwise build up in the sum.
        for (int i = 0; i < n; ++i)
        {
            // Dividing by n and not by n - 1 makes the window periodic, which the freedom from
            // leakage depends on.
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
            sum += w * (double) x[i] * phasor;
            phasor *= turn;
            if ((i & 1023) == 0)
                phasor /= std::abs(phasor);
        }
        // The Hann weights sum to n / 2, and a real sine puts half of its amplitude at the
        // positive frequency, so an amplitude A sums to A * n / 4. With A = 0.1 and n = 9600 the
        // sum has magnitude 240, and 240 * 4 / 9600 gives 0.1 back.
        return sum * (4.0 / n);
    }

    // A stereo buffer whose left and right samples are gainL and gainR times signal(i).
    juce::AudioBuffer<float> makeStereo(int numSamples, float gainL, float gainR, const std::function<double(int)>& signal)
    {
        juce::AudioBuffer<float> audio(2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = signal(i);
            audio.setSample(0, i, (float) (gainL * x));
            audio.setSample(1, i, (float) (gainR * x));
        }
        return audio;
    }

    // The lambda captures by value, so it stays valid after this function returns. The phase is 0
    // at i = 0, which lets a test work out where the crests fall.
    std::function<double(int)> sine(double freq, double fs, double amplitude)
    {
        return [=](int i) { return amplitude * std::sin(2.0 * kPi * freq * i / fs); };
    }

    // Holds one processor and the steps to drive it. A case normally runs renew, setBand, prepare
    // and then run; bands are set before prepare because a preparation puts them straight on their
    // settings, while a later change glides.
    class EqualizerTest : public ::testing::Test
    {
    protected:
        // Declared before the processor so that JUCE is initialised before the processor is built
        // and shut down after it is destroyed; members are destroyed in reverse order.
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();

        void renew()
        {
            // The old processor goes first, so that two never exist at once. References into it,
            // such as one to eqBands, dangle from here on, and settings and preparation have to be
            // made again.
            processor.reset();
            processor = std::make_unique<GlimmerhainProcessor>();
        }

        void set(const juce::String& id, float plain) { processor->setParam(id, plain); }
        void setField(int b, const char* field, float plain) { set(GlimmerhainProcessor::bandId(b, field), plain); }

        // Writes the whole band, so nothing from an earlier setting survives. It also forces
        // "used" to 1, so a test that wants an unused band has to clear that field afterwards.
        void setBand(int b, const Band& band, bool on = true)
        {
            setField(b, "used", 1.0f);
            setField(b, "on", on ? 1.0f : 0.0f);
            setField(b, "type", (float) band.type);
            setField(b, "freq", band.freq);
            setField(b, "gain", band.gain);
            setField(b, "q", band.q);
            setField(b, "slope", (float) band.slope);
            setField(b, "range", band.range);
            setField(b, "thresh", band.thresh);
            setField(b, "attack", band.attack);
            setField(b, "release", band.release);
            setField(b, "place", (float) band.place);
        }

        // The band as the processor reads it: parameter values land on their grid.
        eq::BandSettings heard(int b) const
        {
            const auto get = [&](const char* field)
            { return processor->apvts.getRawParameterValue(GlimmerhainProcessor::bandId(b, field))->load(); };
            eq::BandSettings s;
            // Switches are stored as floats, hence the comparison with 0.5. A band counts as on
            // only when both flags are set.
            s.on = get("used") > 0.5f && get("on") > 0.5f;
            s.type = (int) get("type");
            s.freq = get("freq");
            s.gain = get("gain");
            s.q = get("q");
            s.slope = (int) get("slope");
            s.range = get("range");
            s.thresh = get("thresh");
            s.attack = get("attack");
            s.release = get("release");
            s.place = (int) get("place");
            return s;
        }

        // The static response of one band at one frequency, taken from the settings after they
        // have landed on their grid, so rounding of a parameter does not show up as an error.
        // extraGainDb is added to the gain before the design, which is how the dynamic test
        // includes its offset.
        double designedDb(int b, double freq, double fs, float extraGainDb = 0.0f) const
        {
            const auto s = heard(b);
            return eq::responseDb(eq::design(s, s.gain + extraGainDb, fs), freq, fs);
        }

        // Only the Equalizer colours the sound; the Maximizer, switched off, only delays it.
        void prepare(double fs, int blockSize = 512)
        {
            // The modules are switched before the preparation, so that the processor is prepared
            // in the state in which it will run.
            glimtest::onlyModuleOn(*processor, "eq");
            processor->prepareToPlay(fs, blockSize);
        }

        // Output sample i + latency() answers input sample i. Ask after prepare, as the tests do.
        int latency() const { return processor->getLatencySamples(); }

        // Processes [start, end) in place. Calling it twice with a setting changed in between puts
        // the change exactly at the boundary, because a new block begins at `start` whatever the
        // block size. Keep a copy of the input if it is needed later.
        void run(juce::AudioBuffer<float>& audio, int start, int end, int blockSize = 512)
        {
            juce::MidiBuffer midi;
            for (int i = start; i < end; i += blockSize)
            {
                // The view refers to the samples of `audio` without copying them, so the output
                // lands in the caller's buffer. The last block is cut short when the range is not
                // a multiple of blockSize.
                juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, i, std::min(blockSize, end - i));
                processor->processBlock(view, midi);
            }
        }

        void run(juce::AudioBuffer<float>& audio, int blockSize = 512) { run(audio, 0, audio.getNumSamples(), blockSize); }

        // DC of 0.5 through `band` on a fresh processor, the band switched on at sample `on`:
        // how a band that was never on comes in. Replaces the processor.
        juce::AudioBuffer<float> switchedOnFresh(int b, const Band& band, double fs, int on, int length)
        {
            renew();
            // Everything but the switch is in place before the preparation, so at sample `on`
            // nothing but the switch changes and no other setting is still gliding.
            setBand(b, band, false);
            prepare(fs, 64);
            auto reference = makeStereo(length, 1.0f, 1.0f, [](int) { return 0.5; });
            run(reference, 0, on, 64);
            setField(b, "on", 1.0f);
            run(reference, on, length, 64);
            return reference;
        }
    };
}

//==============================================================================
TEST_F(EqualizerTest, WhatTheRunningEqualizerDoesIsTheResponseItsDisplayDraws)
{
    const struct
    {
        const char* what;
        std::vector<Band> bands;
    } cases[] = {
        { "bell boost", { { eq::kBell, 1000.0f, 9.0f, 1.4f } } },
        { "narrow bell cut", { { eq::kBell, 300.0f, -12.0f, 4.0f } } },
        { "low shelf", { { eq::kLowShelf, 200.0f, 6.0f, 0.707f } } },
        { "high shelf", { { eq::kHighShelf, 5000.0f, -8.0f, 1.0f } } },
        { "low cut 6 dB/Okt", { { eq::kLowCut, 300.0f, 0.0f, 0.707f, 0 } } },
        { "low cut 12 dB/Okt", { { eq::kLowCut, 300.0f, 0.0f, 0.707f, 1 } } },
        { "low cut 18 dB/Okt", { { eq::kLowCut, 300.0f, 0.0f, 0.707f, 2 } } },
        { "low cut 24 dB/Okt", { { eq::kLowCut, 300.0f, 0.0f, 0.707f, 3 } } },
        { "low cut 36 dB/Okt", { { eq::kLowCut, 300.0f, 0.0f, 0.707f, 4 } } },
        { "low cut 48 dB/Okt, resonant", { { eq::kLowCut, 300.0f, 0.0f, 2.0f, 5 } } },
        { "high cut 18 dB/Okt", { { eq::kHighCut, 4000.0f, 0.0f, 0.707f, 2 } } },
        { "high cut 48 dB/Okt", { { eq::kHighCut, 4000.0f, 0.0f, 0.707f, 5 } } },
        { "notch", { { eq::kNotch, 1000.0f, 0.0f, 4.0f } } },
        { "band-pass", { { eq::kBandPass, 2000.0f, 0.0f, 2.0f } } },
        { "four bands in series",
          { { eq::kLowCut, 40.0f, 0.0f, 0.707f, 5 },
            { eq::kBell, 2500.0f, 4.0f, 1.0f },
            { eq::kHighShelf, 10000.0f, 3.0f, 0.707f },
            { eq::kHighCut, 18000.0f, 0.0f, 0.707f, 3 } } },
    };

    // Whole numbers of hertz, so each tone completes whole cycles in the one-second window. The
    // highest stays below 22050 Hz, half of the lower sample rate.
    const int tones[] = { 31, 47, 73, 110, 170, 260, 400, 610, 940, 1430, 2200, 3400, 5200, 7900, 12100, 16300, 19900 };

    for (double fs : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            renew();
            for (size_t b = 0; b < c.bands.size(); ++b)
                setBand((int) b, c.bands[b]);
            prepare(fs);

            // Half a second to settle, then one second measured: whole cycles of every tone.
            const int settle = (int) fs / 2, window = (int) fs;
            auto audio = makeStereo(settle + window, 1.0f, 1.0f, [&](int i)
            {
                // The 17 tones of 0.02 can add up to at most 0.34, well under full scale. Adding f
                // as a phase in radians keeps them from all starting at zero together.
                double x = 0.0;
                for (int f : tones)
                    x += 0.02 * std::sin(2.0 * kPi * f * i / fs + f);
                return x;
            });
            // run overwrites `audio`, so the input is kept for comparison.
            const auto input = audio;
            run(audio);

            for (int f : tones)
            {
                // Bands in series multiply their amplitudes, so their responses in dB add up.
                double expected = 0.0;
                for (size_t b = 0; b < c.bands.size(); ++b)
                    expected += designedDb((int) b, f, fs);
                // A tone this far down has an amplitude below 0.02 * 10^(-70 / 20), about 6e-6,
                // too little to measure to the tolerances below.
                if (expected < -70.0)
                    continue;

                // Neither measurement is shifted by the latency: the amplitude of a steady tone
                // over whole cycles does not depend on where the window starts.
                const double in = std::abs(toneIn(input.getReadPointer(0) + settle, window, f, fs));
                for (int ch = 0; ch < 2; ++ch)
                {
                    const double measured = db(std::abs(toneIn(audio.getReadPointer(ch) + settle, window, f, fs)) / in);
                    // 0.02 dB is about 0.23 % in amplitude. Below -40 dB the same absolute error
                    // weighs far more, so the tolerance widens.
                    EXPECT_NEAR(measured, expected, expected > -40.0 ? 0.02 : 0.3)
                        << c.what << ", " << f << " Hz at " << fs << " Hz, channel " << ch;
                }
            }
        }
}

//==============================================================================
TEST_F(EqualizerTest, AMovedSettingCoversThirtyPercentOfTheWayEverySixteenSamples)
{
    // Host blocks of 16 give one step per block; blocks of 40 give three (16, 16 and a short 8).
    for (const int blockSize : { 16, 40 })
    {
        renew();
        setBand(3, { eq::kBell, 100.0f, 0.0f, 1.0f });
        prepare(48000.0, blockSize);

        auto audio = makeStereo(blockSize * 21, 1.0f, 1.0f, sine(440.0, 48000.0, 0.1));
        run(audio, 0, blockSize, blockSize);

        // Right after a preparation the band starts on its settings.
        const auto& state = processor->chain->eqBands[3];
        const auto before = heard(3);
        EXPECT_EQ(state.current.freq, before.freq);
        EXPECT_EQ(state.current.gain, before.gain);
        EXPECT_EQ(state.current.q, before.q);

        setField(3, "freq", 1000.0f);
        setField(3, "gain", 12.0f);
        setField(3, "q", 4.0f);
        const auto after = heard(3);

        const int stepsPerBlock = (blockSize + 15) / 16;
        for (int block = 1; block <= 20; ++block)
        {
            run(audio, block * blockSize, (block + 1) * blockSize, blockSize);

            const double remaining = std::pow(0.7, block * stepsPerBlock);
            const auto logGlide = [&](float from, float to)
            { return std::exp(std::log((double) to) + remaining * (std::log((double) from) - std::log((double) to))); };

            EXPECT_NEAR(state.current.freq, logGlide(before.freq, after.freq), 1e-4 * after.freq) << "block " << block;
            EXPECT_NEAR(state.current.q, logGlide(before.q, after.q), 1e-4 * after.q) << "block " << block;
            EXPECT_NEAR(state.current.gain, after.gain + remaining * (before.gain - after.gain), 1e-4) << "block " << block;
        }
    }
}

TEST_F(EqualizerTest, ASettingThatJumpsDoesNotClick)
{
    // A click is energy in the second difference of the output. Gain jumps would click when
    // switched over in one sample: the glide must take most of that away. Frequency jumps
    // hardly click even then: they must leave no more of it than the tone has by itself.
    const struct
    {
        const char* what;
        Band from;
        // The one field that jumps to `to` while the tone plays; the others keep the values in
        // `from`.
        const char* field;
        float to;
    } cases[] = {
        { "bell gain -12 to +12 dB", { eq::kBell, 250.0f, -12.0f, 1.0f }, "gain", 12.0f },
        { "bell gain 0 to -30 dB", { eq::kBell, 250.0f, 0.0f, 1.0f }, "gain", -30.0f },
        { "low shelf gain 0 to +15 dB", { eq::kLowShelf, 1000.0f, 0.0f, 0.707f }, "gain", 15.0f },
        { "bell frequency 2 kHz to 250 Hz", { eq::kBell, 2000.0f, 12.0f, 2.0f }, "freq", 250.0f },
        { "high cut 4 kHz to 300 Hz", { eq::kHighCut, 4000.0f, 0.0f, 0.707f, 3 }, "freq", 300.0f },
    };

    // Each jump lands on a crest of a 250 Hz tone (period 192 samples), where a click is loudest.
    const double fs = 48000.0, toneHz = 250.0, amplitude = 0.25;
    // 62 whole periods plus a quarter period of 48 samples put the jump on the crest. The window
    // of 4800 samples holds 25 periods, as toneIn needs. The second window in `length` leaves room
    // for reading the output later by the latency, which must therefore not exceed 4800 samples.
    const int jump = 62 * 192 + 48, window = 4800, length = jump + 2 * window;

    const auto clickEnergy = [&](const float* y)
    {
        double sum = 0.0;
        for (int i = jump - 16; i < jump + window; ++i)
        {
            // A slow tone almost cancels here, while a step of height s leaves s and then -s, so
            // it adds about 2 * s * s to the sum.
            const double d = (double) y[i] - 2.0 * y[i - 1] + y[i - 2];
            sum += d * d;
        }
        return sum;
    };

    for (const auto& c : cases)
    {
        renew();
        setBand(0, c.from);
        prepare(fs, 256);

        auto audio = makeStereo(length, 1.0f, 1.0f, sine(toneHz, fs, amplitude));
        const auto input = audio;

        run(audio, 0, jump, 256);
        // Read before the field is changed; `before` and `after` are the two filters that the
        // instant switch uses below.
        const auto before = heard(0);
        const double gainBefore = designedDb(0, toneHz, fs);
        setField(0, c.field, c.to);
        const auto after = heard(0);
        const double gainAfter = designedDb(0, toneHz, fs);
        run(audio, jump, length, 256);

        // The same filter switched over in one sample.
        std::vector<float> instant((size_t) length);
        {
            const auto a = eq::design(before, before.gain, fs);
            const auto b = eq::design(after, after.gain, fs);
            // One state serves both designs, so the filter memory carries over at the jump and
            // just the coefficients change. This path has no delay, so its click energy is taken
            // without the latency offset.
            double state[8] {};
            for (int i = 0; i < length; ++i)
                instant[(size_t) i] = (float) eq::tick(i < jump ? a : b, state, input.getSample(0, i));
        }

        // The tone alone, at the louder of the two settings.
        const double w = 2.0 * kPi * toneHz / fs;
        const double louder = amplitude * std::pow(10.0, std::max(gainBefore, gainAfter) / 20.0);
        // The second difference of a sine of amplitude A has an amplitude of about A * w * w, and
        // its mean square is half of that squared. The count window + 16 matches the range that
        // clickEnergy sums over.
        const double toneOnly = (window + 16) * 0.5 * std::pow(louder * w * w, 2.0);

        const double glided = clickEnergy(audio.getReadPointer(0) + latency());
        // The larger bound applies. For a strong click it is a quarter of the energy of the
        // instant switch; where the switch hardly clicks, it is the energy of the tone itself plus
        // 5 %.
        EXPECT_LT(glided, std::max(0.25 * clickEnergy(instant.data()), 1.05 * toneOnly)) << c.what;

        // It still arrives: the last 100 ms have the new response.
        const double arrivedDb = db(std::abs(toneIn(audio.getReadPointer(0) + length - window, window, toneHz, fs))
                                    / std::abs(toneIn(input.getReadPointer(0) + length - window, window, toneHz, fs)));
        EXPECT_NEAR(arrivedDb, gainAfter, 0.02) << c.what;
    }
}

//==============================================================================
TEST_F(EqualizerTest, ABandSwitchedOffFadesOutOverSixtyFourSamplesAndComesBackFromSilence)
{
    // DC through a band-pass: fully on the band passes nothing, fully off all of it, so the
    // output shows the fade itself.
    const double fs = 48000.0;
    const Band bandPass { eq::kBandPass, 1000.0f, 0.0f, 1.0f };
    setBand(2, bandPass);
    prepare(fs, 64);

    const int off = 24000, on = 30016, length = 36000;
    auto audio = makeStereo(length, 1.0f, 1.0f, [](int) { return 0.5; });
    run(audio, 0, off, 64);
    setField(2, "on", 0.0f);
    run(audio, off, on, 64);
    EXPECT_FALSE(processor->chain->eqBands[2].current.on) << "the band stopped after its fade-out";
    setField(2, "on", 1.0f);
    run(audio, on, length, 64);

    const int d = latency();
    const float* left = audio.getReadPointer(0);
    EXPECT_NEAR(left[off + d - 1], 0.0f, 1e-4f) << "the band was fully on";
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR(left[off + d + j], 0.5f * (float) (j + 1) / 64.0f, 1e-4f) << "sample " << j << " of the fade-out";
    for (int i = off + d + 64; i < on + d; ++i)
        ASSERT_EQ(left[i], 0.5f) << "sample " << i << " after the fade-out";

    // Switched on again, it sounds exactly like a band that was never on: its memory is gone.
    const auto reference = switchedOnFresh(2, bandPass, fs, on, length);

    for (int i = on + d; i < length; ++i)
        ASSERT_EQ(left[i], reference.getSample(0, i)) << "sample " << i - on - d << " after switching on again";
    EXPECT_NEAR(left[on + d], 0.5f, 0.01f) << "the fade-in starts from the dry signal";
}

TEST_F(EqualizerTest, ABandSwitchedOffAcrossARestartStillFadesInWhenSwitchedOnAgain)
{
    // The band stood fully faded in when the Equalizer was switched off; it was switched off
    // itself while nothing ran, and the host prepared again. Switched on later, it must fade
    // in as a band that was never on does, not jump in at full.
    const double fs = 48000.0;
    const Band bandPass { eq::kBandPass, 1000.0f, 0.0f, 1.0f };
    const int on = 4800, length = 9600;

    setBand(2, bandPass);
    prepare(fs, 64);
    // 4800 samples are ample for the band to come fully in before it is switched off.
    auto warmUp = makeStereo(4800, 1.0f, 1.0f, [](int) { return 0.5; });
    run(warmUp, 64);
    set("eq_on", 0.0f);
    // No block runs between these changes and the preparation, so the band gets no chance to fade
    // out by processing. The preparation alone has to bring it to the off state.
    setField(2, "on", 0.0f);
    processor->prepareToPlay(fs, 64);
    set("eq_on", 1.0f);

    auto audio = makeStereo(length, 1.0f, 1.0f, [](int) { return 0.5; });
    run(audio, 0, on, 64);
    setField(2, "on", 1.0f);
    run(audio, on, length, 64);

    const auto reference = switchedOnFresh(2, bandPass, fs, on, length);

    // Read from the fresh processor, which was prepared with the same sample rate and modules.
    const int d = latency();
    EXPECT_NEAR(audio.getSample(0, on + d), 0.5f, 0.01f) << "the fade-in starts from the dry signal";
    for (int i = on + d; i < length; ++i)
        ASSERT_NEAR(audio.getSample(0, i), reference.getSample(0, i), 1e-6f) << "sample " << i - on - d << " after switching on";
}

TEST_F(EqualizerTest, ABandSoundsOnlyWhenItIsBothInUseAndSwitchedOn)
{
    const struct
    {
        const char* what;
        float used, on;
        bool changes;
    } cases[] = {
        { "in use, switched on", 1.0f, 1.0f, true },
        { "in use, switched off", 1.0f, 0.0f, false },
        { "not in use, switched on", 0.0f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        renew();
        setBand(5, { eq::kBell, 1000.0f, 12.0f, 1.0f });
        // Has to follow setBand, which sets both flags to 1 itself.
        setField(5, "used", c.used);
        setField(5, "on", c.on);
        prepare(48000.0);

        // The right channel is inverted and at half level, so swapped or mixed channels could not
        // pass as identical.
        auto audio = makeStereo(9600, 1.0f, -0.5f, sine(1000.0, 48000.0, 0.2));
        const auto input = audio;
        run(audio);

        // Compares bit for bit, shifted by the latency. The first latency() output samples are
        // left out because they have no input sample to answer.
        bool identical = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency(); i < audio.getNumSamples(); ++i)
                identical = identical && audio.getSample(ch, i) == input.getSample(ch, i - latency());
        EXPECT_EQ(identical, ! c.changes) << c.what;
    }
}

//==============================================================================
TEST_F(EqualizerTest, ADynamicBandMovesItsGainWithTheLevelInItsOwnRange)
{
    struct Case
    {
        const char* what;
        Band band;
        // toneDb is the peak amplitude of the sine in dB: -20 gives 0.1.
        double toneHz, toneDb;
        float left, right;
        double expectedDb;
    };

    // The static gain is 0 dB, so for a bell or shelf whatever gain is measured comes from the
    // dynamics. The short attack and long release make the detected level rise quickly and hardly
    // fall between crests, so the offset holds nearly still while it is measured.
    const auto dynamic = [](int type, float freq, float range, int place = eq::kStereo)
    {
        Band b { type, freq, 0.0f, 1.0f };
        b.range = range;
        b.thresh = -24.0f;
        b.attack = 0.1f;
        b.release = 2000.0f;
        b.place = place;
        return b;
    };

    // With a threshold of -24, a tone at -20 is 4 dB over and moves the gain by 3 dB, half of the
    // range; at -12 it is 12 dB over and stops at the full 6 dB. The notch is probed at 1100 Hz,
    // beside its centre, where there is still a tone left to measure.
    const Case cases[] = {
        { "bell, 12 dB over the threshold: the range limits", dynamic(eq::kBell, 1000.0f, -6.0f), 1000.0, -12.0, 1.0f, 1.0f, -6.0 },
        { "bell, 4 dB over the threshold", dynamic(eq::kBell, 1000.0f, -6.0f), 1000.0, -20.0, 1.0f, 1.0f, -3.0 },
        { "bell, under the threshold", dynamic(eq::kBell, 1000.0f, -6.0f), 1000.0, -30.0, 1.0f, 1.0f, 0.0 },
        { "bell, upward range", dynamic(eq::kBell, 1000.0f, 6.0f), 1000.0, -12.0, 1.0f, 1.0f, 6.0 },
        { "bell, loud tone far outside its range", dynamic(eq::kBell, 1000.0f, -6.0f), 10000.0, -12.0, 1.0f, 1.0f, 0.0 },
        { "low shelf hears the lows", dynamic(eq::kLowShelf, 200.0f, -6.0f), 52.0, -20.0, 1.0f, 1.0f, -3.0 },
        { "low shelf ignores the highs", dynamic(eq::kLowShelf, 200.0f, -6.0f), 3000.0, -6.0, 1.0f, 1.0f, 0.0 },
        { "high shelf hears the highs", dynamic(eq::kHighShelf, 4000.0f, -6.0f), 11987.0, -20.0, 1.0f, 1.0f, -3.0 },
        { "high shelf ignores the lows", dynamic(eq::kHighShelf, 4000.0f, -6.0f), 500.0, -6.0, 1.0f, 1.0f, 0.0 },
        { "stereo follows a left-only signal", dynamic(eq::kBell, 1000.0f, -6.0f), 1000.0, -20.0, 1.0f, 0.0f, -3.0 },
        { "side ignores a centred signal", dynamic(eq::kBell, 1000.0f, -6.0f, eq::kSide), 1000.0, -6.0, 1.0f, 1.0f, 0.0 },
        { "notch stays static", dynamic(eq::kNotch, 1000.0f, 6.0f), 1100.0, -6.0, 1.0f, 1.0f, 0.0 },
    };

    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        renew();
        setBand(1, c.band);
        prepare(fs);

        // The one-second window holds whole cycles of any tone with a whole number of hertz,
        // including 52 and 11987 Hz.
        const int settle = 48000, window = 48000;
        auto audio = makeStereo(settle + window, c.left, c.right, sine(c.toneHz, fs, std::pow(10.0, c.toneDb / 20.0)));
        const auto input = audio;
        run(audio);

        // The value as the last block left it, which is why the offset has to be steady by then.
        // The tolerance covers the small ripple of the level.
        EXPECT_NEAR(processor->eqDynamicGainDb[1].load(), c.expectedDb, 0.15) << c.what;

        // The sound follows: the tone comes out with the static response plus the offset.
        const bool shapesGain = c.band.type <= eq::kHighShelf;
        // The type comparison relies on the enum keeping the bell and the shelves at or before
        // eq::kHighShelf. For other types the design gets no extra gain.
        const double expectedOut = designedDb(1, c.toneHz, fs, shapesGain ? (float) c.expectedDb : 0.0f);
        // Measured on the left channel, the one that carries a signal in every case, including the
        // left-only one.
        const double measured = db(std::abs(toneIn(audio.getReadPointer(0) + settle, window, c.toneHz, fs))
                                   / std::abs(toneIn(input.getReadPointer(0) + settle, window, c.toneHz, fs)));
        EXPECT_NEAR(measured, expectedOut, 0.2) << c.what;
    }
}

//==============================================================================
TEST_F(EqualizerTest, EachChannelPlacementActsOnItsOwnSignal)
{
    // A +12 dB bell at 1 kHz fed a 1 kHz tone; gains are relative to the left input's amplitude,
    // NAN where the output must stay silent.
    const double g = std::pow(10.0, 12.0 / 20.0);
    // For a left-only signal of 1, mid and side are both 0.5. Boosting the mid by g = 3.98 gives a
    // left of (g + 1) / 2 = 2.49, or 7.9 dB, and a right of (g - 1) / 2 = 1.49, or 3.5 dB.
    // Boosting the side gives the same amplitudes with the right inverted, which an amplitude
    // measurement does not see.
    const struct
    {
        int place;
        const char* what;
        float left, right;
        double leftDb, rightDb;
    } cases[] = {
        { eq::kStereo, "Stereo", 1.0f, 1.0f, 12.0, 12.0 },
        { eq::kStereo, "Stereo, left only", 1.0f, 0.0f, 12.0, NAN },
        { eq::kLeft, "Links", 1.0f, 1.0f, 12.0, 0.0 },
        { eq::kRight, "Rechts", 1.0f, 1.0f, 0.0, 12.0 },
        { eq::kMid, "Mid, centred", 1.0f, 1.0f, 12.0, 12.0 },
        { eq::kMid, "Mid, opposite phase", 1.0f, -1.0f, 0.0, 0.0 },
        { eq::kMid, "Mid, left only", 1.0f, 0.0f, db((g + 1.0) / 2.0), db((g - 1.0) / 2.0) },
        { eq::kSide, "Side, opposite phase", 1.0f, -1.0f, 12.0, 12.0 },
        { eq::kSide, "Side, centred", 1.0f, 1.0f, 0.0, 0.0 },
        { eq::kSide, "Side, left only", 1.0f, 0.0f, db((g + 1.0) / 2.0), db((g - 1.0) / 2.0) },
    };

    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        renew();
        Band bell { eq::kBell, 1000.0f, 12.0f, 1.0f };
        bell.place = c.place;
        setBand(0, bell);
        prepare(fs);

        // 9600 samples are 200 whole cycles of the 1 kHz tone.
        const int settle = 4800, window = 9600;
        auto audio = makeStereo(settle + window, c.left, c.right, sine(1000.0, fs, 0.1));
        const auto input = audio;
        run(audio);

        const double in = std::abs(toneIn(input.getReadPointer(0) + settle, window, 1000.0, fs));
        const double expected[2] = { c.leftDb, c.rightDb };
        for (int ch = 0; ch < 2; ++ch)
        {
            const double out = std::abs(toneIn(audio.getReadPointer(ch) + settle, window, 1000.0, fs));
            // NAN needs its own branch because a comparison with it is never true, and db of a
            // silent channel would be minus infinity. The limit of 1e-6 is 120 dB below the left
            // input.
            if (std::isnan(expected[ch]))
                EXPECT_LT(out, 1e-6 * in) << c.what << ", channel " << ch << " stays silent";
            else
                EXPECT_NEAR(db(out / in), expected[ch], 0.02) << c.what << ", channel " << ch;
        }
    }
}
