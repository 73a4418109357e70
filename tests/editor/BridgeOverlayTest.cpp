#include "EditorFixture.h"

#include "bridge/AiBridge.h"
#include "bridge_common/Json.h"
#include "editor/BridgeOverlay.h"

#include <cstdlib>

using glimtest::utf8;

namespace
{
    // newText is made from the same number as newValue, so what the overlay displays and what an
    // accept writes to the parameter agree.
    AiBridge::Change change(const juce::String& id, float value)
    {
        AiBridge::Change c;
        c.id = id;
        c.name = id;
        c.oldText = "0";
        c.newText = juce::String(value);
        c.newValue = value;
        return c;
    }

    // A bare proposal without changes, order or action; each test adds what it needs. The status
    // has to be waiting, or the overlay would not offer it for a decision.
    AiBridge::Proposal waiting(int id)
    {
        AiBridge::Proposal p;
        p.id = id;
        p.client = "Claude";
        p.status = AiBridge::waiting;
        return p;
    }

    // GLIMMERHAIN_KI_BRUECKE for the time of one test.
    struct ForcedBridge
    {
        ForcedBridge() { ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1); }
        // Runs even when a failed assertion leaves the test early, so later tests in the same
        // process do not find the bridge forced.
        ~ForcedBridge() { ::unsetenv("GLIMMERHAIN_KI_BRUECKE"); }
    };

    class BridgeOverlayTest : public glimtest::UiProcessorTest
    {
    protected:
        BridgeOverlayTest() { overlay.setBounds(0, 104, 1100, 656); }

        // A reference into the live bridge, so that pushing or clearing proposals changes the very
        // list the overlay works on.
        AiBridge& bridge() { return *processor->bridge; }
        // Appending keeps the oldest proposal in front. The overlay takes notice of the new one at
        // its next refresh().
        void add(AiBridge::Proposal p) { bridge().proposals.push_back(std::move(p)); }

        BridgeOverlay overlay { *processor };
    };
}

TEST_F(BridgeOverlayTest, TheOldestWaitingProposalIsShownAndEachClickDecidesOnlyThatOne)
{
    auto first = waiting(1);
    first.changes.push_back(change("max_ceiling", -2.0f));
    add(first);
    add(waiting(2));
    overlay.refresh();

    // The counter leaves out the proposal on show: two are waiting, so one more is announced.
    EXPECT_EQ(overlay.proposalView.title, "#1 von Claude  (1 weitere warten)");
    EXPECT_TRUE(overlay.acceptButton.isVisible());

    overlay.acceptButton.onClick();
    // Decided proposals stay in the list with their new status, so the indices 0 and 1 remain
    // valid after each click.
    EXPECT_EQ(bridge().proposals[0].status, AiBridge::applied);
    EXPECT_EQ(bridge().proposals[1].status, AiBridge::waiting);
    EXPECT_FLOAT_EQ(value("max_ceiling"), -2.0f);
    // The log has its newest line at index 0; endsWith leaves open what precedes the text.
    EXPECT_TRUE(bridge().log[0].endsWith(utf8("Du: Vorschlag #1 übernommen")));
    // The handler has already moved on to the next waiting proposal, without a refresh() from the
    // test.
    EXPECT_EQ(overlay.proposalView.title, "#2 von Claude") << "the newer one, no counter";

    overlay.rejectButton.onClick();
    EXPECT_EQ(bridge().proposals[1].status, AiBridge::rejected);
    EXPECT_TRUE(bridge().log[0].endsWith("Du: Vorschlag #2 verworfen"));
    EXPECT_FALSE(overlay.acceptButton.isVisible());
    EXPECT_FALSE(overlay.rejectButton.isVisible());
}

TEST_F(BridgeOverlayTest, AcceptAppliesEveryChangeTheUserCanScrollToThenTheOrderThenTheAssistant)
{
    auto big = waiting(7);
    // 38 characters repeated 15 times make 570, more than four lines on the card.
    big.reason = juce::String::repeatedString("Mehr Luft in den Höhen, weniger Mulm. ", 15).substring(0, 600);
    // Each band gets a gain of its own, 1 to 8, so a value landing on the wrong band would be
    // noticed.
    for (int band = 0; band < 8; ++band)
        big.changes.push_back(change(GlimmerhainProcessor::bandId(band, "gain"), static_cast<float>(band + 1)));
    // Four thresholds from -11 to -14 bring the list to 8 + 4 = 12 changes.
    for (int band = 1; band <= 4; ++band)
        big.changes.push_back(change("dyn_k" + juce::String(band) + "_thresh", -10.0f - static_cast<float>(band)));
    // All nine module indices, each once, in reverse. Index 8 in front is the Maximizer that the
    // order text has to begin with.
    big.newOrder = { 8, 7, 6, 5, 4, 3, 2, 1, 0 };
    big.action = "assistent";
    add(big);
    overlay.refresh();

    // Everything is on the view, and the view scrolls inside the card above the buttons.
    const auto& view = overlay.proposalView;
    EXPECT_EQ(view.changes.size(), 12u);
    EXPECT_TRUE(view.reason.contains(big.reason)) << "the reason whole, not cut to four lines";
    EXPECT_TRUE(view.order.startsWith("Neue Reihenfolge: Maximizer"));
    // Precondition for the scroll check below: a view that fits the card would have nothing to
    // scroll.
    EXPECT_GT(view.getHeight(), overlay.proposalViewport.getHeight()) << "taller than the card: it scrolls";
    EXPECT_LE(overlay.proposalViewport.getBottom(), overlay.acceptButton.getY()) << "nothing lies under the buttons";
    overlay.proposalViewport.setViewPositionProportionately(0.0, 1.0);
    EXPECT_EQ(overlay.proposalViewport.getViewPositionY() + overlay.proposalViewport.getViewHeight(), view.getHeight())
        << "the last line can be scrolled into view";

    // One click has to do it all before it returns; the message loop does not run between here and
    // the checks.
    overlay.acceptButton.onClick();
    for (int band = 0; band < 8; ++band)
        EXPECT_FLOAT_EQ(value(GlimmerhainProcessor::bandId(band, "gain")), static_cast<float>(band + 1));
    EXPECT_FLOAT_EQ(value("dyn_k4_thresh"), -14.0f);
    EXPECT_EQ(processor->order[0].load(), 8);
    EXPECT_EQ(processor->assistantState.load(), 1);
}

TEST_F(BridgeOverlayTest, AnIncompleteOrderIsShownButNotAppliedAndAGoneProposalChangesNothing)
{
    auto partial = waiting(3);
    // Index 0 is missing. Had the list been applied all the same, the first place would hold 8
    // instead of the 0 expected below.
    partial.newOrder = { 8, 7, 6, 5, 4, 3, 2, 1 };
    add(partial);
    overlay.refresh();
    EXPECT_TRUE(overlay.proposalView.order.isNotEmpty());
    overlay.acceptButton.onClick();
    EXPECT_EQ(processor->order[0].load(), 0) << "eight entries are no order";

    auto gone = waiting(4);
    gone.changes.push_back(change("max_ceiling", -3.0f));
    add(gone);
    // Puts #4 on show, so that the click below is aimed at a proposal the bridge no longer holds.
    overlay.refresh();
    bridge().proposals.clear();   // dropped by the bridge before the click
    // Counted after the first accept, so that its log line does not distort the comparison.
    const int logLines = bridge().log.size();
    overlay.acceptButton.onClick();
    EXPECT_FLOAT_EQ(value("max_ceiling"), -1.0f);
    EXPECT_EQ(bridge().log.size(), logLines) << "no log line for a proposal that is gone";
    EXPECT_FALSE(overlay.acceptButton.isVisible());
}

TEST_F(BridgeOverlayTest, TheSwitchesFlipTheStoredSettingsUnlessTheEnvironmentForcesTheBridge)
{
    // Both switches are stored as properties of the state tree and not as parameters, so they are
    // read as a var and cast to bool.
    auto& state = processor->apvts.state;
    overlay.bridgeSwitch.onClick();
    EXPECT_TRUE(static_cast<bool>(state.getProperty("ai_bridge")));
    EXPECT_EQ(overlay.bridgeSwitch.getButtonText(), utf8("Brücke aktiv"));
    overlay.bridgeSwitch.onClick();
    EXPECT_FALSE(static_cast<bool>(state.getProperty("ai_bridge")));
    EXPECT_EQ(overlay.bridgeSwitch.getButtonText(), utf8("Brücke aus"));

    // A single click turns confirmation off, so it is on in a fresh processor, unlike the bridge.
    overlay.confirmSwitch.onClick();
    EXPECT_FALSE(static_cast<bool>(state.getProperty("ai_confirm")));
    EXPECT_EQ(overlay.confirmSwitch.getButtonText(), utf8("Änderungen bestätigen: aus"));

    // With false stored, the switch must still show on; with true stored, the click must not turn
    // the setting off.
    for (const bool stored : { false, true })
    {
        state.setProperty("ai_bridge", stored, nullptr);
        // Has to exist before refresh() and ends with each pass, so the refresh after the loop
        // finds the variable gone.
        const ForcedBridge forced;
        overlay.refresh();
        EXPECT_FALSE(overlay.bridgeSwitch.isEnabled());
        EXPECT_TRUE(overlay.bridgeSwitch.getToggleState());
        EXPECT_EQ(overlay.bridgeSwitch.getButtonText(), utf8("Brücke aktiv (erzwungen)"));
        // Calling onClick directly bypasses the disabled button, so the handler itself has to
        // leave the setting alone.
        overlay.bridgeSwitch.onClick();
        EXPECT_EQ(static_cast<bool>(state.getProperty("ai_bridge")), stored) << "the project keeps its own setting";
    }
    overlay.refresh();
    EXPECT_TRUE(overlay.bridgeSwitch.isEnabled());
}

TEST(BridgeCopyTexts, TheDesktopEntryParsesAndTheShellCommandYieldsThePathExactly)
{
    // Each special part breaks a different kind of quoting: spaces split words, $HOME expands
    // inside double quotes, the apostrophe ends single quotes, and the double quotes need escaping
    // in JSON.
    const juce::String path = utf8("/home/Jörg $HOME \"x\" it's/.config/Varnel Soft/Glimmerhain/glimmerhain-bridge");

    const auto entry = bridgetexts::desktopEntry(path);
    juce::var parsed;
    ASSERT_TRUE(bridge::parseJson(entry, parsed));
    EXPECT_EQ(parsed["mcpServers"]["glimmerhain"]["command"].toString(), path);
    EXPECT_TRUE(entry.contains("\r\n"));
    EXPECT_FALSE(entry.endsWithChar('\n'));

    const auto command = bridgetexts::claudeCodeCommand(path);
    ASSERT_TRUE(command.startsWith("claude mcp add glimmerhain -- "));
    // The shell splits the pasted command; its sixth word must be the path, byte for byte.
    juce::ChildProcess shell;
    // "set --" turns the command's words into arguments without running claude: claude, mcp, add,
    // glimmerhain and -- are $1 to $5, the path is $6. printf %s adds no newline that would spoil
    // the comparison.
    ASSERT_TRUE(shell.start(juce::StringArray { "sh", "-c", "set -- " + command + "; printf %s \"$6\"" }));
    const auto out = shell.readAllProcessOutput();
    EXPECT_EQ(juce::String::fromUTF8(out.toRawUTF8()), path);
    EXPECT_EQ(shell.getExitCode(), 0u);
}

TEST_F(BridgeOverlayTest, ACopyPutsTheTextOnTheClipboardAndItsNoticeLastsOneHundredFiftyRefreshes)
{
    overlay.desktopButton.onClick();
    juce::var parsed;
    ASSERT_TRUE(bridge::parseJson(juce::SystemClipboard::getTextFromClipboard(), parsed));
    EXPECT_TRUE(parsed["mcpServers"]["glimmerhain"]["command"].toString().endsWith("glimmerhain-bridge"));

    overlay.codeButton.onClick();
    // The quote at the end shows that the path is passed on quoted.
    EXPECT_TRUE(juce::SystemClipboard::getTextFromClipboard().startsWith("claude mcp add glimmerhain -- '"));
    for (int i = 0; i < 149; ++i)
        overlay.refresh();
    EXPECT_TRUE(overlay.notice.startsWith("Kopiert. Im Terminal"));
    overlay.codeButton.onClick();   // a second click starts the count again
    // Without the restart the first of these refreshes would be the 150th since the first click
    // and clear the notice. Now 149 leave it standing and the next one removes it.
    for (int i = 0; i < 149; ++i)
        overlay.refresh();
    EXPECT_TRUE(overlay.notice.isNotEmpty());
    overlay.refresh();
    EXPECT_TRUE(overlay.notice.isEmpty());
}

TEST_F(BridgeOverlayTest, WithConfirmationOffTheCardSaysChangesWorkAtOnceAndShowsTheOneAppliedLast)
{
    auto& state = processor->apvts.state;
    state.setProperty("ai_bridge", true, nullptr);
    state.setProperty("ai_confirm", false, nullptr);
    overlay.refresh();
    EXPECT_TRUE(overlay.proposalView.hint.contains(utf8("»Änderungen bestätigen« ist aus: ihre Änderungen wirken sofort")));
    EXPECT_FALSE(overlay.proposalView.hint.contains(utf8("wirken erst, wenn du sie übernimmst")));

    // As the bridge handles a proposal with confirmation off: applied at once, nothing waits.
    bridge().confirmProposals = false;
    auto p = waiting(0);
    p.changes.push_back(change("max_ceiling", -2.0f));
    bridge().submit(p);
    ASSERT_EQ(bridge().proposals.back().status, AiBridge::applied);
    overlay.refresh();
    EXPECT_EQ(overlay.proposalView.title, utf8("#") + juce::String(bridge().proposals.back().id) + utf8(" von Claude · übernommen"));
    EXPECT_TRUE(overlay.proposalView.status.startsWith(utf8("»Änderungen bestätigen« ist aus")));
    EXPECT_EQ(overlay.proposalView.changes.size(), 1u);
    EXPECT_FALSE(overlay.acceptButton.isVisible());
    glimtest::keepPicture(glimtest::render(overlay), "bruecke-ohne-bestaetigung");

    state.setProperty("ai_confirm", true, nullptr);
    overlay.refresh();
    EXPECT_TRUE(overlay.proposalView.title.isEmpty()) << "with confirmation on, only waiting proposals are shown";
    EXPECT_TRUE(overlay.proposalView.hint.contains(utf8("wirken erst, wenn du sie übernimmst")));
}

TEST_F(BridgeOverlayTest, ALongLogLineIsShownWholeOnTheRowsItNeeds)
{
    const auto longLine = utf8("Claude Desktop: #12 direkt übernommen – 26 Änderung(en) + Reihenfolge");
    bridge().addLog("Zeile davor");
    bridge().addLog(longLine);
    const auto shown = overlay.shownLogLines();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].endsWith(longLine)) << "whole, not cut";
    EXPECT_EQ(shown[1].fromFirstOccurrenceOf("  ", false, false), "Zeile davor");

    // Eight rows: a log of such lines shows the newest four, each on its two rows.
    for (int i = 0; i < 10; ++i)
        bridge().addLog(longLine);
    EXPECT_EQ(overlay.shownLogLines().size(), 4);
    const auto watch = glimtest::renderWatchingText(overlay);
    glimtest::keepPicture(watch.image, "bruecke-protokoll");
    EXPECT_TRUE(watch.squeezed.empty()) << watch.describe().toStdString();
}

TEST_F(BridgeOverlayTest, TheLogCardShowsTheNewestLinesThatFit)
{
    EXPECT_EQ(overlay.shownLogLines(), juce::StringArray { "Noch nichts passiert." });
    for (int i = 0; i < 40; ++i)
        bridge().addLog("Zeile " + juce::String(i));
    const auto shown = overlay.shownLogLines();
    // Eight lines fit at the fixture's height. Newest first, they run from 39 down to 39 - 7 = 32.
    ASSERT_EQ(shown.size(), 8);
    EXPECT_TRUE(shown[0].endsWith("Zeile 39"));
    EXPECT_TRUE(shown[7].endsWith("Zeile 32"));
}
