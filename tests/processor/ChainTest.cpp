#include "ProcessorFixture.h"
#include "processor/ChainState.h"

using glimtest::ProcessorTest;

namespace
{
    // Output sample i must be input sample i - delay (zero before the start).
    ::testing::AssertionResult isDelayedCopy(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                              int delay, int channels = 2, float gain = 1.0f, float tolerance = 0.0f)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                // With a delay of 78, outputs 0 to 77 must be zero and output 78 is held against
                // input 0. The condition also keeps the index from going negative.
                const float expected = i >= delay ? gain * input.getSample(ch, i - delay) : 0.0f;
                // The default tolerance of 0 demands bit-exact samples, so even a rounding
                // difference in a switched-off module fails.
                if (std::abs(output.getSample(ch, i) - expected) > tolerance)
                    return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": "
                                                         << output.getSample(ch, i) << " instead of " << expected;
            }
        return ::testing::AssertionSuccess();
    }

    // The samples waiting in a FIFO, oldest first.
    std::vector<float> drain(ScopeFifo<1>& fifo)
    {
        std::vector<float> out;
        int s1, n1, s2, n2;
        // A ring buffer hands out its content as two ranges: up to the end of the storage, then on
        // from its start. The second is empty when nothing wraps, and joining them in this order
        // keeps the oldest sample first.
        fifo.fifo.prepareToRead(fifo.fifo.getNumReady(), s1, n1, s2, n2);
        out.insert(out.end(), fifo.data[0] + s1, fifo.data[0] + s1 + n1);
        out.insert(out.end(), fifo.data[0] + s2, fifo.data[0] + s2 + n2);
        // This gives the space back, so a drain also empties the FIFO. Some tests call it just for
        // that and ignore the result.
        fifo.fifo.finishedRead(n1 + n2);
        return out;
    }

    // Gives the arrival time of an impulse sent at sample 0. The -1 for an all-zero signal can't
    // be mistaken for an arrival at once, which is 0.
    int firstNonZero(const std::vector<float>& v)
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0.0f)
                return (int) i;
        return -1;
    }

    // The only non-zero sample is the first, so the index where it turns up later is the delay
    // itself.
    juce::AudioBuffer<float> impulse(int numSamples, int channels = 2)
    {
        juce::AudioBuffer<float> b(channels, numSamples);
        b.clear();
        for (int ch = 0; ch < channels; ++ch)
            b.setSample(ch, 0, 0.5f);
        return b;
    }

    // The side chain is listed as disabled rather than left out, so the layout still describes
    // both input buses.
    GlimmerhainProcessor::BusesLayout layoutOfMono()
    {
        GlimmerhainProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::mono());
        layout.inputBuses.add(juce::AudioChannelSet::disabled());
        layout.outputBuses.add(juce::AudioChannelSet::mono());
        return layout;
    }

    // It reports the same stopped position on each call, so any advance in the time a test reads
    // was added by the processor.
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying(false);
            info.setTimeInSeconds(12.5);
            return info;
        }
    };
}

TEST_F(ProcessorTest, WithEverythingOffTheOutputIsTheInputDelayedByTheReportedLatency)
{
    // Sample rate and expected latency in samples. The latency doesn't scale exactly with the
    // rate: 96 kHz gives 150, not twice 78.
    const std::pair<double, int> rates[] = { { 44100.0, 72 }, { 48000.0, 78 }, { 96000.0, 150 } };
    setNeutral();
    for (const auto& [rate, latency] : rates)
    {
        processor->prepareToPlay(rate, 512);
        EXPECT_EQ(processor->getLatencySamples(), latency) << rate;

        const auto input = glimtest::makeMusic(20000);
        auto output = input;
        // Blocks of 441 samples don't divide the 20000 evenly, so block edges fall at odd places
        // in the signal. The delay must run on across them without a gap.
        glimtest::processInBlocks(*processor, output, 441);
        EXPECT_TRUE(isDelayedCopy(input, output, latency)) << rate;
    }
}

TEST_F(ProcessorTest, OriginalIsTheInputDelayedLikeTheProcessedSignal)
{
    // The processed signal is changed (loud Maximizer, output gain); "Original" is not.
    set("max_gain", 12.0f);
    set("out_gain", -6.0f);
    set("dither", 0.0f);
    set("compare", 1.0f);
    set("match_level", 0.0f);
    processor->prepareToPlay(48000.0, 512);

    const auto input = glimtest::makeMusic(48000);
    auto output = input;
    glimtest::processInBlocks(*processor, output, 512);

    // After the 20 ms cross-fade (960 samples) only the delayed input is heard.
    const int fade = 960;
    // 48000 - 960 - 78 = 46962 samples: what is left once the fade and the latency are taken off,
    // so that both copies stay inside their buffers.
    juce::AudioBuffer<float> tailIn(2, 48000 - fade - 78), tailOut(2, 48000 - fade - 78);
    for (int ch = 0; ch < 2; ++ch)
    {
        tailIn.copyFrom(ch, 0, input, ch, fade, tailIn.getNumSamples());
        // The output is read 78 samples later than the input, from 1038 instead of 960. That
        // cancels the latency, so the comparison below uses a delay of 0.
        tailOut.copyFrom(ch, 0, output, ch, fade + 78, tailOut.getNumSamples());
    }
    EXPECT_TRUE(isDelayedCopy(tailIn, tailOut, 0));
}

TEST_F(ProcessorTest, SwitchingToOriginalCrossFadesLinearlyOverTwentyMilliseconds)
{
    setNeutral();
    set("out_gain", -24.0f);
    set("match_level", 0.0f);
    processor->prepareToPlay(44100.0, 512);

    // With a constant level the latency can't be seen once the delay line is full, so each output
    // sample depends on the fade weight alone.
    juce::AudioBuffer<float> audio(2, 4096);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            audio.setSample(ch, i, 0.5f);
    glimtest::processInBlocks(*processor, audio, 512);   // the delay line is full of 0.5 now

    set("compare", 1.0f);
    // The first run overwrote the buffer with its output, so the input has to be written again.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            audio.setSample(ch, i, 0.5f);
    glimtest::processInBlocks(*processor, audio, 512);

    // 0.5 at -24 dB is about 0.032, far enough from the Original's 0.5 for the fade to be read off
    // clearly.
    const float processed = 0.5f * std::pow(10.0f, -24.0f / 20.0f);
    const int fade = 882;
    for (int j : { 0, 100, 440, 881, 882, 2000 })
    {
        // The weight counts from 1, so sample 0 already holds 1/882 of the Original. Sample 440 is
        // the middle, 441/882 = 0.5 and a level of about 0.266, and sample 881 is the first with
        // the Original alone.
        const float w = std::min(1.0f, (float) (j + 1) / (float) fade);
        EXPECT_NEAR(audio.getSample(0, j), (1.0f - w) * processed + w * 0.5f, 2e-4f) << "sample " << j;
    }
}

TEST_F(ProcessorTest, OriginalIsLevelMatchedToTheOutputButRaisedBy24DbAtMost)
{
    setNeutral();
    set("compare", 1.0f);
    set("match_level", 1.0f);

    struct Case { float outGain; float expectedGain; };
    // The gains are the decibels as factors: 6 dB is about 2 and -10 dB is 0.316. The last case
    // asks for 30 dB, a factor of 31.6, and must stop at 24 dB, which is 15.849. It has to stay
    // last, because it switches the Maximizer on and nothing switches it off again.
    for (const auto& c : { Case { 6.0f, 2.0f }, Case { -10.0f, 0.31623f }, Case { 24.0f, 15.849f } })
    {
        set("out_gain", c.outGain);
        if (c.outGain == 24.0f)
        {
            // Another 6 dB from the (unlimited at this level) Maximizer: 30 dB in all.
            set("max_on", 1.0f);
            set("max_gain", 6.0f);
            set("max_ceiling", 0.0f);
        }
        processor->prepareToPlay(48000.0, 512);

        // The capped case starts ten times quieter, which leaves room for 30 dB of gain before the
        // Maximizer would have to limit.
        auto input = glimtest::makeMusic(48000 * 6, 2, 99, c.outGain == 24.0f ? 0.01f : 0.1f);
        auto output = input;
        glimtest::processInBlocks(*processor, output, 512);

        // Over the last second the short-term loudness of both paths is settled.
        double ratio = 0.0;
        int counted = 0;
        // Every 37th sample is enough for a mean: about 1300 readings over the last second.
        for (int i = 48000 * 5; i < 48000 * 6; i += 37)
        {
            const float in = input.getSample(0, i - 78);
            // Near a zero crossing the quotient would be dominated by tiny errors, so such samples
            // are left out.
            if (std::abs(in) > 1e-4f)
            {
                ratio += output.getSample(0, i) / in;
                ++counted;
            }
        }
        // Guards the division below: with too few usable samples the mean would say nothing.
        ASSERT_GT(counted, 100);
        // The 3 % allowed is relative, about a quarter of a decibel for each case.
        EXPECT_NEAR(ratio / counted, c.expectedGain, c.expectedGain * 0.03) << "out_gain " << c.outGain;
    }
}

TEST_F(ProcessorTest, TheLevelMatchedOriginalNeverLeavesAboveFullScale)
{
    // The Maximizer adds 10 dB, so matching the Original's loudness to the master raises
    // it by several dB: its peaks must still stay under 0 dBFS, and close to it rather
    // than far below. The second case starts quiet, so a sudden loud passage meets a
    // match gain made for the quiet one.
    struct Case { const char* name; float firstLevel; float laterLevel; };
    for (const auto& c : { Case { "a loud mix", 0.3f, 0.3f }, Case { "quiet, then loud", 0.05f, 0.3f } })
    {
        SCOPED_TRACE(c.name);
        setNeutral();
        set("max_on", 1.0f);
        set("max_gain", 10.0f);
        set("max_ceiling", -1.0f);
        set("compare", 1.0f);
        set("match_level", 1.0f);
        processor->prepareToPlay(48000.0, 512);

        auto input = glimtest::makeMusic(48000 * 8, 2, 7, c.firstLevel);
        const auto later = glimtest::makeMusic(48000 * 8, 2, 8, c.laterLevel);
        // From second 5 on the second passage replaces the first, with no fade between them. By
        // then the match gain has settled on the first passage, which is what the jump from 0.05
        // to 0.3 is meant to meet.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 48000 * 5; i < input.getNumSamples(); ++i)
                input.setSample(ch, i, later.getSample(ch, i));
        auto output = input;
        glimtest::processInBlocks(*processor, output, 512);

        // The peak is taken over the whole output, so the moment of the jump counts as well as the
        // settled parts.
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            peak = std::max(peak, output.getMagnitude(ch, 0, output.getNumSamples()));
        EXPECT_LE(peak, 1.0f);
        // The lower bound keeps the test from passing on an Original that is merely turned down.
        EXPECT_GT(peak, 0.9f);
    }
}

TEST_F(ProcessorTest, ReorderingMovesTheModulesWithinTheChain)
{
    setNeutral();
    set("analyzer", 1.0f);   // "Pre": what enters the shown module
    // Module 0 is the Equalizer, so the "Pre" tap shows the signal as it enters the Equalizer,
    // wherever that stands in the chain.
    processor->selectedModule = 0;
    processor->prepareToPlay(48000.0, 512);

    // The Equalizer before the Maximizer sees the impulse at once, after it only its look-ahead later.
    const std::pair<std::array<int, 9>, int> cases[] = {
        { { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 0 },
        { { 8, 0, 1, 2, 3, 4, 5, 6, 7 }, 78 },
        { { 1, 2, 3, 4, 5, 6, 7, 0, 8 }, 0 },
        { { 1, 2, 8, 3, 4, 5, 6, 7, 0 }, 78 },
    };
    // Each arrival follows from whether 8, the Maximizer, stands before 0 in the order. The
    // modules between them are off and add no delay, as the third case shows with seven of them
    // ahead of the Equalizer.
    for (const auto& [newOrder, arrival] : cases)
    {
        processor->setOrder(newOrder);
        auto silence = juce::AudioBuffer<float>(2, 1024);
        silence.clear();
        glimtest::processInBlocks(*processor, silence, 512);   // flush the look-ahead
        // The silent blocks went through the tap as well. Unless they are removed, the index found
        // below would not count from the impulse.
        drain(processor->preFifo);

        auto audio = impulse(512);
        glimtest::processInBlocks(*processor, audio, 512);
        EXPECT_EQ(firstNonZero(drain(processor->preFifo)), arrival);
        // The output gets the impulse after 78 samples in every order, since the Maximizer's delay
        // is passed once wherever it stands. The latency reported to the host therefore holds
        // after a reorder.
        EXPECT_EQ(firstNonZero(std::vector<float>(audio.getReadPointer(0), audio.getReadPointer(0) + 512)), 78);
    }
}

TEST_F(ProcessorTest, AnOrderReadMidChangeNeverRunsTheMaximizerTwice)
{
    setNeutral();
    processor->prepareToPlay(48000.0, 512);

    // Slot 0 already holds the new 8 while slot 8 still holds the old one.
    processor->order[0].store(8);
    auto audio = impulse(512);
    glimtest::processInBlocks(*processor, audio, 512);
    // Two passes through the Maximizer would delay the impulse by 2 x 78 = 156 samples.
    EXPECT_EQ(firstNonZero(std::vector<float>(audio.getReadPointer(0), audio.getReadPointer(0) + 512)), 78);

    // Once the change is complete the new order runs.
    processor->order[8].store(0);
    processor->selectedModule = 0;
    set("analyzer", 1.0f);
    drain(processor->preFifo);
    // The first block was longer than the latency, so the earlier impulse has already left the
    // chain and can't be taken for this one.
    audio = impulse(512);
    glimtest::processInBlocks(*processor, audio, 512);
    EXPECT_EQ(firstNonZero(drain(processor->preFifo)), 78);
}

TEST_F(ProcessorTest, UnpreparedOrBadlyPreparedProcessorsPassAudioUntouched)
{
    const auto input = glimtest::makeMusic(2048);

    // The modules keep their default settings here, so an untouched output comes from the missing
    // preparation and not from a neutral chain. The expected delay is 0: without a valid rate
    // there is no latency either.
    auto output = input;
    glimtest::processInBlocks(*processor, output, 2048);   // before any prepareToPlay
    EXPECT_TRUE(isDelayedCopy(input, output, 0));

    processor->prepareToPlay(0.0, 512);
    output = input;
    glimtest::processInBlocks(*processor, output, 300);
    EXPECT_TRUE(isDelayedCopy(input, output, 0));

    // A good preparation, then a rate of 0 from the host: still untouched and finite.
    processor->prepareToPlay(48000.0, 512);
    // The second call has to undo the first: a delay of 78 samples left over from 48 kHz would
    // fail the comparison.
    processor->prepareToPlay(0.0, 512);
    output = input;
    glimtest::processInBlocks(*processor, output, 512);
    EXPECT_TRUE(isDelayedCopy(input, output, 0));
}

TEST_F(ProcessorTest, BlocksLongerThanAnnouncedAreProcessedInFull)
{
    setNeutral();
    processor->prepareToPlay(48000.0, 64);

    const auto input = glimtest::makeMusic(12000);
    auto output = input;
    // Each block is over sixty times the announced 64 samples. The exact comparison over all 12000
    // shows that no part is skipped or processed twice.
    glimtest::processInBlocks(*processor, output, 4000);
    EXPECT_TRUE(isDelayedCopy(input, output, 78));
    EXPECT_TRUE(glimtest::allFinite(output));
}

TEST_F(ProcessorTest, AMonoLayoutProcessesTheLeftChannelAsAStereoPair)
{
    setNeutral();
    ASSERT_TRUE(processor->setBusesLayout(layoutOfMono()));
    processor->prepareToPlay(48000.0, 512);

    const auto input = glimtest::makeMusic(5000, 1);
    auto output = input;
    glimtest::processInBlocks(*processor, output, 1300);
    // Only one channel is compared, because the mono buffers have no second one to read.
    EXPECT_TRUE(isDelayedCopy(input, output, 78, 1));
}

TEST_F(ProcessorTest, TheSideChainIsFoundWhereTheHostPutsIt)
{
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(processor->setBusesLayout(layout));
    setNeutral();
    processor->prepareToPlay(48000.0, 512);

    // Channels 0 and 1 are the main pair, 2 and 3 the side chain.
    auto four = glimtest::makeMusic(1024, 4);
    glimtest::processInBlocks(*processor, four, 512);
    EXPECT_TRUE(processor->sidechainPresent.load());

    // A buffer too small for the side chain still reports the bus and processes the main pair.
    auto two = glimtest::makeMusic(1024, 2);
    glimtest::processInBlocks(*processor, two, 512);
    EXPECT_TRUE(processor->sidechainPresent.load());
    EXPECT_TRUE(glimtest::allFinite(two));

    layout.inputBuses.getReference(1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE(processor->setBusesLayout(layout));
    // The processor is prepared again after the layout change, before the next block runs.
    processor->prepareToPlay(48000.0, 512);
    glimtest::processInBlocks(*processor, two, 512);
    EXPECT_FALSE(processor->sidechainPresent.load());
}

TEST_F(ProcessorTest, EveryChunkOfABlockSeesItsOwnHostTime)
{
    FixedPlayHead head;
    processor->setPlayHead(&head);
    processor->prepareToPlay(48000.0, 2048);

    auto audio = glimtest::makeMusic(1300);
    glimtest::processInBlocks(*processor, audio, 1300);

    EXPECT_TRUE(processor->chain->hostHasTime);
    EXPECT_FALSE(processor->chain->hostPlaying);
    EXPECT_NEAR(processor->chain->hostTimeSeconds, 12.5 + 1300.0 / 48000.0, 1e-9);
    processor->setPlayHead(nullptr);

    glimtest::processInBlocks(*processor, audio, 1300);
    EXPECT_FALSE(processor->chain->hostHasTime);
    EXPECT_TRUE(processor->chain->hostPlaying);
}

TEST_F(ProcessorTest, SixteenBitDitherOnSilenceIsTriangularNoiseOfWholeSteps)
{
    setNeutral();
    set("dither", 2.0f);
    processor->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> audio(2, 48000);
    audio.clear();
    glimtest::processInBlocks(*processor, audio, 512);

    // The first draws of the generator seeded with 4711, computed independently.
    const int expected[16] = { 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0 };
    // Multiplying by 32768 turns a sample into whole 16 bit steps. Both the step and the product
    // are exact in a float, so equality is a fair test.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(audio.getSample(0, i) * 32768.0f, (float) expected[i]) << i;

    int nonZero = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float steps = audio.getSample(ch, i) * 32768.0f;
            ASSERT_TRUE(steps == -1.0f || steps == 0.0f || steps == 1.0f) << steps;
            nonZero += steps != 0.0f;
        }
    // Triangular noise between -1 and 1 step rounds to a non-zero step when it lies beyond half a
    // step. Each side has a probability of 0.5 x 0.5 / 2 = 0.125, together 0.25, or about 24000 of
    // the 96000 samples.
    EXPECT_NEAR(nonZero / 96000.0, 0.25, 0.01);
}

TEST_F(ProcessorTest, DitherNeverLeavesTheSampleRange)
{
    setNeutral();
    for (float mode : { 1.0f, 2.0f, 3.0f })
    {
        set("dither", mode);
        processor->prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> audio(2, 4096);
        for (int i = 0; i < 4096; ++i)
        {
            audio.setSample(0, i, 1.0f);
            audio.setSample(1, i, -1.5f);
        }
        glimtest::processInBlocks(*processor, audio, 512);
        // One step is 2^-23 for 24 bit and 2^-15 for both 16 bit modes.
        const double lsb = mode == 1.0f ? 1.0 / 8388608.0 : 1.0 / 32768.0;
        // The first 78 samples are still the empty delay line, so the check starts safely behind
        // them.
        for (int i = 100; i < 4096; ++i)
        {
            // The integer range is lopsided: it reaches -1.0 but ends one step below +1.0. At 16
            // bit the highest value is 32767 / 32768.
            EXPECT_LE(audio.getSample(0, i), (float) (1.0 - lsb)) << mode;
            EXPECT_EQ(audio.getSample(1, i), -1.0f) << mode;
        }
    }
}

TEST_F(ProcessorTest, ShapedDitherPushesItsErrorTowardsHighFrequencies)
{
    setNeutral();
    auto lagOneCorrelation = [&](float mode)
    {
        set("dither", mode);
        processor->prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> audio(2, 48000);
        for (int i = 0; i < 48000; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample(ch, i, 0.1f * std::sin(0.1305f * (float) i));
        // The copy has to be taken before processing, which overwrites the buffer.
        const auto input = audio;
        glimtest::processInBlocks(*processor, audio, 512);

        double r0 = 0.0, r1 = 0.0, previous = 0.0;
        for (int i = 1000; i < 48000; ++i)
        {
            // The delayed input is subtracted, so only the error added by dither and rounding
            // remains. Starting at 1000 keeps i - 78 inside the buffer and skips the start-up.
            const double e = (double) audio.getSample(0, i) - (double) input.getSample(0, i - 78);
            r0 += e * e;
            r1 += e * previous;
            previous = e;
        }
        // This is the correlation of the error with itself one sample later, scaled by its power,
        // so the result doesn't depend on the step size.
        return r1 / r0;
    };

    EXPECT_NEAR(lagOneCorrelation(2.0f), 0.0, 0.05);
    // For white e with power P, the shaped error has power 2P and a product of -P with its
    // neighbour, hence -0.5. Unshaped error has no link between neighbours and gives 0.
    EXPECT_NEAR(lagOneCorrelation(3.0f), -0.5, 0.05);   // error e[n] - e[n-1]
}

TEST_F(ProcessorTest, CorrelationReadsInPhaseOppositePhaseAndSilence)
{
    setNeutral();
    struct Case { float rightSign; float amplitude; float expected; };
    // Silence first: the smoothed sums carry over from one signal to the next.
    for (const auto& c : { Case { 1.0f, 0.0f, 1.0f }, Case { 1.0f, 0.5f, 1.0f }, Case { -1.0f, 0.5f, -1.0f } })
    {
        processor->prepareToPlay(48000.0, 512);
        // Three seconds give the smoothed sums time to forget the previous signal, which matters
        // most when the sign flips from 1 to -1.
        juce::AudioBuffer<float> audio(2, 48000 * 3);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = c.amplitude * std::sin(0.05f * (float) i);
            audio.setSample(0, i, x);
            audio.setSample(1, i, c.rightSign * x);
        }
        glimtest::processInBlocks(*processor, audio, 512);
        EXPECT_NEAR(processor->correlation.load(), c.expected, 1e-3) << c.rightSign << " " << c.amplitude;
    }
}

TEST_F(ProcessorTest, PeaksAreHeldUntilTheReaderTakesThem)
{
    setNeutral();
    set("in_gain", 6.0f);
    processor->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> audio(2, 2048);
    audio.clear();
    // Both peaks lie in the first of four blocks and the other three are silent, so a meter that
    // kept just the latest block would read 0.
    audio.setSample(0, 10, 0.25f);
    audio.setSample(1, 20, -0.125f);
    glimtest::processInBlocks(*processor, audio, 512);

    // 6 dB is 10^(6/20) = 10^0.3, about 1.995, so 0.25 reads as about 0.499.
    const float gain = std::pow(10.0f, 0.3f);
    // The exchange reads and clears in one atomic step, so a peak written by the audio thread in
    // between can't be lost.
    EXPECT_NEAR(processor->inputPeak[0].exchange(0.0f), 0.25f * gain, 1e-5f);
    EXPECT_NEAR(processor->inputPeak[1].exchange(0.0f), 0.125f * gain, 1e-5f);
    EXPECT_NEAR(processor->outputPeak[0].exchange(0.0f), 0.25f * gain, 1e-5f);
    EXPECT_EQ(processor->inputPeak[0].load(), 0.0f);
}

TEST_F(ProcessorTest, TheDefaultChainHoldsTheCeilingOnALoudMix)
{
    set("in_gain", 12.0f);
    set("dither", 0.0f);
    processor->prepareToPlay(44100.0, 512);

    auto audio = glimtest::makeMusic(44100 * 3, 2, 7, 0.6f);
    glimtest::processInBlocks(*processor, audio, 512);

    EXPECT_LE(processor->outputTruePeakDb.load(), -1.0f + 0.1f);
    // The ceiling of -1 dB is a factor of about 0.891 for plain samples. True peaks above get 0.1
    // dB of tolerance.
    EXPECT_LE(audio.getMagnitude(0, audio.getNumSamples()), std::pow(10.0f, -1.0f / 20.0f) + 1e-6f);
    // Gain reduction is held as a negative number, so a value below -3 means more than 3 dB. It
    // proves that the limiter really had work to do.
    EXPECT_LT(processor->maxGrPeakDb.exchange(0.0f), -3.0f);
    EXPECT_GT(processor->outputIntegratedLufs.load(), -20.0f);
}

TEST_F(ProcessorTest, AMeterResetStartsTheLoudnessMeasurementAfresh)
{
    processor->prepareToPlay(48000.0, 512);
    auto audio = glimtest::makeMusic(48000 * 2);
    glimtest::processInBlocks(*processor, audio, 512);
    ASSERT_GT(processor->outputIntegratedLufs.load(), -70.0f);

    processor->meterResetRequest = true;
    // 256 samples are about 5 ms, far less than the 400 ms a loudness block needs, so the meter
    // still has nothing to report and shows its floor of -120.
    auto shortBlock = glimtest::makeMusic(256);
    glimtest::processInBlocks(*processor, shortBlock, 256);
    EXPECT_EQ(processor->outputIntegratedLufs.load(), -120.0f);
    EXPECT_EQ(processor->outputLraLu.load(), 0.0f);
    // The processor takes the request back itself once served. Otherwise every following block
    // would reset the meter again.
    EXPECT_FALSE(processor->meterResetRequest.load());

    glimtest::processInBlocks(*processor, audio, 512);
    EXPECT_GT(processor->outputIntegratedLufs.load(), -70.0f);
}

TEST_F(ProcessorTest, TheAnalyzerTapsFeedWhatTheAnalyzerSwitchAsks)
{
    setNeutral();
    processor->selectedModule = 3;   // Dynamik, switched off: pre and post see the same
    processor->prepareToPlay(48000.0, 512);

    struct Case { float mode; bool pre; bool post; };
    for (const auto& c : { Case { 0.0f, false, false }, Case { 1.0f, true, false }, Case { 2.0f, false, true }, Case { 3.0f, true, true } })
    {
        set("analyzer", c.mode);
        // Whatever earlier passes left behind is removed first, so the sizes below count this pass
        // alone.
        drain(processor->preFifo);
        drain(processor->postFifo);
        auto audio = glimtest::makeMusic(1000);
        glimtest::processInBlocks(*processor, audio, 500);

        const auto pre = drain(processor->preFifo);
        const auto post = drain(processor->postFifo);
        EXPECT_EQ(pre.size(), c.pre ? 1000u : 0u) << c.mode;
        EXPECT_EQ(post.size(), c.post ? 1000u : 0u) << c.mode;
        if (c.pre && c.post)
            EXPECT_EQ(pre, post);
    }
    // The scope is fed whatever the analyzer switch says and is never drained here: four passes of
    // 1000 samples. Adding a case changes this number.
    EXPECT_EQ(processor->scopeFifo.fifo.getNumReady(), 4000);
}

TEST_F(ProcessorTest, ABadSampleFromTheHostDoesNotSilenceTheChainForGood)
{
    for (const char* key : { "dyn_on", "imp_on", "exc_on", "img_on", "bal_on" })
        set(key, 1.0f);
    set("eq_b1_used", 1.0f);
    processor->prepareToPlay(44100.0, 512);

    auto audio = glimtest::makeMusic(44100 * 2, 2, 11, 0.3f);
    // The three bad samples lie within the first 70 ms and hit both channels. A NaN that got into
    // a filter's memory would feed back into every later sample.
    audio.setSample(0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample(1, 2000, std::numeric_limits<float>::infinity());
    audio.setSample(0, 3000, -std::numeric_limits<float>::infinity());
    glimtest::processInBlocks(*processor, audio, 512);

    EXPECT_TRUE(glimtest::allFinite(audio));
    const int lastSecond = 44100;
    // Finite output alone could be silence, so the second half must also carry a clear level on
    // each channel.
    EXPECT_GT(audio.getRMSLevel(0, lastSecond, 44100), 0.01f);
    EXPECT_GT(audio.getRMSLevel(1, lastSecond, 44100), 0.01f);
    // The loudness meter keeps running sums of its own. Had a NaN reached them, this comparison
    // would be false and the test would fail.
    EXPECT_GT(processor->outputIntegratedLufs.load(), -40.0f);
}
