// The mastering assistant through the bridge: the choices an AI client may pass with
// "assistent_starten" and what "assistent_status" reports in each phase.

#include "BridgeTestSupport.h"

using namespace bridgetest;

namespace
{
// Passes choices to the mastering assistant and compares what comes back with fixed expectations.
// A table of requests runs through "assistent_starten" and checks the stored proposal or the
// refusal; a second test lets the proposal apply at once and looks at the processor; a third sets
// the processor's assistant fields by hand and reads them back through "assistent_status".
// Expected changes are listed in the order in which the proposal must hold them.
struct ExpectedChange
{
    const char* id;
    const char* newText;
    float newValue;
};

// The position in this list is the index a client passes, 0 to 5, so 6 is the first one past the
// end. The text must match the tail of the refusal exactly, separators included.
const char* const loudnessList = "Streaming (-14 LUFS) | Ausgewogen (-11 LUFS) | Laut (-9 LUFS) | "
                                 "Sehr laut (-7 LUFS) | Wie Referenz | Wie eigene Zielkurve";
} // namespace

TEST_F(MethodTest, AssistantChoicesAreReadByIndexOrByPartOfTheirName)
{
    struct Case
    {
        const char* what;
        juce::var request;
        std::vector<ExpectedChange> changes;
        const char* error;
    };

    const Case cases[] = {
        { "index", object({ { "lautheit", 1 } }), { { "ast_loud", "Ausgewogen (-11 LUFS)", 1.0f } }, nullptr },
        { "fraction dropped", object({ { "lautheit", 1.9 } }), { { "ast_loud", "Ausgewogen (-11 LUFS)", 1.0f } }, nullptr },
        { "first name containing the text", object({ { "lautheit", "laut" } }), { { "ast_loud", "Laut (-9 LUFS)", 2.0f } }, nullptr },
        { "any case", object({ { "lautheit", "LUFS" } }), { { "ast_loud", "Streaming (-14 LUFS)", 0.0f } }, nullptr },
        { "tone by text", object({ { "klangziel", "referenz" } }), { { "ast_tone", "Wie Referenz", 7.0f } }, nullptr },
        { "empty text is the first", object({ { "klangziel", "" } }), { { "ast_tone", "Ausgewogen", 0.0f } }, nullptr },
        { "intensity limited, not marked", object({ { "intensitaet", 150 } }), { { "ast_intensity", "100 %", 100.0f } }, nullptr },
        { "intensity from no number", object({ { "intensitaet", "abc" } }), { { "ast_intensity", "0 %", 0.0f } }, nullptr },
        { "intensity from nan", object({ { "intensitaet", "nan" } }), { { "ast_intensity", "0 %", 0.0f } }, nullptr },
        { "all three in fixed order",
          object({ { "intensitaet", 40 }, { "klangziel", "warm" }, { "lautheit", 3 } }),
          { { "ast_loud", "Sehr laut (-7 LUFS)", 3.0f }, { "ast_tone", "Warm", 1.0f }, { "ast_intensity", "40 %", 40.0f } },
          nullptr },
        { "nothing chosen", object({}), {}, nullptr },
        { "negative index", object({ { "lautheit", -1 } }), {}, "lautheit" },
        { "index past the list", object({ { "lautheit", 6 } }), {}, "lautheit" },
        { "a text no name contains", object({ { "klangziel", "Jazz" } }), {}, "klangziel" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        bridge().proposals.clear();
        juce::String error;
        const auto result = run("assistent_starten", c.request, error);

        if (c.error != nullptr)
        {
            EXPECT_TRUE(error.startsWith(u8("Unbekannter Wert für ") + c.error + ". Erlaubt: ")) << error;
            EXPECT_TRUE(bridge().proposals.empty());
            continue;
        }

        ASSERT_EQ(error, "");
        ASSERT_EQ(bridge().proposals.size(), 1u);
        const auto& proposal = bridge().proposals[0];
        EXPECT_EQ(proposal.action, "assistent");
        EXPECT_EQ(result["aktion"].toString(), "assistent");
        ASSERT_EQ(proposal.changes.size(), c.changes.size());

        for (size_t i = 0; i < c.changes.size(); ++i)
        {
            EXPECT_EQ(proposal.changes[i].id, c.changes[i].id);
            EXPECT_EQ(proposal.changes[i].newText, c.changes[i].newText);
            EXPECT_EQ(proposal.changes[i].newValue, c.changes[i].newValue);
            EXPECT_FALSE(proposal.changes[i].clamped);
        }
    }

    EXPECT_EQ(failure("assistent_starten", object({ { "lautheit", 6 } })),
              u8("Unbekannter Wert für lautheit. Erlaubt: ") + loudnessList);
}

TEST_F(MethodTest, WithoutConfirmationTheAssistantStartsWithTheChosenTarget)
{
    bridge().confirmProposals = false;
    // "sehr" fits just the name at index 3. The reason is longer than the 600 characters that are
    // kept.
    call("assistent_starten", object({ { "lautheit", "sehr" }, { "begruendung", juce::String::repeatedString("x", 700) } }));

    EXPECT_EQ(value("ast_loud"), 3.0f);
    EXPECT_EQ(processor->assistantState.load(), (int) AssistantState::listening);
    EXPECT_EQ(bridge().proposals[0].reason.length(), 600);
}

TEST_F(MethodTest, AssistantStatusReportsPhaseProgressAndReport)
{
    {
        // The report is shared under this lock; the block releases it before the status calls.
        const juce::ScopedLock scope(processor->assistantLock);
        processor->assistantReport = juce::StringArray({ "Gemessen: -12.0 LUFS", "Equalizer: Low Cut 22 Hz" });
    }
    processor->assistantProgress = 0.425f;

    // The position of each name is the state number it stands for.
    const char* names[] = { "bereit", "hoert_zu", "wertet_aus", "feinabstimmung", "fertig" };
    for (int state = 0; state < 5; ++state)
    {
        SCOPED_TRACE(names[state]);
        processor->assistantState = state;
        const auto status = call("assistent_status");

        EXPECT_EQ(status["zustand"].toString(), names[state]);
        // The listening state, 1, carries the hint as a fourth key.
        EXPECT_EQ(keysOf(status).size(), state == 1 ? 4 : 3);
        if (state == 1)
            EXPECT_EQ(status["hinweis"].toString(), u8("Der Assistent hört nur zu, solange Musik läuft (15 s ohne Stille)."));
    }

    // The loop has left the state at 4, so this reads the finished phase.
    const auto status = call("assistent_status");
    EXPECT_TRUE(status["fortschritt_prozent"].isInt());
    EXPECT_EQ((int) status["fortschritt_prozent"], 42);   // 42.5 rounds to even
    EXPECT_EQ(status["bericht"][1].toString(), "Equalizer: Low Cut 22 Hz");
}
