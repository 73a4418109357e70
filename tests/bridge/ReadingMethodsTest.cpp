// What an AI client reads through the bridge: the number rules every result follows, the
// instance's identity and chain ("info") and the catalogue of settings ("einstellungen").

#include "BridgeTestSupport.h"
#include "processor/ChainState.h"

#include "bridge/Numbers.h"

#include <cmath>
#include <optional>
#include <set>

using namespace bridgetest;

namespace
{
// A JSON null, or the number within a hundredth's rounding error of `expected`.
void expectNumber(const juce::var& value, std::optional<double> expected, const char* what)
{
    // Ties a failure to its table row, since every case fails at the same lines in this helper.
    SCOPED_TRACE(what);
    if (! expected)
    {
        // An empty `expected` demands a void var, which is how JUCE holds a JSON null. A 0 or an
        // empty string does not pass for "not measured".
        EXPECT_TRUE(value.isVoid()) << value.toString();
        return;
    }

    // The type is checked before the cast because a var holding text or nothing would convert to a
    // number without complaint. The assertion leaves only this helper, so the caller's loop goes
    // on with its next case.
    ASSERT_TRUE(value.isDouble() || value.isInt()) << value.toString();
    // The tolerance covers binary representation only, so the value must already be rounded: an
    // unrounded -14.236 would miss -14.24 by 0.004 and fail.
    EXPECT_NEAR((double) value, *expected, 1e-9);
}

// Keeps the order of the listing, which callers compare as well. A void section or one without a
// "parameter" array gives an empty list, so a missing section shows up as a failed comparison and
// not as a crash.
juce::StringArray idsOf(const juce::var& section)
{
    juce::StringArray ids;
    if (const auto* entries = section["parameter"].getArray())
        for (const auto& entry : *entries)
            ids.add(entry["id"].toString());
    return ids;
}

// Returns the first entry with this id, or void when there is none. A void var has no keys but
// converts to 0, so tests check `keysOf` on the entry as well as its numbers.
juce::var entryFor(const juce::var& section, const juce::String& id)
{
    if (const auto* entries = section["parameter"].getArray())
        for (const auto& entry : *entries)
            if (entry["id"].toString() == id)
                return entry;
    return {};
}

// Anything that is not an array gives an empty vector, so an absent key and an empty list look the
// same to the caller.
std::vector<int> intsOf(const juce::var& array)
{
    std::vector<int> values;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            values.push_back((int) item);
    return values;
}
} // namespace

//==============================================================================
TEST(BridgeNumbers, ResultsCarryTwoDecimalsAndNullWhereNothingWasMeasured)
{
    using namespace aibridge;

    struct Case { const char* what; juce::var written; std::optional<double> expected; };
    // The rows sit on the edges of each rule. 1.005f is stored slightly below 1.005 and gives 1.0,
    // while 0.125 is exact in binary and so a true half. The silence limits are inclusive: -69.9
    // and -119 already give null. PLR is true peak minus loudness, -0.8 - (-9.2) = 8.4, and is
    // null as soon as either input counts as unmeasured.
    const Case cases[] = {
        { "a float just below a half rounds down", twoDecimals(1.005f), 1.0 },
        { "halves away from zero", twoDecimals(0.125f), 0.13 },
        { "negative halves away from zero", twoDecimals(-0.125f), -0.13 },
        { "loudness", twoDecimals(-14.236f), -14.24 },
        { "silence at -69.9", loudnessOrNull(-69.9f), std::nullopt },
        { "just above silence", loudnessOrNull(-69.89f), -69.89 },
        { "the initial -120", loudnessOrNull(-120.0f), std::nullopt },
        { "no true peak at -119", truePeakOrNull(-119.0f), std::nullopt },
        { "a true peak", truePeakOrNull(-0.8f), -0.8 },
        { "PLR of a master", plrOrNull(-0.8f, -9.2f), 8.4 },
        { "PLR without loudness", plrOrNull(-0.8f, -70.0f), std::nullopt },
        { "PLR without a true peak", plrOrNull(-120.0f, -9.2f), std::nullopt },
    };

    for (const auto& c : cases)
        expectNumber(c.written, c.expected, c.what);

    // A value that rounds to zero from below is written as 0, not "-0.0".
    EXPECT_EQ(bridge::toJson(twoDecimals(-0.001f)), "0.0");
}

//==============================================================================
TEST_F(MethodTest, InfoNamesTheInstanceItsChainAndItsTargetsInWireOrder)
{
    {
        // The track name is written under the bridge's lock, and the inner block releases it
        // before "info" is called. The name goes through `u8` because its quotation marks are not
        // ASCII.
        const juce::ScopedLock scope(bridge().lock);
        bridge().trackName = u8("Gesang »Lead«");
    }

    const auto result = call("info");

    // `StringArray` compares element by element and a `DynamicObject` keeps insertion order, so an
    // added, renamed or moved key fails here.
    EXPECT_EQ(keysOf(result), juce::StringArray({ "plugin", "hersteller", "version", "instanz", "spur", "abtastrate",
                                                  "latenz_samples", "vorschlaege_bestaetigen", "kette",
                                                  "lautheitsziele", "eigene_zielkurve", "klangziele" }));
    EXPECT_EQ(result["plugin"].toString(), "Glimmerhain");
    EXPECT_EQ(result["hersteller"].toString(), "Varnel Soft");
    EXPECT_EQ(result["version"].toString(), "1.0.1");
    EXPECT_EQ(result["instanz"].toString(), bridge().instanceId);
    EXPECT_EQ(result["spur"].toString(), u8("Gesang »Lead«"));
    // The type is checked on its own because the cast below would also accept a double.
    EXPECT_TRUE(result["latenz_samples"].isInt());
    EXPECT_EQ((int) result["latenz_samples"], processor->getLatencySamples());
    // The fixture sets nothing here, so this pins confirmation being on in a fresh processor.
    EXPECT_TRUE((bool) result["vorschlaege_bestaetigen"]);

    // Only the Equalizer and the Maximizer are on by default.
    const auto* chain = result["kette"].getArray();
    // Both checks are fatal because the loop below dereferences the pointer and reads nine slots.
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->size(), 9);
    const char* keys[] = { "eq", "match", "bal", "dyn", "bass", "imp", "exc", "img", "max" };
    for (int slot = 0; slot < 9; ++slot)
    {
        // JUCE's array operator returns a copy, and the const reference keeps that copy alive for
        // the loop body.
        const auto& entry = (*chain)[slot];
        EXPECT_EQ(keysOf(entry), juce::StringArray({ "position", "modul", "schluessel", "an" }));
        // Positions on the wire count from 1: slot 0 ("eq") is 1 and slot 8 ("max") is 9.
        EXPECT_EQ((int) entry["position"], slot + 1);
        EXPECT_EQ(entry["schluessel"].toString(), keys[slot]);
        EXPECT_EQ((bool) entry["an"], slot == 0 || slot == 8) << keys[slot];
    }
    EXPECT_EQ((*chain)[1]["modul"].toString(), "Match-EQ");

    EXPECT_EQ(result["lautheitsziele"].getArray()->size(), 6);
    EXPECT_EQ((*result["lautheitsziele"].getArray())[5].toString(), "Wie eigene Zielkurve");
    EXPECT_EQ(result["klangziele"].getArray()->size(), 9);
    EXPECT_EQ((*result["klangziele"].getArray())[8].toString(), "Eigene Zielkurve");

    // With no active curve the object has only the flag and the hint. The name and the median join
    // them once a curve is valid, as the next test shows.
    EXPECT_EQ(keysOf(result["eigene_zielkurve"]), juce::StringArray({ "vorhanden", "hinweis" }));
    EXPECT_FALSE((bool) result["eigene_zielkurve"]["vorhanden"]);

    // Reading changed nothing.
    EXPECT_TRUE(bridge().proposals.empty());
    EXPECT_EQ(bridge().log.size(), 0);
}

TEST_F(MethodTest, InfoFollowsTheChainOrderAndTheActiveCurve)
{
    // Each element names the module for that slot by its default index, so 8 puts the Maximizer
    // first and 0 moves the Equalizer to position 2.
    processor->setOrder({ 8, 0, 1, 2, 3, 4, 5, 6, 7 });
    {
        // The curve and its valid flag change together under `curveLock`, so code that takes the
        // lock cannot meet the flag without the data.
        const juce::ScopedLock scope(processor->curveLock);
        processor->activeCurve.name = "Meine Masters";
        processor->activeCurve.lufs = -10.456f;
        processor->activeCurveValid = true;
    }

    const auto result = call("info");
    const auto& first = (*result["kette"].getArray())[0];
    EXPECT_EQ((int) first["position"], 1);
    EXPECT_EQ(first["schluessel"].toString(), "max");
    EXPECT_EQ(first["modul"].toString(), "Maximizer");
    EXPECT_EQ((*result["kette"].getArray())[1]["schluessel"].toString(), "eq");

    const auto curve = result["eigene_zielkurve"];
    EXPECT_EQ(keysOf(curve), juce::StringArray({ "vorhanden", "name", "lufs_median", "hinweis" }));
    EXPECT_EQ(curve["name"].toString(), "Meine Masters");
    EXPECT_NEAR((double) curve["lufs_median"], -10.46, 1e-9);
}

//==============================================================================
TEST_F(MethodTest, SettingsAnswerTheModuleThatWasNamed)
{
    const auto unknown = u8("Unbekanntes Modul. Erlaubt: global, eq, match, bal, dyn, bass, imp, exc, img, max");

    struct Case { juce::var modul; juce::StringArray keys; };
    // Names match despite case and surrounding spaces, by key ("EQ ") or by display name
    // ("MATCH-EQ"), and "allgemein" is accepted for "global". A number is answered like an unknown
    // name.
    const Case cases[] = {
        { "EQ ", { "Equalizer" } },
        { "MATCH-EQ", { "Match-EQ" } },
        { "allgemein", { "global" } },
        { "Mastering", { "fehler" } },
        { 3, { "fehler" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.modul.toString());
        // An unknown module is an ordinary result with a "fehler" key, not a dispatcher error:
        // `call` would fail the test if the error text were set.
        const auto result = call("einstellungen", object({ { "modul", c.modul } }));
        EXPECT_EQ(keysOf(result), c.keys);
        if (c.keys[0] == "fehler")
            EXPECT_EQ(result["fehler"].toString(), unknown);
    }
}

TEST_F(MethodTest, SettingsListTheGlobalSectionAndTheModulesInChainOrder)
{
    const auto all = call("einstellungen");
    EXPECT_EQ(keysOf(all), juce::StringArray({ "global", "Equalizer", "Match-EQ", "Tonbalance", "Dynamik",
                                               "Bassfokus", "Impact", "Exciter", "Imager", "Maximizer" }));
    EXPECT_EQ(idsOf(all["global"]),
              juce::StringArray({ "in_gain", "out_gain", "dither", "ref_source", "ref_follow", "ref_lock", "ref_loop" }));
    // The global section is not a slot in the chain, so it carries neither a position nor an
    // on/off state.
    EXPECT_EQ(keysOf(all["global"]), juce::StringArray({ "parameter" }));
    EXPECT_EQ(keysOf(all["Dynamik"]), juce::StringArray({ "position", "an", "parameter" }));
    EXPECT_EQ(keysOf(all["Equalizer"]), juce::StringArray({ "position", "an", "freie_baender", "hinweis", "parameter" }));

    processor->setOrder({ 8, 0, 1, 2, 3, 4, 5, 6, 7 });
    const auto moved = call("einstellungen");
    // Index 0 is still "global", so the first module in the chain is at index 1.
    EXPECT_EQ(keysOf(moved)[1], "Maximizer");
    EXPECT_EQ((int) moved["Maximizer"]["position"], 1);
    EXPECT_EQ((int) moved["Equalizer"]["position"], 2);
}

TEST_F(MethodTest, SettingsHideUnusedBandsUnlessAllAreAskedFor)
{
    const auto eqOnly = object({ { "modul", "eq" } });
    // `auto` copies the var, which shares ownership of the section and keeps it valid after the
    // temporary answer is gone.
    auto section = call("einstellungen", eqOnly)["Equalizer"];
    EXPECT_EQ(idsOf(section), juce::StringArray({ "eq_on" }));
    EXPECT_EQ(intsOf(section["freie_baender"]), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    processor->setParam("eq_b3_used", 1.0f);
    section = call("einstellungen", eqOnly)["Equalizer"];
    const auto ids = idsOf(section);
    // One used band adds twelve settings to "eq_on". With all eight bands listed, the count
    // further down is 1 + 8 * 12 = 97.
    EXPECT_EQ(ids.size(), 13);
    EXPECT_EQ(ids[0], "eq_on");
    for (int i = 1; i < ids.size(); ++i)
        EXPECT_TRUE(ids[i].startsWith("eq_b3_")) << ids[i];
    EXPECT_EQ(intsOf(section["freie_baender"]), (std::vector<int> { 1, 2, 4, 5, 6, 7, 8 }));

    section = call("einstellungen", object({ { "modul", "eq" }, { "alle", true } }))["Equalizer"];
    EXPECT_EQ(idsOf(section).size(), 97);
    EXPECT_TRUE(intsOf(section["freie_baender"]).empty());

    // At this value the `dyn_x3` and `dyn_k3_` settings are listed and `dyn_k4_` is held back
    // until "alle" asks for everything.
    processor->setParam("dyn_bands", 3.0f);
    const auto dynamics = idsOf(call("einstellungen", object({ { "modul", "dyn" } }))["Dynamik"]);
    EXPECT_TRUE(dynamics.contains("dyn_x3"));
    EXPECT_TRUE(dynamics.contains("dyn_k3_thresh"));
    EXPECT_FALSE(dynamics.contains("dyn_k4_thresh"));
    const auto everything = idsOf(call("einstellungen", object({ { "modul", "dyn" }, { "alle", true } }))["Dynamik"]);
    EXPECT_TRUE(everything.contains("dyn_k4_thresh"));
}

TEST_F(MethodTest, SettingsDescribeChoicesSwitchesAndRanges)
{
    processor->setParam("in_gain", 3.14159f);
    const auto global = call("einstellungen", object({ { "modul", "global" } }))["global"];

    const auto dither = entryFor(global, "dither");
    EXPECT_EQ(keysOf(dither), juce::StringArray({ "id", "name", "wert", "text", "optionen_nach_index", "standard" }));
    EXPECT_EQ(dither["optionen_nach_index"][3].toString(), "16 Bit geformt");
    EXPECT_EQ((double) dither["wert"], 0.0);

    const auto loop = entryFor(global, "ref_loop");
    EXPECT_EQ(keysOf(loop), juce::StringArray({ "id", "name", "wert", "text", "art", "standard" }));
    EXPECT_EQ(loop["art"].toString(), "schalter (0/1)");
    EXPECT_EQ((double) loop["standard"], 1.0);
    EXPECT_EQ(loop["text"].toString(), "Ein");
    processor->setParam("ref_loop", 0.0f);
    EXPECT_EQ(entryFor(call("einstellungen", object({ { "modul", "global" } }))["global"], "ref_loop")["text"].toString(), "Aus");

    const auto gain = entryFor(global, "in_gain");
    EXPECT_EQ(keysOf(gain), juce::StringArray({ "id", "name", "wert", "text", "min", "max", "standard" }));
    EXPECT_EQ((double) gain["min"], -24.0);
    EXPECT_EQ((double) gain["max"], 24.0);
    EXPECT_NEAR((double) gain["wert"], 3.1, 1e-9);
    EXPECT_EQ(gain["text"].toString(), processor->apvts.getParameter("in_gain")->getCurrentValueAsText());
}

TEST_F(MethodTest, SettingsListExactlyTheParametersThatChangesAccept)
{
    // "alle" is needed here, as the default listing leaves out unused bands and could not match
    // the whole layout.
    const auto all = call("einstellungen", object({ { "alle", true } }));

    std::set<juce::String> listed;
    juce::Array<juce::var> unchanged;
    for (const auto& section : all.getDynamicObject()->getProperties())
    {
        for (const auto& id : idsOf(section.value))
        {
            EXPECT_TRUE(listed.insert(id).second) << "listed twice: " << id;
            // The value is read from the parameter itself, not from the listing, so rounding in
            // the answer cannot turn it into a change.
            unchanged.add(object({ { "id", id }, { "wert", value(id) } }));
        }
    }

    // Every parameter of the layout except the eight a client may not touch.
    EXPECT_EQ(listed.size(), (size_t) processor->getParameters().size() - 8);
    // The count alone would still fit if a blocked id had taken the place of an allowed one.
    // Checking the eight names rules that out.
    for (const auto* blocked : { "compare", "match_level", "analyzer", "eq_scale", "ast_loud", "ast_tone",
                                 "ast_intensity", "ref_listen" })
        EXPECT_EQ(listed.count(blocked), 0u) << blocked;

    // "aendern" takes every one of them: nothing is skipped, and the current values change nothing.
    EXPECT_EQ(failure("aendern", object({ { "aenderungen", unchanged } })),
              u8("Keine Änderung: alle Werte stehen schon so."));
}
