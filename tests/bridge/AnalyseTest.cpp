// "analyse": what an AI client hears of the master without ears. The published meter values
// are set directly, as the audio thread would publish them, so each rule is seen on its edge.

#include "BridgeTestSupport.h"

#include "assistant/ToneRules.h"

#include <optional>

using namespace bridgetest;

namespace
{
// Tests write meter values, references or parameters into the processor, then call "analyse" and
// take its reply apart; spectrum() narrows that to the output spectrum. Every call asks anew, so a
// test that changes a setting has to fetch the block again. Unknown levels come back as null,
// while spectrum bands and octaves that cannot be used drop out of their lists. keysOf pins the
// key names and their order, since clients read the reply by key. References and the target curve
// are written under the processor's own locks.
class Analyse : public MethodTest
{
protected:
    juce::var analyse() { return call("analyse"); }
    juce::var spectrum() { return analyse()["spektrum_ausgang"]; }

    // Index 0 is the 20 Hz third and index 30 the 20 kHz one; -140 marks a band without content.
    void setThirds(const std::array<float, 31>& levels)
    {
        for (size_t band = 0; band < levels.size(); ++band)
            processor->outputThirdsDb[band] = levels[band];
    }

    // Only the shape counts in the spectrum block, so a flat row reads 0 everywhere, whatever its
    // level.
    static std::array<float, 31> flat(float level)
    {
        std::array<float, 31> levels {};
        levels.fill(level);
        return levels;
    }

    // The lock covers all four fields, so a reader that takes matchLock finds spectrum, flag, name
    // and loudness belonging together.
    void setReference(const std::array<float, 31>& spectrum)
    {
        const juce::ScopedLock scope(processor->matchLock);
        std::copy(spectrum.begin(), spectrum.end(), processor->matchRefSpectrum.begin());
        processor->matchRefValid = true;
        processor->matchRefName = "Vorbild.wav";
        // The third decimal is there to show the rounding: the reply has to say -12.35.
        processor->matchRefLufs = -12.345f;
    }

    // Keeps the order of the octaves. The argument must be an array, and a key that is missing
    // would read as 0, so key names are checked separately with keysOf.
    static std::vector<double> column(const juce::var& octaves, const char* key)
    {
        std::vector<double> values;
        for (const auto& octave : *octaves.getArray())
            values.push_back((double) octave[key]);
        return values;
    }
};

// A missing key also gives a void var. Only together with a keysOf check does this mean "present,
// but null".
bool isNull(const juce::var& value) { return value.isVoid(); }
} // namespace

TEST_F(Analyse, BeforeAnythingPlayedTheLevelsAreNullAndTheHintsSaySo)
{
    const auto result = analyse();
    EXPECT_EQ(keysOf(result), juce::StringArray({ "lautheit", "signal", "regelung", "spektrum_ausgang", "stereo",
                                                  "referenz", "referenz_player", "assistent", "offene_vorschlaege" }));

    const auto loudness = result["lautheit"];
    EXPECT_EQ(keysOf(loudness), juce::StringArray({ "integriert_lufs", "kurzzeit_lufs", "momentan_lufs", "bereich_lu",
                                                    "true_peak_max_dbtp", "plr_db", "eingang_kurzzeit_lufs" }));
    // bereich_lu is left out on purpose: the loudness range starts at 0 and not at null.
    for (const auto* key : { "integriert_lufs", "kurzzeit_lufs", "momentan_lufs", "true_peak_max_dbtp", "plr_db",
                             "eingang_kurzzeit_lufs" })
        EXPECT_TRUE(isNull(loudness[key])) << key;
    EXPECT_EQ((double) loudness["bereich_lu"], 0.0);

    const auto signal = result["signal"];
    EXPECT_EQ(keysOf(signal), juce::StringArray({ "musik_laeuft", "crest_db", "korrelation", "hinweis" }));
    EXPECT_FALSE((bool) signal["musik_laeuft"]);
    EXPECT_EQ((double) signal["crest_db"], 0.0);

    EXPECT_TRUE(result["regelung"]["dynamik_gr_db_je_band"].getArray()->isEmpty());
    EXPECT_EQ(keysOf(result["stereo"]).size(), 4);
    // Without a reference its name and loudness are absent, not null.
    EXPECT_EQ(keysOf(result["referenz"]), juce::StringArray({ "referenz_geladen", "wird_analysiert" }));
    EXPECT_EQ(keysOf(result["referenz_player"]), juce::StringArray({ "dateien", "quelle", "hinweis" }));
    EXPECT_EQ(result["referenz_player"]["quelle"].toString(), "Datei");
    EXPECT_EQ(result["assistent"].toString(), "bereit");
    // The type is checked first because a void var would also convert to 0.
    EXPECT_TRUE(result["offene_vorschlaege"].isInt());
    EXPECT_EQ((int) result["offene_vorschlaege"], 0);
}

TEST_F(Analyse, LoudnessAndMusicFollowTheirThresholds)
{
    struct Case
    {
        float integrated, shortTerm, truePeak;
        // An empty optional stands for an expected null.
        std::optional<double> lufs, plr;
        bool music;
    };
    // PLR is true peak minus integrated loudness: -0.8 - (-9.2) = 8.4. Rows two and three sit on
    // either side of both limits: loudness counts only above -69.9 LUFS, music only above -60 LUFS
    // short-term.
    const Case cases[] = {
        { -9.2f, -9.0f, -0.8f, -9.2, 8.4, true },
        { -69.9f, -60.0f, -0.8f, std::nullopt, std::nullopt, false },    // silence is null; -60 is no music
        { -69.89f, -59.99f, -0.8f, -69.89, 69.09, true },
        { -9.2f, -9.0f, -119.0f, -9.2, std::nullopt, true },             // no true peak, no PLR
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.integrated);
        processor->outputIntegratedLufs = c.integrated;
        processor->outputShortTermLufs = c.shortTerm;
        processor->outputTruePeakDb = c.truePeak;
        const auto result = analyse();

        const auto lufs = result["lautheit"]["integriert_lufs"];
        const auto plr = result["lautheit"]["plr_db"];
        EXPECT_EQ(isNull(lufs), ! c.lufs.has_value());
        // The float -9.2f is about 2e-7 away from -9.2, so a tolerance of 1e-9 passes only if the
        // reply is rounded.
        if (c.lufs)
            EXPECT_NEAR((double) lufs, *c.lufs, 1e-9);
        EXPECT_EQ(isNull(plr), ! c.plr.has_value());
        if (c.plr)
            EXPECT_NEAR((double) plr, *c.plr, 1e-9);
        EXPECT_EQ((bool) result["signal"]["musik_laeuft"], c.music);
        // With music playing the hint is left out altogether, not sent as null.
        EXPECT_EQ(result["signal"].getDynamicObject()->hasProperty("hinweis"), ! c.music);
    }
}

TEST_F(Analyse, DynamikReportsOneReductionPerActiveBandWhileItIsOn)
{
    // All four bands hold a value, but with dyn_bands at 2 only the first two may appear.
    const float holds[] = { -1.234f, -2.5f, -3.0f, -4.0f };
    for (size_t band = 0; band < 4; ++band)
        processor->dynGrHoldDb[band] = holds[band];
    processor->setParam("dyn_bands", 2.0f);

    // Held reductions are not reported while the module is off, even though they are still stored.
    EXPECT_TRUE(analyse()["regelung"]["dynamik_gr_db_je_band"].getArray()->isEmpty());

    processor->setParam("dyn_on", 1.0f);
    const auto result = analyse();
    const auto* bands = result["regelung"]["dynamik_gr_db_je_band"].getArray();
    // ASSERT, because the lines below index into the array.
    ASSERT_EQ(bands->size(), 2);
    EXPECT_NEAR((double) (*bands)[0], -1.23, 1e-9);
    EXPECT_NEAR((double) (*bands)[1], -2.5, 1e-9);
}

TEST_F(Analyse, ReferencesAndWaitingProposalsAreReported)
{
    setReference(flat(-30.0f));

    // At -70 LUFS this song lies under the silence limit, so its loudness must be null while its
    // peak stays a number.
    auto song = std::make_shared<ReferencePlayer::Track>();
    song->name = "Stille";
    song->lufs = -70.0f;
    song->truePeak = -120.0f;
    auto loud = std::make_shared<ReferencePlayer::Track>();
    loud->name = "Laut";
    loud->lufs = -8.456f;
    loud->truePeak = -0.3f;
    processor->referencePlayer.tracks = { song, loud };
    // The index counts from 0, so the second song is the chosen one.
    processor->referencePlayer.selected = 1;
    // 1 switches the source from "Datei" to "Sidechain" and brings the key sidechain_kurzzeit_lufs
    // into the reply.
    processor->setParam("ref_source", 1.0f);

    // One proposal of each status; only the waiting one may count, which makes the expected number
    // 1.
    for (int status : { AiBridge::applied, AiBridge::waiting, AiBridge::rejected })
    {
        AiBridge::Proposal proposal;
        proposal.status = status;
        bridge().proposals.push_back(proposal);
    }

    const auto result = analyse();

    const auto reference = result["referenz"];
    EXPECT_EQ(keysOf(reference), juce::StringArray({ "referenz_geladen", "referenz", "referenz_lufs", "wird_analysiert" }));
    EXPECT_EQ(reference["referenz"].toString(), "Vorbild.wav");
    EXPECT_NEAR((double) reference["referenz_lufs"], -12.35, 1e-9);

    const auto player = result["referenz_player"];
    EXPECT_EQ(keysOf(player), juce::StringArray({ "dateien", "quelle", "sidechain_kurzzeit_lufs", "hinweis" }));
    EXPECT_EQ(player["quelle"].toString(), "Sidechain");
    // The sidechain is selected but has had no signal, so its level is null although the key is
    // there.
    EXPECT_TRUE(isNull(player["sidechain_kurzzeit_lufs"]));

    const auto files = player["dateien"];
    ASSERT_EQ(files.getArray()->size(), 2);
    EXPECT_EQ(keysOf(files[0]), juce::StringArray({ "name", "lufs", "true_peak_dbtp", "lra_lu", "ausgewaehlt" }));
    EXPECT_TRUE(isNull(files[0]["lufs"]));
    EXPECT_EQ((double) files[0]["true_peak_dbtp"], -120.0);   // a song's peak is never null
    EXPECT_FALSE((bool) files[0]["ausgewaehlt"]);
    EXPECT_NEAR((double) files[1]["lufs"], -8.46, 1e-9);
    EXPECT_TRUE((bool) files[1]["ausgewaehlt"]);

    EXPECT_EQ((int) result["offene_vorschlaege"], 1);
}

//==============================================================================
TEST_F(Analyse, SpectrumOfSilenceIsEmptyButNamed)
{
    setThirds(flat(-140.0f));
    const auto block = spectrum();

    EXPECT_EQ(keysOf(block), juce::StringArray({ "klangziel", "hinweis", "oktaven", "terzen_hz", "terzen_db" }));
    EXPECT_EQ(block["klangziel"].toString(), "Ausgewogen");
    EXPECT_EQ(block["hinweis"].toString(),
              u8("Pegel relativ zum Mittel 200 Hz–5 kHz; rosa Rauschen wäre überall 0. "
                 "abweichung = pegel - ziel (positiv = zu viel)."));
    // The lists stay in the reply when empty, so a client can read them without asking whether
    // they exist.
    for (const auto* key : { "oktaven", "terzen_hz", "terzen_db" })
        EXPECT_TRUE(block[key].getArray()->isEmpty()) << key;
}

TEST_F(Analyse, AFlatSpectrumReadsZeroOnTheGrid)
{
    setThirds(flat(-23.0f));
    const auto block = spectrum();

    // The centres are 1000 Hz times 2^((i - 17) / 3), rounded to whole Hz: band 18 gives 1259.9
    // and so 1260, band 30 gives 20158.7 and so 20159.
    const auto* centres = block["terzen_hz"].getArray();
    ASSERT_EQ(centres->size(), 31);
    EXPECT_EQ((int) (*centres)[0], 20);
    EXPECT_EQ((int) (*centres)[18], 1260);
    EXPECT_EQ((int) (*centres)[30], 20159);
    // The mean from 200 Hz to 5 kHz is -23 as well, so each band reads -23 - (-23) = 0.
    for (const auto& level : *block["terzen_db"].getArray())
        EXPECT_EQ((double) level, 0.0);

    const auto octaves = block["oktaven"];
    ASSERT_EQ(octaves.getArray()->size(), 10);
    EXPECT_EQ(keysOf(octaves[0]), juce::StringArray({ "hz", "pegel_db", "ziel_db", "abweichung_db" }));
    EXPECT_TRUE(octaves[0]["hz"].isInt());
    EXPECT_EQ((int) octaves[0]["hz"], 31);
    EXPECT_EQ((int) octaves[9]["hz"], 16000);
    for (const auto level : column(octaves, "pegel_db"))
        EXPECT_EQ(level, 0.0);
}

TEST_F(Analyse, TheChosenPresetShapeShowsNoDeviation)
{
    processor->setParam("ast_tone", 1.0f);   // Warm
    // The preset row moved down by 20 dB keeps its shape, so the deviation must not notice the
    // shift.
    auto levels = assistant::presetThirds(1);
    for (auto& level : levels)
        level -= 20.0f;
    setThirds(levels);

    const auto block = spectrum();
    EXPECT_EQ(block["klangziel"].toString(), "Warm");
    // 0.011 leaves room for a difference of one hundredth of a dB.
    for (const auto deviation : column(block["oktaven"], "abweichung_db"))
        EXPECT_NEAR(deviation, 0.0, 0.011);
}

TEST_F(Analyse, TheTopBandAbove0_45TimesTheRateIsLeftOut)
{
    // Bands 28 and 29 stand 1 and 3 dB above the rest. They lie above 5 kHz, so the mean that
    // levels refer to stays at -20.
    auto levels = flat(-20.0f);
    levels[28] = -19.0f;
    levels[29] = -17.0f;
    levels[30] = -140.0f;   // what the output analysis publishes at 44.1 kHz
    setThirds(levels);

    const auto block = spectrum();
    // At 44.1 kHz the limit is 19845 Hz, below band 30 at 20159 Hz, so 30 bands remain.
    EXPECT_EQ(block["terzen_hz"].getArray()->size(), 30);
    EXPECT_EQ((int) block["terzen_hz"][29], 16000);
    // The octave averages decibels: (1 + 3) / 2 = 2. An average of power would give about 2.1, and
    // counting band 30 would pull it to about -38.7.
    EXPECT_NEAR((double) block["oktaven"][9]["pegel_db"], 2.0, 1e-9);   // bands 28 and 29 only
}

TEST_F(Analyse, ReferenceAndCurveTargetsFallBackToTheLastPresetWithoutTheirSource)
{
    setThirds(flat(-20.0f));

    processor->setParam("ast_tone", 6.0f);
    // Tone 6 is the last preset. Its targets are kept as the yardstick for both fallbacks below.
    const auto lastPreset = column(spectrum()["oktaven"], "ziel_db");

    processor->setParam("ast_tone", 7.0f);
    auto block = spectrum();
    // The name still says what was chosen, even while the targets come from the preset.
    EXPECT_EQ(block["klangziel"].toString(), "Wie Referenz");
    EXPECT_EQ(column(block["oktaven"], "ziel_db"), lastPreset);

    processor->setParam("ast_tone", 8.0f);
    block = spectrum();
    EXPECT_EQ(block["klangziel"].toString(), "Eigene Zielkurve");
    EXPECT_EQ(column(block["oktaven"], "ziel_db"), lastPreset);

    // With their source they follow its shape: a flat curve asks for no change anywhere.
    {
        // The inner braces release the lock before the next request. Name, levels and flag change
        // together under it.
        const juce::ScopedLock scope(processor->curveLock);
        processor->activeCurve.name = "Meine Masters";
        std::fill(std::begin(processor->activeCurve.curveDb), std::end(processor->activeCurve.curveDb), -3.0f);
        processor->activeCurveValid = true;
    }
    block = spectrum();
    EXPECT_EQ(block["klangziel"].toString(), u8("Eigene Zielkurve »Meine Masters«"));
    // A curve that is -3 dB everywhere has a flat shape, so every target is 0.
    for (const auto target : column(block["oktaven"], "ziel_db"))
        EXPECT_EQ(target, 0.0);

    // A reference counts only where it was measured: above its file's range no octave is compared.
    auto reference = flat(-30.0f);
    // These three bands, 12.7 to 20.2 kHz, make up the whole 16 kHz octave. With none of them
    // measured it drops out, leaving nine octaves that end at 8 kHz.
    reference[28] = reference[29] = reference[30] = -140.0f;
    setReference(reference);
    processor->setParam("ast_tone", 7.0f);
    block = spectrum();
    EXPECT_EQ(block["klangziel"].toString(), "Wie Referenz");
    const auto octaves = block["oktaven"];
    ASSERT_EQ(octaves.getArray()->size(), 9);
    EXPECT_EQ((int) octaves[8]["hz"], 8000);
    // The missing bands lie outside the range of the mean, so their -140 does not shift the other
    // targets away from 0.
    for (const auto target : column(octaves, "ziel_db"))
        EXPECT_EQ(target, 0.0);
}
