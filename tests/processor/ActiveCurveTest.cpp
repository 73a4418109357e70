// The active target curve: chosen, stored in the plug-in state, restored, followed by the
// Tonbalance, and handed to the assistant with the user's other choices.
#include "ProcessorFixture.h"

#include "bridge_common/Json.h"

#include <cmath>
#include <functional>

using glimtest::loadState;
using glimtest::ProcessorTest;
using glimtest::saveState;

namespace
{
    // One song, flat at -20 dB but for -3 dB in band 4 and +3 dB in band 6: the curve is that
    // shape, and its 63 Hz octave (bands 4 to 6 in the fold) reads the mean power of the three.
    targets::Curve tiltedCurve(const char* name)
    {
        targets::Song song;
        song.name = "Lied";
        song.path = "/musik/Lied.wav";
        // The two offsets below are equal and opposite, so the average in dB stays at -20 and the
        // curve reads exactly -3 and +3 around zero.
        std::fill(std::begin(song.thirdsDb), std::end(song.thirdsDb), -20.0f);
        song.thirdsDb[4] = -23.0f;
        song.thirdsDb[6] = -17.0f;
        song.lufs = -8.5f;

        targets::Curve curve;
        curve.name = juce::String::fromUTF8(name);
        curve.songs = { song };
        // The curve's figures are derived from its songs, so the list has to be filled before this
        // call.
        curve.recompute();
        return curve;
    }

    // Averaged as power, not in dB: (0.501 + 1 + 1.995) / 3 = 1.165, which is about +0.67 dB. A
    // plain dB average of -3, 0 and +3 would give 0 and could not be told from a flat curve.
    const float kOctave63 = (float) (10.0 * std::log10((std::pow(10.0, -0.3) + 1.0 + std::pow(10.0, 0.3)) / 3.0));

    struct CountingListener : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property) override
        {
            // A listener on the root tree also hears property changes in its child trees, so other
            // properties are filtered out and only writes of the curve count.
            if (property.toString() == "daten")
                ++changes;
        }
        int changes = 0;
    };

    std::array<float, 10> toneTargetAfterTick(GlimmerhainProcessor& p)
    {
        // Calling the timer's callback by hand makes the test independent of a running message
        // loop; the targets are read after it.
        p.timerCallback();
        std::array<float, 10> values {};
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = p.params->toneTarget[k].load();
        return values;
    }
}

TEST_F(ProcessorTest, ChosenCurveIsCopiedStoredAndFollowedByTheTonbalance)
{
    // A marker value: if it survives the call, a failed getActiveCurve has left the caller's curve
    // alone.
    const auto untouched = juce::String::fromUTF8("unverändert");
    targets::Curve out;
    out.name = untouched;
    EXPECT_FALSE(processor->getActiveCurve(out));
    EXPECT_EQ(out.name, untouched);
    // Asking for a curve must not create the child tree as a side effect.
    EXPECT_FALSE(processor->apvts.state.getChildWithName("ZIELKURVE").isValid());

    CountingListener listener;
    processor->apvts.state.addListener(&listener);

    auto curve = tiltedCurve("Wärme");
    processor->setActiveCurve(curve);
    processor->setActiveCurve(curve);
    EXPECT_EQ(listener.changes, 1) << "the same curve again changes nothing";

    // Only the name differs now, which must be enough to count as a new curve and be written
    // again.
    curve.name = juce::String::fromUTF8("Wärme 2");
    processor->setActiveCurve(curve);
    EXPECT_EQ(listener.changes, 2);
    // The tree keeps a plain pointer to the listener, which is a local here, while the processor
    // belongs to the fixture.
    processor->apvts.state.removeListener(&listener);

    ASSERT_TRUE(processor->getActiveCurve(out));
    EXPECT_EQ(out.name, curve.name);
    ASSERT_EQ(out.songs.size(), 1u);
    EXPECT_EQ(out.songs[0].path, "/musik/Lied.wav");
    EXPECT_EQ(out.songCount, 1);
    // Band 4 of the song less its average: -23 - (-20) = -3.
    EXPECT_FLOAT_EQ(out.curveDb[4], -3.0f);

    // "daten": the file form on one line, with the song count as the last key.
    const auto text = processor->apvts.state.getChildWithName("ZIELKURVE").getProperty("daten").toString();
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    juce::var json;
    ASSERT_TRUE(bridge::parseJson(text, json));
    const auto& props = json.getDynamicObject()->getProperties();
    // Stops the test here on a wrong count, since the next lines read keys by position, 10 and 11
    // being the last two of twelve.
    ASSERT_EQ(props.size(), 12);
    EXPECT_EQ(props.getName(10).toString(), "songs");
    EXPECT_EQ(props.getName(11).toString(), "songs_anzahl");
    EXPECT_EQ((int) json["songs_anzahl"], 1);

    processor->setParam("bal_target", 8.0f);
    const auto target = toneTargetAfterTick(*processor);
    // Index 1 is the 63 Hz octave, which holds the tilted bands; index 5 covers only flat ones and
    // so stays at 0.
    EXPECT_NEAR(target[1], kOctave63, 1e-4);
    EXPECT_NEAR(target[5], 0.0f, 1e-4);
}

TEST_F(ProcessorTest, CurveTravelsWithTheStateAndAStateWithoutOneClearsIt)
{
    // States of processors whose Tonbalance follows the active curve.
    const auto stateOf = [](const std::function<void(GlimmerhainProcessor&)>& setUp)
    {
        // Each state comes from a processor of its own that is gone once it is saved, so a curve
        // can reach another processor only through the saved block.
        auto p = std::make_unique<GlimmerhainProcessor>();
        p->setParam("bal_target", 8.0f);
        setUp(*p);
        return saveState(*p);
    };
    const auto withDaten = [&](const juce::String& daten)
    {
        // Writes the text straight into the tree, bypassing setActiveCurve, so that malformed data
        // gets into a saved state.
        return stateOf([&](GlimmerhainProcessor& p)
                       { p.apvts.state.getOrCreateChildWithName("ZIELKURVE", nullptr).setProperty("daten", daten, nullptr); });
    };
    const auto withCurve = stateOf([](GlimmerhainProcessor& p) { p.setActiveCurve(tiltedCurve("Wärme")); });

    auto other = std::make_unique<GlimmerhainProcessor>();
    loadState(*other, withCurve);

    targets::Curve out;
    ASSERT_TRUE(other->getActiveCurve(out));
    EXPECT_EQ(out.name, juce::String::fromUTF8("Wärme"));
    EXPECT_EQ(out.songCount, 1);
    EXPECT_EQ(out.songs.size(), 1u);
    EXPECT_NEAR(toneTargetAfterTick(*other)[1], kOctave63, 1e-4);

    // Restoring a state with no curve, or with one that is no usable curve, leaves none.
    const std::pair<const char*, juce::MemoryBlock> clearing[] = {
        { "no ZIELKURVE", stateOf([](GlimmerhainProcessor&) {}) },
        { "empty name", withDaten(R"({"name": "", "songs": []})") },
        { "not an object", withDaten("[1, 2, 3]") },
        { "not JSON", withDaten("{kaputt") },
        { "nested too deep", withDaten(juce::String::repeatedString("[", 5000) + juce::String::repeatedString("]", 5000)) },
    };
    for (const auto& [what, block] : clearing)
    {
        // A good curve is loaded before each case; otherwise the first case would clear it and the
        // later ones would pass without doing anything.
        loadState(*other, withCurve);
        ASSERT_TRUE(other->getActiveCurve(out)) << what;
        loadState(*other, block);
        EXPECT_FALSE(other->getActiveCurve(out)) << what;
        // These states still have bal_target at 8, so the fallback comes from the absent curve,
        // not from a changed selection.
        EXPECT_EQ(toneTargetAfterTick(*other)[1], ms::kTargets[0][1]) << what << ": back to the first preset";
    }

    // A stored curve without songs keeps its stored figures and count.
    loadState(*other, withDaten(R"({"name": "Nur Zahlen", "kurve_db": [0, 0, 0, 0, 2], "lufs": -9.25, "songs": [], "songs_anzahl": 7})"));
    ASSERT_TRUE(other->getActiveCurve(out));
    // The count comes from "songs_anzahl", as the empty list would give 0.
    EXPECT_EQ(out.songCount, 7);
    EXPECT_FLOAT_EQ(out.lufs, -9.25f);
    // The stored list has only five values; index 4 is the last of them.
    EXPECT_FLOAT_EQ(out.curveDb[4], 2.0f);
}

TEST_F(ProcessorTest, AssistantOptionsGatherTheChoicesTheReferenceAndTheCurve)
{
    set("ast_loud", 4.0f);
    set("ast_tone", 8.0f);
    set("ast_intensity", 60.0f);

    auto options = processor->assistantOptions();
    EXPECT_EQ(options.loudness, 4) << "Wie Referenz, even without a reference";
    EXPECT_EQ(options.tone, 8);
    EXPECT_FLOAT_EQ(options.intensity, 0.6f);
    EXPECT_FALSE(options.hasReference);
    EXPECT_FLOAT_EQ(options.referenceLufs, -14.0f);
    EXPECT_FALSE(options.hasCurve);
    EXPECT_FLOAT_EQ(options.curveLufs, -11.0f);
    EXPECT_TRUE(options.curveName.isEmpty());

    {
        const juce::ScopedLock sl(processor->matchLock);
        processor->matchRefValid = true;
        processor->matchRefSpectrum[3] = -27.5f;
        processor->matchRefLufs = -10.0f;
    }
    processor->setActiveCurve(tiltedCurve("Wärme"));
    set("ast_intensity", 25.0f);

    options = processor->assistantOptions();
    EXPECT_FLOAT_EQ(options.intensity, 0.25f);
    EXPECT_TRUE(options.hasReference);
    EXPECT_FLOAT_EQ(options.referenceThirdsDb[3], -27.5f);
    EXPECT_FLOAT_EQ(options.referenceLufs, -10.0f);
    EXPECT_TRUE(options.hasCurve);
    EXPECT_FLOAT_EQ(options.curveDb[6], 3.0f);
    EXPECT_FLOAT_EQ(options.curveLufs, -8.5f);
    EXPECT_EQ(options.curveName, juce::String::fromUTF8("Wärme"));

    // A band the curve's songs did not measure is filled for the display, but is no target.
    auto highless = tiltedCurve("Ohne Höhen");
    highless.songs[0].thirdsDb[30] = -140.0f;
    highless.recompute();
    processor->setActiveCurve(highless);
    options = processor->assistantOptions();
    EXPECT_FLOAT_EQ(highless.curveDb[30], highless.curveDb[29]);
    EXPECT_FLOAT_EQ(options.curveDb[30], -140.0f);
    EXPECT_FLOAT_EQ(options.curveDb[29], highless.curveDb[29]);
}
