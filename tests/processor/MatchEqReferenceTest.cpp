// The Match-EQ's reference file, the end of a learning run, and the whole road: a song
// learned, a reference loaded, and the processed song's tone pulled towards the reference's.
#include "BufferReader.h"
#include "PinkNoise.h"
#include "ProcessorFixture.h"
#include "SongFiles.h"
#include "processor/MatchEqState.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/LoudnessMeter.h"

#include <chrono>
#include <thread>

namespace
{
// The stop check given to each analysis here. It answers no, so a false result means the input
// itself was refused.
const std::function<bool()> kNeverStop = [] { return false; };

// Waits for the loading flag to drop and reports whether it did in time. That says nothing about
// success: a rejected file clears the flag too, so callers check the match fields afterwards.
bool waitForReference(GlimmerhainProcessor& p)
{
    return glimtest::waitUntil([&] { return ! p.matchRefLoading.load(); });
}

// Pink noise, both channels the same, optionally through one EQ band (a tilt).
juce::AudioBuffer<float> pink(double rate, double seconds, float level, const eq::Cascade* tilt = nullptr, unsigned seed = 7)
{
    const int n = (int) (rate * seconds);
    double powerPerLnF = 0.0;
    const auto noise = glimtest::pinkNoise(16, n, 1.0, powerPerLnF, seed);
    float peak = 0.0f;
    // The noise is scaled by its own peak, so before any tilt the loudest sample is exactly
    // ±level. The tilt comes after the scaling and may push samples beyond that.
    for (const float v : noise)
        peak = std::max(peak, std::abs(v));
    juce::AudioBuffer<float> audio(2, n);
    // One filter state is enough for both channels, because each sample is filtered once and the
    // result is written twice. It must live outside the loop, or the filter would forget its past
    // at every sample.
    double state[8] {};
    for (int i = 0; i < n; ++i)
    {
        double x = level * noise[(size_t) i] / peak;
        if (tilt != nullptr)
            x = eq::tick(*tilt, state, x);
        audio.setSample(0, i, (float) x);
        audio.setSample(1, i, (float) x);
    }
    return audio;
}

// A high shelf of 6 dB at 2 kHz. The coefficients hold for the given rate, so it must be the rate
// of the audio they are run on.
eq::Cascade brighter(double rate)
{
    eq::BandSettings s;
    s.type = eq::kHighShelf;
    s.freq = 2000.0f;
    s.q = 0.7f;
    return eq::design(s, 6.0f, rate);
}

// Measures audio with the same analysis that a loaded reference goes through, so the results can
// be compared band by band. The first `from` samples are left out: with 96000 of 384000 samples
// skipped at 48 kHz, the last six seconds count. `from` must lie below the buffer's length.
std::array<float, 31> spectrumOf(const juce::AudioBuffer<float>& audio, double rate, int from = 0)
{
    MatchReferenceAnalysis result;
    juce::AudioBuffer<float> tail(2, audio.getNumSamples() - from);
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom(ch, 0, audio, ch, from, tail.getNumSamples());
    glimtest::BufferReader tailReader(tail, rate);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and don't
    // compile in a function that returns one.
    EXPECT_TRUE(analyseMatchReference(tailReader, 1 << 30, result, kNeverStop));
    return result.spectrum;
}
} // namespace

TEST(MatchReference, aFileIsMeasuredAtItsOwnRateAsTheProjectsMetersMeasureIt)
{
    // A mono file reads like the same audio on both channels.
    const auto stereo = pink(44100.0, 4.0, 0.5f);
    juce::AudioBuffer<float> mono(1, stereo.getNumSamples());
    mono.copyFrom(0, 0, stereo, 0, 0, stereo.getNumSamples());
    MatchReferenceAnalysis fromMono, fromStereo;
    glimtest::BufferReader monoReader(mono, 44100.0), stereoReader(stereo, 44100.0);
    ASSERT_TRUE(analyseMatchReference(monoReader, 1 << 30, fromMono, kNeverStop));
    ASSERT_TRUE(analyseMatchReference(stereoReader, 1 << 30, fromStereo, kNeverStop));
    // Exact equality, without a tolerance: a mono file that was fed to one side or rescaled on the
    // way would read at a different level.
    EXPECT_EQ(fromMono.spectrum, fromStereo.spectrum);
    EXPECT_EQ(fromMono.lufs, fromStereo.lufs);

    // The expected values come from the project's own meters, prepared at the file's 44.1 kHz.
    // Resampling to a project rate first would shift what the top bands see.
    ms::SpectrumAccumulator expected;
    expected.prepare(44100.0);
    expected.accumulate(stereo.getReadPointer(0), stereo.getReadPointer(1), stereo.getNumSamples());
    ms::LoudnessMeter meter;
    meter.prepare(44100.0);
    meter.process(stereo.getReadPointer(0), stereo.getReadPointer(1), stereo.getNumSamples());
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR(fromStereo.spectrum[(size_t) i], expected.levelDb(i), 0.01) << "band " << i;
    EXPECT_NEAR(fromStereo.lufs, meter.integrated, 0.01);

    // At 22.05 kHz the bands from 10 kHz up are out of reach.
    const auto low = pink(22050.0, 3.0, 0.5f);
    const auto lowSpectrum = spectrumOf(low, 22050.0);
    // The check works both ways: bands 27 to 30 must read exactly -140, and the lower ones must
    // not. Band 27 is the 10 kHz third, whose upper edge of about 11.2 kHz lies above the 11.025
    // kHz that this rate can carry.
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(lowSpectrum[(size_t) i] == -140.0f, i >= 27) << "band " << i;

    // Half an hour claimed, ten minutes read; silence is a reference of -120 LUFS.
    juce::AudioBuffer<float> silence(2, 1000);
    silence.clear();
    // The third argument is the length the reader claims, 14,400,000 samples, though the buffer
    // behind it holds 1000. The analysis must stop at 4,800,000.
    glimtest::BufferReader longSong(silence, 8000.0, (juce::int64) 1800 * 8000);
    MatchReferenceAnalysis quiet;
    ASSERT_TRUE(analyseMatchReference(longSong, 1 << 30, quiet, kNeverStop));
    EXPECT_EQ(longSong.furthestRead, (juce::int64) 600 * 8000);
    EXPECT_EQ(quiet.lufs, -120.0f);

    // Nothing to read, or a header no file of its size can hold.
    glimtest::BufferReader empty(silence, 48000.0, 0), impossible(silence, 48000.0, (juce::int64) 1 << 40);
    EXPECT_FALSE(analyseMatchReference(empty, 1 << 20, quiet, kNeverStop));
    EXPECT_FALSE(analyseMatchReference(impossible, 1000, quiet, kNeverStop));
}

class MatchEqProcessor : public glimtest::ProcessorTest
{
protected:
    glimtest::TempFolder temp;

    juce::File writeSong(const char* name, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto file = temp.dir.getChildFile(name);
        EXPECT_TRUE(glimtest::writeSong(glimtest::SongFormat::wav, file, audio, rate));
        return file;
    }

    // Looked up afresh on each call, because the child may not exist yet. The tree is then
    // invalid, which the tests use to tell that nothing has been stored.
    juce::ValueTree matchChild() const { return processor->apvts.state.getChildWithName("MATCH"); }
};

TEST_F(MatchEqProcessor, aLoadedReferenceIsStoredAndABadOneChangesNothing)
{
    const auto good = writeSong("bright.wav", pink(48000.0, 3.0, 0.5f), 48000.0);
    processor->loadReference(good);
    ASSERT_TRUE(waitForReference(*processor));
    // The state tree is checked after a timer tick; waiting for the analysis alone is not enough.
    processor->timerCallback();
    {
        // The match fields are shared between threads, so they are read under their lock.
        const juce::ScopedLock sl(processor->matchLock);
        EXPECT_TRUE(processor->matchRefValid);
        EXPECT_EQ(processor->matchRefName, "bright.wav");
        EXPECT_LT(processor->matchRefLufs, -10.0f);
    }
    EXPECT_EQ(matchChild().getProperty("refName").toString(), "bright.wav");
    EXPECT_TRUE((bool) matchChild().getProperty("refValid"));
    const auto stored = matchChild().getProperty("ref").toString();

    // Unreadable files leave the reference as it was.
    const auto text = temp.dir.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("kein Lied"));
    const auto fifo = temp.dir.getChildFile("pipe.wav");
    // Opening a pipe that nobody writes to blocks the reader. The loader has to turn it down
    // without waiting for data, or the wait below would time out.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& bad : { text, fifo, temp.dir.getChildFile("missing.wav"), temp.dir })
    {
        processor->loadReference(bad);
        ASSERT_TRUE(waitForReference(*processor)) << bad.getFileName();
        // The tick runs after a failed load as well, so that a wrongly stored result would show up
        // in the tree.
        processor->timerCallback();
        const juce::ScopedLock sl(processor->matchLock);
        EXPECT_EQ(processor->matchRefName, "bright.wav") << bad.getFileName();
        EXPECT_EQ(matchChild().getProperty("ref").toString(), stored) << bad.getFileName();
    }

    // While one analysis runs, another call is ignored.
    processor->matchRefLoading = true;
    processor->loadReference(good);
    EXPECT_EQ(processor->pool.getNumJobs(), 0);
    // No analysis was started, so nothing else would lower the flag that was raised by hand.
    processor->matchRefLoading = false;
}

TEST_F(MatchEqProcessor, aShortLearningRunKeepsTheOldSourceButStoresAndRedesigns)
{
    // Neutral first, then the Match-EQ on: the other way round, setNeutral would switch it off
    // again.
    setNeutral();
    set("match_on", 1.0f);
    processor->prepareToPlay(48000.0, 512);
    processor->timerCallback();

    // 0.8 s of music, then "Lernen beenden": the audio thread ends the run at the slot.
    processor->matchLearner.clear();
    // Raised after the learner has been emptied, so that the run holds nothing from before.
    processor->matchLearning = true;
    auto music = pink(48000.0, 0.8, 0.3f);
    glimtest::processInBlocks(*processor, music, 512);
    processor->matchStopRequest = true;
    // Another 960 samples give the audio thread blocks in which to notice the stop request.
    auto more = pink(48000.0, 0.02, 0.3f);
    glimtest::processInBlocks(*processor, more, 512);
    EXPECT_FALSE(processor->matchLearning.load());

    processor->timerCallback();
    // Some 0.82 s is too little to make a source, while the 1.5 s of the next test is enough. The
    // tick must still store the state and use up the redesign request.
    EXPECT_FALSE(processor->matchSrcValid);
    EXPECT_TRUE(matchChild().isValid());
    EXPECT_FALSE(processor->matchDirty.load());
}

TEST_F(MatchEqProcessor, whenNoChunkEndsTheRunTheTimerDoesAndReadsTheLearnerOneTickLater)
{
    setNeutral();
    set("match_on", 1.0f);
    processor->prepareToPlay(48000.0, 512);
    processor->matchLearner.clear();
    processor->matchLearning = true;
    auto music = pink(48000.0, 1.5, 0.3f);
    glimtest::processInBlocks(*processor, music, 512);

    // No more audio after "Lernen beenden".
    processor->matchStopRequest = true;
    // Without audio the timer waits before it steps in: eight ticks leave the run going, the ninth
    // ends it and the tenth takes the result.
    for (int tick = 1; tick <= 8; ++tick)
    {
        processor->timerCallback();
        EXPECT_TRUE(processor->matchLearning.load()) << "tick " << tick;
    }
    processor->timerCallback(); // the ninth: learning ends, the learner is not read yet
    EXPECT_FALSE(processor->matchLearning.load());
    EXPECT_FALSE(processor->matchSrcValid);
    EXPECT_FALSE(matchChild().isValid());

    processor->timerCallback();
    EXPECT_TRUE(processor->matchSrcValid);
    EXPECT_TRUE((bool) matchChild().getProperty("srcValid"));
    // The tick count is back at zero, so a later run gets its full wait.
    EXPECT_EQ(processor->matchStopTicks, 0);
}

TEST_F(MatchEqProcessor, theWholeRoadPullsTheSongsToneTowardsTheReference)
{
    constexpr double rate = 48000.0;
    setNeutral();
    set("match_on", 1.0f);
    set("match_amount", 100.0f);
    set("match_smooth", 30.0f);
    processor->prepareToPlay(rate, 512);

    // The reference: the same kind of noise, 6 dB brighter above 2 kHz.
    const auto tilt = brighter(rate);
    // Each signal has its own seed, so the tones can agree without the samples being the same. The
    // level of 0.3 leaves room for the shelf's doubling of the highs in the file.
    const auto reference = pink(rate, 6.0, 0.3f, &tilt, 11);
    processor->loadReference(writeSong("brighter.wav", reference, rate));
    ASSERT_TRUE(waitForReference(*processor));

    // The song learned as it plays.
    processor->matchLearner.clear();
    processor->matchLearning = true;
    auto song = pink(rate, 6.0, 0.3f, nullptr, 3);
    glimtest::processInBlocks(*processor, song, 512);
    processor->matchStopRequest = true;
    auto tail = pink(rate, 0.02, 0.3f, nullptr, 4);
    glimtest::processInBlocks(*processor, tail, 512);
    // This one tick takes in the finished run, and with the reference already loaded the
    // correction can be designed before the next audio.
    processor->timerCallback();
    ASSERT_TRUE(processor->matchSrcValid);

    // The song with the correction, after the bells have glided there.
    auto processed = pink(rate, 8.0, 0.3f, nullptr, 5);
    glimtest::processInBlocks(*processor, processed, 512);
    const auto heard = ms::shapeOf(spectrumOf(processed, rate, (int) (2 * rate)));
    const auto wanted = ms::shapeOf(spectrumOf(reference, rate));
    // `song` was overwritten by its own processing, but before the tick that took the source in,
    // so it shows the tone without the correction.
    const auto before = ms::shapeOf(spectrumOf(song, rate));

    for (int i = 3; i < 30; ++i)
    {
        const float gap = std::abs(heard[(size_t) i] - wanted[(size_t) i]);
        EXPECT_LT(gap, 1.5f) << "band " << i;
        // From the 8 kHz band up the shelf is close to its full height, so a small gap is not
        // enough there. With a gap of 1 dB, the uncorrected song must have been more than 4 dB
        // off.
        if (i >= 26)
            EXPECT_LT(gap, std::abs(before[(size_t) i] - wanted[(size_t) i]) - 3.0f) << "band " << i;
    }
}
