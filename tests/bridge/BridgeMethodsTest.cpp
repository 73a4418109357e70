// What an AI client gets from the bridge's methods on the message thread: dispatch,
// log and status, proposals, "aendern", module names and the parameters it may touch.

#include "BridgeTestSupport.h"

#include <limits>

using namespace bridgetest;

namespace
{
// Exercises the bridge's methods against a real processor and checks the answers, the log and the
// parameters. Most tests send a request through run(), while others hand a ready-made proposal to
// submit() and so skip the parsing of "aendern". Both ways end in the bridge's proposal list,
// where confirmProposals decides whether a proposal waits for decide() or is applied at once.
// Tests that expect nothing to change therefore set that switch before the first request.
class BridgeMethods : public MethodTest
{
protected:
    juce::var aendern(const juce::var& parameter, juce::String& error)
    {
        return run("aendern", parameter, error);
    }

    // Wraps the elements the way "aendern" expects them: an object whose "aenderungen" is an
    // array, even for a single change.
    static juce::var changes(std::initializer_list<juce::var> elements)
    {
        return object({ { "aenderungen", juce::Array<juce::var>(elements) } });
    }

    static juce::var order(std::initializer_list<juce::var> names)
    {
        return object({ { "reihenfolge", juce::Array<juce::var>(names) } });
    }

    // Drops the time in front of a log line by cutting after the first double space, so "hh:mm:ss
    // Zeile 45" becomes "Zeile 45".
    static juce::String logText(const juce::String& line) { return line.fromFirstOccurrenceOf("  ", false, false); }

    // Builds a proposal without going through "aendern", so nothing here is looked up, limited or
    // compared with current values. numChanges may be 0 to 3, because there are three IDs to draw
    // from. An empty newOrder leaves the module order alone.
    AiBridge::Proposal proposalWith(int numChanges, std::vector<int> newOrder = {})
    {
        AiBridge::Proposal proposal;
        proposal.client = "Claude";
        const char* ids[] = { "out_gain", "max_gain", "bass_gain" };
        for (int i = 0; i < numChanges; ++i)
        {
            AiBridge::Change change;
            change.id = ids[i];
            change.name = ids[i];
            // The texts are fixed and not derived from the parameter; newValue is what gets
            // applied.
            change.oldText = "0.0 dB";
            change.newText = "2.0 dB";
            change.newValue = 2.0f;
            proposal.changes.push_back(change);
        }
        proposal.newOrder = std::move(newOrder);
        return proposal;
    }
};

// The untouched module order: slot i holds module i.
const std::array<int, 9> identity { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
} // namespace

//==============================================================================
TEST_F(BridgeMethods, UnknownMethodsFailByNameButStillCountAsRequests)
{
    juce::String error;
    run("Info", {}, error);
    EXPECT_EQ(error, "Unbekannte Methode: Info");
    // The request is counted even though no method was found for it.
    EXPECT_EQ(bridge().requestCount.load(), 1);
    EXPECT_EQ(bridge().lastClient, "Claude");
    EXPECT_GT(bridge().lastRequestMs, 0);
}

TEST_F(BridgeMethods, TheChangeHookFollowsOnlySuccessfulMethodsThatMayChangeSomething)
{
    int calls = 0;
    bridge().onChange = [&calls] { ++calls; };

    // expectedCalls is the number of hook calls for that one request, not a running total.
    struct Case { const char* method; juce::var parameter; int expectedCalls; };
    // The method and its success both matter. "compare" is a blocked parameter, so that "aendern"
    // fails and the hook stays silent, and saving a snapshot without a name fails too.
    // "einstellungen" without parameters succeeds and so counts, although it was given nothing to
    // set.
    const Case cases[] = {
        { "vorschlag", {}, 0 },
        { "messung_zuruecksetzen", {}, 1 },
        { "aendern", changes({ object({ { "id", "out_gain" }, { "wert", 1.0 } }) }), 1 },
        { "aendern", changes({ object({ { "id", "compare" }, { "wert", 1.0 } }) }), 0 },
        { "info", {}, 0 },
        { "analyse", {}, 0 },
        { "assistent_status", {}, 0 },
        { "einstellungen", {}, 1 },
        { "schnappschuss_speichern", object({ { "name", "A" } }), 1 },
        { "schnappschuss_speichern", {}, 0 },
        { "gibtsnicht", {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        // The hook adds to the same variable throughout, so each row starts from zero.
        calls = 0;
        juce::String error;
        run(c.method, c.parameter, error);
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST_F(BridgeMethods, TheLogKeepsTheNewestFortyLinesWithTheirTime)
{
    for (int i = 1; i <= 45; ++i)
        bridge().addLog("Zeile " + juce::String(i));

    ASSERT_EQ(bridge().log.size(), 40);
    EXPECT_EQ(logText(bridge().log[0]), "Zeile 45");
    EXPECT_EQ(logText(bridge().log[39]), "Zeile 6");

    const auto line = bridge().log[0];
    // Eight characters of time, two spaces, and the eight characters of "Zeile 45".
    EXPECT_EQ(line.length(), 8 + 2 + 8);
    EXPECT_TRUE(line.substring(0, 8).containsOnly("0123456789:"));
    EXPECT_EQ(line.substring(2, 3), ":");
    EXPECT_EQ(line.substring(8, 10), "  ");
}

TEST_F(BridgeMethods, TheStatusLineTellsWhetherAndToWhomTheBridgeIsOpen)
{
    // The bridge starts switched off in this fixture.
    EXPECT_EQ(bridge().getStatusText(), u8("Aus – keine KI hat Zugriff"));

    bridge().setEnabled(true);
    const auto prefix = u8("Bereit · Instanz ") + bridge().instanceId;
    EXPECT_EQ(bridge().getStatusText(), prefix + u8(" · noch keine Anfrage"));

    {
        // The track name is shared state of the bridge, so it is written under the bridge's lock.
        // The block ends before the status is asked for.
        const juce::ScopedLock scope(bridge().lock);
        bridge().trackName = "Bass";
    }
    EXPECT_EQ(bridge().getStatusText(), prefix + u8(" · Spur »Bass« · noch keine Anfrage"));

    juce::String error;
    // The last argument replaces the client name, which is otherwise "Claude".
    run("vorschlag", {}, error, "Claude Desktop");
    const auto status = bridge().getStatusText();
    EXPECT_TRUE(status.startsWith(prefix + u8(" · Spur »Bass« · zuletzt Claude Desktop um "))) << status;
    // Cutting at the last " um " leaves the time alone, even if a client or track name contained
    // the same word.
    EXPECT_EQ(status.fromLastOccurrenceOf(" um ", false, false).length(), 8);
    bridge().setEnabled(false);
}

TEST_F(BridgeMethods, ProposalStatusListsTheNewestEightOrTheOneAskedFor)
{
    // The proposals get the numbers 1 to 12, so the newest eight are 12 down to 5.
    for (int i = 0; i < 12; ++i)
        bridge().submit(proposalWith(1));

    // Also checks that the request succeeded, so an unknown number has to give an empty list and
    // not an error.
    const auto numbersOf = [this](const juce::var& parameter)
    {
        juce::String error;
        const auto result = run("vorschlag", parameter, error);
        EXPECT_TRUE(error.isEmpty());
        std::vector<int> numbers;
        for (const auto& entry : *result["vorschlaege"].getArray())
            numbers.push_back((int) entry["vorschlag"]);
        return numbers;
    };

    EXPECT_EQ(numbersOf({}), (std::vector<int> { 12, 11, 10, 9, 8, 7, 6, 5 }));
    EXPECT_EQ(numbersOf(object({ { "vorschlag", 3 } })), (std::vector<int> { 3 }));
    EXPECT_EQ(numbersOf(object({ { "vorschlag", 99 } })), (std::vector<int> {}));
}

TEST_F(BridgeMethods, ResettingTheMeasurementAsksTheAudioThreadAndLogsTheClient)
{
    juce::String error;
    const auto result = run("messung_zuruecksetzen", {}, error);
    EXPECT_TRUE(error.isEmpty());
    // The method just raises a request flag. No audio block runs in this test, so the flag is
    // still up when it is read.
    EXPECT_TRUE(processor->meterResetRequest.load());
    EXPECT_EQ(result["status"].toString(), u8("zurückgesetzt – integrierte Lautheit und LRA beginnen neu"));
    EXPECT_EQ(logText(bridge().log[0]), u8("Claude: Lautheitsmessung zurückgesetzt"));
}

//==============================================================================
TEST_F(BridgeMethods, WithConfirmationOnAProposalWaitsAndChangesNothing)
{
    bridge().confirmProposals = true;
    const auto result = bridge().submit(proposalWith(2));

    EXPECT_EQ((int) result["vorschlag"], 1);
    EXPECT_EQ(result["status"].toString(), "wartet_auf_bestaetigung");
    // The comparison includes the order of the keys. "hinweis" is there because the proposal
    // waits; one applied at once has none.
    EXPECT_EQ(keysOf(result), juce::StringArray({ "vorschlag", "status", "aenderungen", "hinweis" }));
    EXPECT_TRUE(result["hinweis"].toString().contains(u8("»KI-Brücke«")));
    EXPECT_EQ(logText(bridge().log[0]), u8("Claude: Vorschlag #1 – 2 Änderung(en)"));
    // The proposal asks for 2.0, so 0.0 shows that nothing was applied yet.
    EXPECT_EQ(value("out_gain"), 0.0f);
    ASSERT_EQ(bridge().proposals.size(), 1u);
    EXPECT_EQ(bridge().proposals[0].status, (int) AiBridge::waiting);
}

TEST_F(BridgeMethods, WithConfirmationOffAProposalIsAppliedAtOnce)
{
    bridge().confirmProposals = false;
    // Slot 0 gets module 8 and slot 8 gets module 0, with the rest in place. The answer below
    // gives the same order as display names, Maximizer first and Equalizer last.
    const auto result = bridge().submit(proposalWith(1, { 8, 1, 2, 3, 4, 5, 6, 7, 0 }));

    EXPECT_EQ(result["status"].toString(), "uebernommen");
    EXPECT_FALSE(result.hasProperty("hinweis"));
    EXPECT_NEAR(value("out_gain"), 2.0f, 1e-4f);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 8, 1, 2, 3, 4, 5, 6, 7, 0 }));
    // The order is named separately and not counted among the changes, hence 1 and not 2.
    EXPECT_EQ(logText(bridge().log[0]), u8("Claude: #1 direkt übernommen – 1 Änderung(en) + Reihenfolge"));

    const auto names = result["neue_reihenfolge"];
    ASSERT_TRUE(names.isArray());
    EXPECT_EQ(names[0].toString(), "Maximizer");
    EXPECT_EQ(names[8].toString(), "Equalizer");
}

TEST_F(BridgeMethods, AnAssistantProposalStartsTheAssistantWhenApplied)
{
    bridge().confirmProposals = false;
    // Carries an action but no changes and no order, so the start of the assistant can come from
    // the action alone.
    AiBridge::Proposal proposal;
    proposal.client = "Claude";
    proposal.action = "assistent";
    const auto result = bridge().submit(proposal);

    EXPECT_EQ(result["aktion"].toString(), "assistent");
    EXPECT_EQ(processor->assistantState.load(), (int) AssistantState::listening);
    EXPECT_EQ(logText(bridge().log[0]), u8("Claude: #1 direkt übernommen – Mastering-Assistent starten"));
}

TEST_F(BridgeMethods, OnlyTheNewestThirtyProposalsAreKeptAndNumbersAreNeverReused)
{
    // One more than the limit: number 1 is dropped from the front and 2 to 31 remain.
    for (int i = 0; i < 31; ++i)
        bridge().submit(proposalWith(1));

    ASSERT_EQ(bridge().proposals.size(), 30u);
    EXPECT_EQ(bridge().proposals.front().id, 2);
    EXPECT_EQ(bridge().proposals.back().id, 31);
    // The next number comes from a counter and not from the length of the list, which would give
    // 31 a second time.
    EXPECT_EQ(bridge().nextProposalId, 32);
}

TEST_F(BridgeMethods, AWaitingProposalIsDecidedOnceAndOnlyOnce)
{
    bridge().confirmProposals = true;
    bridge().submit(proposalWith(1));
    bridge().submit(proposalWith(1));

    EXPECT_TRUE(bridge().decide(1, true));
    EXPECT_NEAR(value("out_gain"), 2.0f, 1e-4f);
    EXPECT_EQ(bridge().proposals[0].status, (int) AiBridge::applied);

    // Puts the value back by hand, so that a second application of the same proposal would show as
    // 2.0.
    processor->setParam("out_gain", 0.0f);
    EXPECT_FALSE(bridge().decide(1, true));
    // Once applied, a proposal cannot be rejected afterwards either.
    EXPECT_FALSE(bridge().decide(1, false));
    EXPECT_EQ(value("out_gain"), 0.0f);

    EXPECT_TRUE(bridge().decide(2, false));
    EXPECT_EQ(bridge().proposals[1].status, (int) AiBridge::rejected);
    EXPECT_EQ(value("out_gain"), 0.0f);
    EXPECT_EQ(bridge().describe(bridge().proposals[1])["status"].toString(), "verworfen");
    // Number 7 was never given out; deciding it reports false and does nothing else.
    EXPECT_FALSE(bridge().decide(7, true));
}

//==============================================================================
TEST_F(BridgeMethods, RequestedValuesAreLimitedCappedAndSnappedToTheParameter)
{
    struct Case { const char* id; juce::var wert; juce::var text; float expected; bool clamped; };
    const Case cases[] = {
        { "in_gain", 20.0, {}, 12.0f, true },
        { "in_gain", 30.0, {}, 12.0f, true },
        { "in_gain", 3.14159, {}, 3.1f, false },
        { "in_gain", -1.0e300, {}, -24.0f, true },
        // A number given as text, as people write it.
        { "out_gain", "-3 dB", {}, -3.0f, false },
        { "out_gain", "2,5", {}, 2.5f, false },
        { "eq_b1_freq", "2,5 kHz", {}, 2500.0f, false },
        { "max_on", "0", {}, 0.0f, false },
        { "out_gain", 9.0, {}, 6.0f, true },
        { "max_ceiling", 0.0, {}, -0.1f, true },
        { "eq_b3_gain", -20.0, {}, -15.0f, true },
        { "eq_b3_range", -20.0, {}, -20.0f, false },
        { "eq_b2_type", {}, "Bandpass", 6.0f, false },
        { "eq_b2_type", 1, "Bandpass", 1.0f, false },
        { "dither", 7, {}, 3.0f, true },
        { "max_tp", 0.4, {}, 0.0f, false },
    };

    bridge().confirmProposals = true;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + c.wert.toString() + " " + c.text.toString());
        auto element = object({ { "id", c.id } });
        if (! c.wert.isVoid())
            element.getDynamicObject()->setProperty("wert", c.wert);
        if (! c.text.isVoid())
            element.getDynamicObject()->setProperty("text", c.text);

        juce::String error;
        const auto result = aendern(changes({ element }), error);
        ASSERT_TRUE(error.isEmpty()) << error;

        const auto& change = bridge().proposals.back().changes.at(0);
        EXPECT_NEAR(change.newValue, c.expected, 1e-4f);
        EXPECT_EQ(change.clamped, c.clamped);
        EXPECT_EQ(change.name, processor->apvts.getParameter(c.id)->getName(64));

        const auto described = result["aenderungen"][0];
        EXPECT_EQ(described.hasProperty("begrenzt"), c.clamped);
        EXPECT_EQ(keysOf(described).joinIntoString(","),
                  c.clamped ? "id,name,von,nach,begrenzt" : "id,name,von,nach");
    }

    // Waiting proposals changed nothing.
    EXPECT_EQ(value("in_gain"), 0.0f);
}

TEST_F(BridgeMethods, AChangeNeedsANewValue)
{
    struct Case { const char* label; juce::var element; };
    const Case cases[] = {
        { "the current value", object({ { "id", "in_gain" }, { "wert", 0.0 } }) },
        { "within a hair of it", object({ { "id", "max_ceiling" }, { "wert", -1.000001 } }) },
        { "no value at all", object({ { "id", "in_gain" } }) },
        // JUCE reads "nan" as a number; it must never reach the audio thread.
        { "a text that reads as not a number", object({ { "id", "in_gain" }, { "text", "nan" } }) },
        { "a null text", object({ { "id", "in_gain" }, { "text", juce::var() } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::String error;
        const auto result = aendern(changes({ c.element }), error);
        EXPECT_EQ(error, u8("Keine Änderung: alle Werte stehen schon so."));
        EXPECT_TRUE(result.isVoid());
    }

    EXPECT_TRUE(bridge().proposals.empty());
}

TEST_F(BridgeMethods, AProposedSwitchReadsEinOrAusAndTakesTheGermanWords)
{
    bridge().confirmProposals = true;

    juce::String error;
    auto result = aendern(changes({ object({ { "id", "eq_on" }, { "wert", 0 } }),
                                    object({ { "id", "bass_on" }, { "text", "EIN" } }),
                                    object({ { "id", "max_tp" }, { "text", "aus" } }) }), error);
    ASSERT_TRUE(error.isEmpty()) << error;
    const auto described = result["aenderungen"];
    ASSERT_EQ(described.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(described[i]["von"].toString() + " -> " + described[i]["nach"].toString(),
                  i == 1 ? "Aus -> Ein" : "Ein -> Aus") << described[i]["id"].toString();
}

TEST_F(BridgeMethods, AValueThatIsNoNumberFailsTheWholeRequestByName)
{
    struct Case { juce::var wert; const char* quoted; };
    const Case cases[] = {
        { "minus drei", "„minus drei“" },
        { "dB 3", "„dB 3“" },
        { "", "„“" },
        { "nan", "„nan“" },
        { "inf", "„inf“" },
        { "1e999", "„1e999“" },
        { true, "true" },
        { false, "false" },
        { juce::var(), "null" },
        { juce::Array<juce::var> { 3.0 }, "eine Liste" },
        { object({ { "dB", -3 } }), "ein Objekt" },
        { std::numeric_limits<double>::infinity(), "inf" },
    };

    bridge().confirmProposals = false;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quoted);
        juce::String error;
        const auto result = aendern(object({ { "aenderungen", juce::Array<juce::var> {
                                                 object({ { "id", "max_gain" }, { "wert", 2.0 } }),
                                                 object({ { "id", "out_gain" }, { "wert", c.wert } }) } },
                                             { "reihenfolge", juce::Array<juce::var> { juce::var("max"), juce::var("eq") } } }),
                                    error);
        EXPECT_TRUE(result.isVoid());
        EXPECT_EQ(error, u8("„wert“ für out_gain (Ausgang) muss eine Zahl sein; gegeben: ") + u8(c.quoted));
    }

    // Two bad values are both named; nothing of any request was applied or proposed.
    juce::String error;
    aendern(changes({ object({ { "id", "max_gain" }, { "wert", true } }), object({ { "id", "in_gain" }, { "wert", "x" } }) }), error);
    EXPECT_EQ(error, u8("„wert“ für max_gain (Maximizer Gain) muss eine Zahl sein; gegeben: true; "
                        "„wert“ für in_gain (Eingang) muss eine Zahl sein; gegeben: „x“"));
    EXPECT_TRUE(bridge().proposals.empty());
    EXPECT_EQ(value("max_gain"), 0.0f);
    EXPECT_EQ(value("out_gain"), 0.0f);
    EXPECT_EQ(currentOrder(), identity);
}

TEST_F(BridgeMethods, ListFieldsThatAreNoListsAreRefusedAndOnlyAnEmptyRequestChangesNothing)
{
    const auto changesMustBe = u8("„aenderungen“ muss eine Liste von Änderungen sein, jede ein Objekt wie "
                                  "{\"id\": \"out_gain\", \"wert\": -1}; gegeben: ");
    const auto orderMustBe = u8("„reihenfolge“ muss eine Liste von Modulnamen sein, etwa [\"max\", \"eq\"]; gegeben: ");
    const auto nothingAsked = u8("Keine Änderung: die Anfrage nennt weder „aenderungen“ noch „reihenfolge“.");

    const struct { const char* label; juce::var request; juce::String error; } cases[] = {
        { "changes as an object", object({ { "aenderungen", object({ { "id", "out_gain" }, { "wert", 1 } }) } }),
          changesMustBe + "ein Objekt" },
        { "changes as a text", object({ { "aenderungen", "out_gain" } }), changesMustBe + u8("„out_gain“") },
        { "changes of texts", object({ { "aenderungen", juce::Array<juce::var> { "out_gain" } } }),
          changesMustBe + u8("eine Liste mit „out_gain“") },
        { "order as a text", object({ { "reihenfolge", "max eq" } }), orderMustBe + u8("„max eq“") },
        { "order of numbers", object({ { "reihenfolge", juce::Array<juce::var> { juce::var("max"), juce::var(8) } } }),
          orderMustBe + "eine Liste mit 8" },
        { "a good order with bad changes",
          object({ { "aenderungen", 3 }, { "reihenfolge", juce::Array<juce::var> { juce::var("max"), juce::var("eq") } } }), changesMustBe + "3" },
        { "nothing", object({}), nothingAsked },
        { "both empty", object({ { "aenderungen", juce::Array<juce::var>() }, { "reihenfolge", juce::Array<juce::var>() } }),
          nothingAsked },
        { "both null", object({ { "aenderungen", juce::var() }, { "reihenfolge", juce::var() } }), nothingAsked },
    };

    bridge().confirmProposals = false;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::String error;
        EXPECT_TRUE(aendern(c.request, error).isVoid());
        EXPECT_EQ(error, c.error);
    }

    EXPECT_TRUE(bridge().proposals.empty());
    EXPECT_EQ(currentOrder(), identity);
}

TEST_F(BridgeMethods, BlockedAndUnknownParametersAreSkippedByName)
{
    juce::String error;
    // When nothing usable is left, the skipped entries become the error, joined by "; ". An
    // element without an ID is reported with an empty name.
    aendern(changes({ object({ { "id", "ast_tone" }, { "wert", 3 } }), object({ { "wert", 3 } }) }), error);
    EXPECT_EQ(error, "unbekannt oder gesperrt: ast_tone; unbekannt oder gesperrt: ");

    // Clears the text of the first request, so that the check below speaks for the second alone.
    error.clear();
    // One usable change is enough for success. The blocked one is then reported under
    // "uebersprungen" in the result instead of as an error.
    const auto result = aendern(changes({ object({ { "id", "ast_tone" }, { "wert", 3 } }),
                                          object({ { "id", "max_gain" }, { "wert", 2.0 } }) }), error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(result["uebersprungen"].toString(), "unbekannt oder gesperrt: ast_tone");
    EXPECT_EQ(keysOf(result).joinIntoString(","), "vorschlag,status,aenderungen,hinweis,uebersprungen");
    ASSERT_EQ(bridge().proposals.back().changes.size(), 1u);
    EXPECT_EQ(bridge().proposals.back().changes[0].id, "max_gain");
}

TEST_F(BridgeMethods, NamedModulesSwapIntoTheSlotsTheyHeld)
{
    bridge().confirmProposals = true;

    juce::String error;
    // The named modules share out the slots they already hold, lowest slot first, in the order
    // named. "max" holds slot 8 and "eq" slot 0, so "max" moves to 0 and "eq" to 8.
    aendern(order({ "max", "eq" }), error);
    ASSERT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(bridge().proposals.back().newOrder, (std::vector<int> { 8, 1, 2, 3, 4, 5, 6, 7, 0 }));

    // A name given twice counts once, in whatever case. Imager (7) and "dyn" (3) swap slots 7 and
    // 3. The start is the current order, since the proposal before it is still waiting.
    aendern(order({ "Imager", "dyn", "IMAGER" }), error);
    ASSERT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(bridge().proposals.back().newOrder, (std::vector<int> { 0, 1, 2, 7, 4, 5, 6, 3, 8 }));

    // "eq" already stands before "match", so the result equals the current order and is refused as
    // no change.
    aendern(order({ "eq", "match" }), error);
    EXPECT_EQ(error, u8("Keine Änderung: alle Werte stehen schon so."));

    error.clear();
    // "global" is a known module name but has no place in the chain, so it cannot be ordered.
    aendern(order({ "global" }), error);
    EXPECT_EQ(error, "unbekanntes Modul in reihenfolge: global");

    EXPECT_EQ(currentOrder(), identity);
}

TEST_F(BridgeMethods, WithConfirmationOffAendernChangesWhatTheAudioThreadReads)
{
    bridge().confirmProposals = false;

    juce::String error;
    // Reason, value and order travel in one request and must take effect together.
    const auto result = aendern(object({ { "begruendung", juce::String::repeatedString("b", 700) },
                                         { "aenderungen", juce::Array<juce::var>({ object({ { "id", "max_ceiling" }, { "wert", -0.5 } }) }) },
                                         { "reihenfolge", juce::Array<juce::var>({ "max", "eq" }) } }),
                                error);
    ASSERT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(result["status"].toString(), "uebernommen");
    // Reads through the processor's parameter pointers rather than through the proposal, so the
    // change must have reached the live value.
    EXPECT_NEAR(processor->params->get(GlimmerhainProcessor::ParamPointers::maxCeiling), -0.5f, 1e-4f);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 8, 1, 2, 3, 4, 5, 6, 7, 0 }));
    EXPECT_EQ(bridge().proposals.back().reason.length(), 600);
}

//==============================================================================
TEST_F(BridgeMethods, ModuleNamesResolveByKeyOrDisplayNameInAnyCase)
{
    struct Case { const char* name; int expected; };
    // Results from 0 to 8 are module numbers, -1 is the global section, -2 an empty or blank name
    // and -3 an unknown one. Spaces around a name are ignored. Digits are not taken as a number,
    // so "3" is unknown.
    const Case cases[] = {
        { "", -2 }, { "   ", -2 }, { "global", -1 }, { "Global", -1 }, { "ALLGEMEIN", -1 },
        { "eq", 0 }, { " EQ ", 0 }, { "Equalizer", 0 }, { "equalizer", 0 },
        { "match", 1 }, { "Match-EQ", 1 }, { "MATCH-EQ", 1 }, { "TONBALANCE", 2 },
        { "max", 8 }, { "Maximizer", 8 }, { "Mastering", -3 }, { "3", -3 },
    };

    for (const auto& c : cases)
        EXPECT_EQ(bridge().resolveModule(c.name), c.expected) << "'" << c.name << "'";
}

TEST_F(BridgeMethods, OnlyParametersOfTheLayoutOutsideTheBlockListAreOpenToAClient)
{
    // Blocked parameters, an empty ID and IDs that do not exist get the same answer. Unlike module
    // names, IDs are case sensitive: "MAX_GAIN" is refused although "max_gain" is open.
    for (const auto* id : { "compare", "match_level", "analyzer", "eq_scale", "ast_loud", "ast_tone",
                            "ast_intensity", "ref_listen", "", "gibtsnicht", "MAX_GAIN" })
        EXPECT_FALSE(bridge().isAllowed(id)) << id;

    for (const auto* id : { "max_gain", "in_gain", "eq_b8_place", "dyn_k4_gain", "eq_on", "bal_target" })
        EXPECT_TRUE(bridge().isAllowed(id)) << id;
}
