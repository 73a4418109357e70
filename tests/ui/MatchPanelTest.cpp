/*
 * Tests spectrum matching from its drawing helpers up to the panel that controls it. The first
 * tests call the helpers without a panel and compare the drawn correction with what the processor
 * does to a sine. The fixture tests then click the panel's buttons and read the outcome from the
 * processor, where the state lives: atomic flags for a learning run or a loading reference, and
 * the names and validity flags under matchLock. Clicks change the processor, and the buttons
 * follow only when refresh() runs. A finished run becomes the source once timerCallback() has
 * collected it.
 */
#include "PanelTestSupport.h"

#include "tests/modules/ToneAnalysisFixture.h"
#include "ui/MatchPanel.h"
#include "ui/PanelDrawing.h"

#include "SongFiles.h"
#include "assistant/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using glimtest::warmthNear;

namespace
{
    // The tests start from a level spectrum and change single bands, so an expected value depends
    // on those bands alone.
    std::array<float, 31> filled(float level)
    {
        std::array<float, 31> s;
        s.fill(level);
        return s;
    }
}

TEST(MatchShape, SpectraAreDrawnAroundTheirMidRangeMeanWithoutTheBandsBelowMinus100)
{
    // Louder everywhere draws the same shape.
    for (float level : { -20.0f, -14.0f })
    {
        // A level spectrum equals its own mean, so its points land on 0 dB whatever the loudness.
        const auto shape = ui::match::spectrumShape(filled(level));
        ASSERT_EQ(shape.size(), 31u);
        for (const auto& p : shape)
            EXPECT_FLOAT_EQ(p.db, 0.0f) << level;
    }

    // A band at -101 dB is left out and its neighbours follow each other; one at -100 stays.
    auto gap = filled(-20.0f);
    // Bands 5 and 6 sit on either side of the limit. Dropping band 5 moves the later points down
    // by one index, so band 17 is found at shape[16].
    gap[5] = -101.0f;
    gap[6] = -100.0f;
    gap[17] = -8.0f;
    const auto shape = ui::match::spectrumShape(gap);
    ASSERT_EQ(shape.size(), 30u);
    EXPECT_EQ(shape[4].band, 4);
    EXPECT_EQ(shape[5].band, 6);
    // Twelve bands at -20 and one at -8 make -248 / 13 = -19.08, so band 17 is drawn at about
    // 11.08 dB. Bands 5 and 6 lie outside this range and do not affect the mean.
    const float mean = (12.0f * -20.0f - 8.0f) / 13.0f;   // bands 11 to 23
    EXPECT_FLOAT_EQ(shape[16].db, -8.0f - mean);

    // Without a mid-range band above -130 dB nothing is shifted.
    auto noMid = filled(-20.0f);
    // -140 is under both limits, so these 13 bands drop out of the mean and out of the drawing.
    // Bands 0 to 10 and 24 to 30 remain, 18 points at their raw level.
    for (int b = 11; b <= 23; ++b)
        noMid[(size_t) b] = -140.0f;
    const auto unshifted = ui::match::spectrumShape(noMid);
    ASSERT_EQ(unshifted.size(), 18u);
    EXPECT_FLOAT_EQ(unshifted.front().db, -20.0f);
}

TEST(MatchCorrection, OnlyBellsWithGainBelowPointFortyFiveOfTheRateAreDrawn)
{
    struct Case { double fs; float gain; int count; };
    // The limit is 19845 Hz at 44100, which drops the top band, 21600 Hz at 48000, which drops
    // none, and 14400 Hz at 32000, which drops two. Cuts count like boosts, while a gain of 0.01
    // dB counts as none.
    const Case cases[] = { { 44100.0, 1.0f, 30 }, { 48000.0, 1.0f, 31 }, { 32000.0, -2.0f, 29 }, { 48000.0, 0.01f, 0 } };
    for (const auto& c : cases)
    {
        const auto curve = filled(c.gain);
        EXPECT_EQ(ui::matchBells(curve.data(), c.fs).count, c.count) << c.fs << " Hz, " << c.gain << " dB";
    }
}

TEST(MatchCorrection, TheDrawnCurveIsWhatTheProcessorsMatchEqDoesToASine)
{
    float curve[31];
    // Mixes boosts and cuts of up to 4 dB, so a swapped band or a wrong sign shows in the levels.
    for (int i = 0; i < 31; ++i)
        curve[i] = static_cast<float>(4.0 * std::sin(0.7 * i));

    for (double rate : { 44100.0, 48000.0 })
    {
        // Each rate gets a rig of its own, because the response of a digital filter depends on its
        // sample rate.
        tonetest::Rig rig(rate);
        rig.set("match_on", 1.0f);
        for (int i = 0; i < 31; ++i)
            rig.processor->matchCurveDb[(size_t) i].store(curve[i]);
        rig.runSilence(1.0);

        const auto bells = ui::matchBells(curve, rate);
        // The level computed for the drawing must agree with the one measured through the
        // processor to 0.03 dB. 19000 Hz probes the range just under the 19845 Hz limit that
        // applies at 44100.
        for (double f : { 40.0, 250.0, 1000.0, 6000.0, 19000.0 })
            EXPECT_NEAR(ui::bellsLevelDb(bells, f, rate), tonetest::sineGainDb(rig, f), 0.03) << f << " Hz at " << rate;
    }
}

TEST(MatchTexts, StatusLinesSayWhatIsKnown)
{
    struct Ref { bool loading, valid; const char* name; float lufs; const char* text; };
    // Loading wins over a reference that is already valid, and without a valid one the name and
    // loudness are ignored. -0.04 LUFS must read 0.0 without a minus sign.
    const Ref refs[] = { { true, true, "a.wav", -9.34f, "wird analysiert …" }, { false, true, "a.wav", -9.34f, "a.wav · -9.3 LUFS" },
                         { false, false, "a.wav", -9.34f, "keine" }, { false, true, "b.flac", -0.04f, "b.flac · 0.0 LUFS" } };
    for (const auto& r : refs)
        EXPECT_EQ(ui::match::referenceText(r.loading, r.valid, r.name, r.lufs), juce::String::fromUTF8(r.text));

    // Learning likewise wins over a source that is already known.
    EXPECT_EQ(ui::match::sourceText(true, true), juce::String::fromUTF8("lernt … (Song abspielen)"));
    EXPECT_EQ(ui::match::sourceText(false, true), "gelernt");
    EXPECT_EQ(ui::match::sourceText(false, false), "noch nicht gelernt");
}

TEST(MatchFiles, TheDialogAndItsTooltipOfferExactlyTheFormatsThatDecode)
{
    juce::AudioFormatManager formats;
    audiofiles::registerFormats(formats);
    // Splits the dialog's pattern list at the semicolons, so its entries can be checked against
    // the decoders in both directions.
    const auto patterns = juce::StringArray::fromTokens(ui::match::referencePatterns(), ";", "");
    for (const char* extension : { "wav", "aif", "aiff", "flac", "mp3", "ogg", "m4a" })
        EXPECT_TRUE(patterns.contains(juce::String("*.") + extension)) << extension;
    // No pattern may be offered that lacks a decoder. The text after the last dot is the extension
    // to look up.
    for (const auto& pattern : patterns)
        EXPECT_NE(formats.findFormatForFileExtension(pattern.fromLastOccurrenceOf(".", false, false)), nullptr) << pattern;

    // The analyzer and the panel refer to the processor, so it is created first and destroyed
    // last.
    auto processor = std::make_unique<GlimmerhainProcessor>();
    ui::AnalyzerData analyzer(*processor);
    MatchPanel panel(*processor, analyzer);
    const auto tooltip = panel.loadButton.getTooltip();
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        // Takes a format's first extension without its dot and in capitals, so .wav is looked for
        // as WAV.
        const auto name = formats.getKnownFormat(i)->getFileExtensions()[0].substring(1).toUpperCase();
        EXPECT_TRUE(tooltip.contains(name)) << name;
    }
}

//==============================================================================
class MatchPanelTest : public glimtest::PanelTest<MatchPanel>
{
protected:
    juce::Rectangle<float> plot() const { return ui::correctionPlotArea(panel->displayArea); }
    int xFor(double hz) const { return juce::roundToInt(ui::FreqMap { plot(), 20.0, 20000.0 }.xForHz(hz)); }

    // Sets which spectra count as known without touching their values. The flags and the name are
    // written under matchLock, as the tests also read them.
    void know(bool reference, bool source)
    {
        const juce::ScopedLock lock(processor->matchLock);
        processor->matchRefValid = reference;
        processor->matchSrcValid = source;
        processor->matchRefName = "a.wav";
    }

    // What a click on the learn button may change. The test table fills it by position, so the
    // order of the members matters.
    struct LearnState
    {
        bool learning, stop, finished;
        juce::int64 samples;
    };

    LearnState state() const
    {
        return { processor->matchLearning.load(), processor->matchStopRequest.load(), processor->matchLearnFinished.load(),
                 processor->matchLearner.sampleCount };
    }
};

TEST_F(MatchPanelTest, LearnStartsStopsAndNeverThrowsAwayARunTheTimerHasNotCollected)
{
    struct Case { const char* name; LearnState before; bool endedByTimer; LearnState after; };
    // An idle click clears a leftover stop request and the old samples. A click while learning
    // only asks for the end, and learning stays true until the audio side stops. The last two rows
    // hold a run that is complete but not yet taken over, which a click must not restart.
    const Case cases[] = {
        { "idle: a fresh run", { false, true, false, 9000 }, false, { true, false, false, 0 } },
        { "learning: the end is asked for", { true, false, false, 9000 }, false, { true, true, false, 9000 } },
        { "finished, not collected: left alone", { false, false, true, 9000 }, false, { false, false, true, 9000 } },
        { "ended by the timer, read next tick: left alone", { false, false, false, 9000 }, true, { false, false, false, 9000 } },
    };
    for (const auto& c : cases)
    {
        // The processor is shared by the rows, so each one sets the whole state again.
        processor->matchFinishNextTick = c.endedByTimer;
        processor->matchLearning.store(c.before.learning);
        processor->matchStopRequest.store(c.before.stop);
        processor->matchLearnFinished.store(c.before.finished);
        processor->matchLearner.sampleCount = c.before.samples;
        // This energy and the tick count below are markers: a fresh run resets both to 0, and in
        // the other rows they must survive.
        processor->matchLearner.energy[3] = 1.0;
        processor->matchStopTicks = 5;

        panel->learnButton.onClick();
        const auto after = state();
        EXPECT_EQ(after.learning, c.after.learning) << c.name;
        EXPECT_EQ(after.stop, c.after.stop) << c.name;
        EXPECT_EQ(after.finished, c.after.finished) << c.name;
        EXPECT_EQ(after.samples, c.after.samples) << c.name;
        // Only a change from not learning to learning counts as a start, which is the first row
        // alone.
        const bool started = ! c.before.learning && c.after.learning;
        EXPECT_EQ(processor->matchLearner.energy[3], started ? 0.0 : 1.0) << c.name;
        EXPECT_EQ(processor->matchStopTicks, started ? 0 : 5) << c.name;
    }
}

TEST_F(MatchPanelTest, TheButtonsFollowTheProcessorAtTheNextTick)
{
    processor->matchLearning.store(false);
    panel->refresh();
    EXPECT_EQ(panel->learnButton.getButtonText(), "Quelle lernen");
    // The click has already changed the processor, but the text stays until refresh() reads the
    // new state.
    panel->learnButton.onClick();
    EXPECT_EQ(panel->learnButton.getButtonText(), "Quelle lernen") << "not at the click";
    panel->refresh();
    EXPECT_EQ(panel->learnButton.getButtonText(), "Lernen beenden");
    EXPECT_TRUE(panel->learnButton.getToggleState());

    // Sets the flag by hand to stand for a running analysis, during which no second file can be
    // loaded.
    processor->matchRefLoading.store(true);
    panel->refresh();
    EXPECT_FALSE(panel->loadButton.isEnabled());
    processor->matchRefLoading.store(false);
    panel->refresh();
    EXPECT_TRUE(panel->loadButton.isEnabled());
}

TEST_F(MatchPanelTest, ResetForgetsBothSpectraButKeepsTheirValuesAndAsksForARedesign)
{
    // Sets up a known pair, one recognisable band value, a running analysis and a clear dirty
    // flag, so that each effect of the reset can be told apart.
    know(true, true);
    processor->matchRefSpectrum[4] = -33.0f;
    processor->matchRefLoading.store(true);
    processor->matchDirty.store(false);

    panel->resetButton.onClick();
    {
        const juce::ScopedLock lock(processor->matchLock);
        EXPECT_FALSE(processor->matchRefValid);
        EXPECT_FALSE(processor->matchSrcValid);
        EXPECT_TRUE(processor->matchRefName.isEmpty());
        EXPECT_FLOAT_EQ(processor->matchRefSpectrum[4], -33.0f);
    }
    // The dirty flag is how the reset asks for the correction to be designed again.
    EXPECT_TRUE(processor->matchDirty.load());
    EXPECT_TRUE(processor->matchRefLoading.load()) << "a running analysis goes on";

    const auto stored = processor->apvts.state.getChildWithName("MATCH");
    ASSERT_TRUE(stored.isValid()) << "the cleared flags go into the saved state";
    EXPECT_FALSE(static_cast<bool>(stored.getProperty("refValid")));
    EXPECT_FALSE(static_cast<bool>(stored.getProperty("srcValid")));
    EXPECT_TRUE(stored.getProperty("refName").toString().isEmpty());
}

TEST_F(MatchPanelTest, TheDisplayShowsHintsUntilBothAreKnownThenTheCorrection)
{
    // A reference that rises towards the treble, a flat source, and a correction of +9 dB at 1 kHz.
    for (int b = 0; b < 31; ++b)
    {
        // The reference rises by 0.5 dB a band around band 17, the centre of the mid-range bands
        // 11 to 23, so its mean is -30 dB. Drawn around that mean, band 26 at 8 kHz stands at 0.5
        // * 9 = 4.5 dB.
        processor->matchRefSpectrum[(size_t) b] = -30.0f + 0.5f * static_cast<float>(b - 17);
        processor->matchSrcSpectrum[(size_t) b] = -30.0f;
    }
    processor->matchCurveDb[17].store(9.0f);

    const auto p = plot();
    const juce::Rectangle<int> hint { juce::roundToInt(p.getCentreX()) - 200, juce::roundToInt(p.getY() + 0.45f * p.getHeight()) - 18, 400, 16 };
    // At 1 kHz the reference itself is drawn at 0 dB, so warm colour at 9 dB can only belong to
    // the correction.
    const juce::Point<int> correction { xFor(1000.0), juce::roundToInt(ui::yForDb(p, 9.0f, 12.0f, 1.0f)) };
    const juce::Point<int> referenceAt8k { xFor(8000.0), juce::roundToInt(ui::yForDb(p, 4.5f, 12.0f, 1.0f)) };

    // The spectra and the curve are already filled in. Only the flags change between the three
    // pictures, so the differences come from them.
    know(false, false);
    const auto nothing = paint();
    know(true, false);
    const auto referenceOnly = paint();
    know(true, true);
    const auto both = paint();

    EXPECT_GT(glimtest::lightPixels(nothing, hint), 60);
    EXPECT_GT(glimtest::lightPixels(referenceOnly, hint), 60);
    EXPECT_EQ(glimtest::lightPixels(both, hint), 0);

    EXPECT_LT(warmthNear(nothing, referenceAt8k), 60);
    EXPECT_GT(warmthNear(referenceOnly, referenceAt8k), 60) << "the reference curve";
    EXPECT_LT(warmthNear(referenceOnly, correction), 60);
    EXPECT_GT(warmthNear(both, correction), 100) << "the correction peak";
}

TEST_F(MatchPanelTest, AChosenReferenceIsAnalysedAndShownWhileAFolderIsIgnored)
{
    glimtest::TempFolder temp;
    // A folder must be turned down at once, without the loading flag being set.
    panel->referenceChosen(temp.dir);
    EXPECT_FALSE(processor->matchRefLoading.load());

    // 96000 frames at 48 kHz make two seconds, with the same sine in both channels.
    juce::AudioBuffer<float> audio(2, 96000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(i)));
    audio.copyFrom(1, 0, audio, 0, 0, audio.getNumSamples());
    const auto file = temp.dir.getChildFile("a.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(glimtest::writeWithJuce(wav, file, audio, 48000.0, 24, 0));

    // The refresh follows directly, so the flag must be set by the time referenceChosen() returns.
    panel->referenceChosen(file);
    panel->refresh();
    EXPECT_FALSE(panel->loadButton.isEnabled()) << "while it is analysed";
    ASSERT_TRUE(glimtest::waitUntil([this] { return ! processor->matchRefLoading.load(); }));
    panel->refresh();
    EXPECT_TRUE(panel->loadButton.isEnabled());

    const juce::ScopedLock lock(processor->matchLock);
    EXPECT_TRUE(processor->matchRefValid);
    EXPECT_EQ(processor->matchRefName, "a.wav");
}

TEST_F(MatchPanelTest, ALearnedRunBecomesTheSourceAndAQuickSecondClickCannotLoseIt)
{
    processor->setParam("match_on", 1.0f);
    processor->prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    // The fixed seed makes the noise the same on every run.
    juce::Random noise(7);
    const auto play = [&](int blocks)
    {
        juce::AudioBuffer<float> block(2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            // Refilled for each block, because processBlock() works in the same buffer. The
            // samples lie between -0.1 and 0.1.
            for (int i = 0; i < 512; ++i)
                block.setSample(0, i, 0.2f * (noise.nextFloat() - 0.5f));
            block.copyFrom(1, 0, block, 0, 0, 512);
            processor->processBlock(block, midi);
        }
    };

    panel->learnButton.onClick();
    play(200);                       // about 2 s
    panel->learnButton.onClick();    // "Lernen beenden"
    // The click only sent a request, and it takes one more block for the run to end and be marked
    // as finished.
    play(1);                         // the audio thread ends the run
    ASSERT_TRUE(processor->matchLearnFinished.load());

    panel->learnButton.onClick();    // a quick second click before the timer collected it
    EXPECT_FALSE(processor->matchLearning.load());
    // Called directly in place of waiting for the timer. This step takes the finished run over as
    // the source.
    processor->timerCallback();
    {
        const juce::ScopedLock lock(processor->matchLock);
        EXPECT_TRUE(processor->matchSrcValid) << "the run was kept";
    }

    panel->learnButton.onClick();
    EXPECT_TRUE(processor->matchLearning.load()) << "once collected, a new run starts";
}
