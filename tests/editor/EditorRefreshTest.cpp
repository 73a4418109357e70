/*
 * Checks what one refresh tick carries from the processor to the editor's controls. The tests
 * write peaks, samples, parameters, songs or proposals into the processor, call timerCallback by
 * hand and then read the editor's members, so the results do not depend on a running message loop.
 * Where a test ticks more than once, the later ticks show what the editor remembers from the
 * earlier ones. The header texts are tested first as plain functions, without an editor.
 */
#include "EditorFixture.h"

#include "bridge/AiBridge.h"
#include "editor/EditorTexts.h"

using glimtest::EditorTest;
using glimtest::utf8;

namespace
{
    // Fills a mono fifo with a constant 0.25, a value that is easy to recognise again once the
    // samples reach the analyzer.
    void pushSamples(ScopeFifo<1>& fifo, int count)
    {
        std::vector<float> samples(static_cast<size_t>(count), 0.25f);
        const float* channels[1] { samples.data() };
        fifo.push(channels, count);
    }

    AiBridge::Proposal waitingProposal(int id)
    {
        AiBridge::Proposal p;
        p.id = id;
        p.client = "Claude";
        p.status = AiBridge::waiting;
        return p;
    }
}

TEST(HeaderTexts, ButtonsCountReferencesAndProposalsAndShowAssistantProgress)
{
    EXPECT_EQ(editor::referenceButtonText(0), "Referenz-Player");
    EXPECT_EQ(editor::referenceButtonText(2), utf8("Referenz-Player · 2"));

    EXPECT_EQ(editor::bridgeButtonText(0, false), utf8("KI-Brücke"));
    EXPECT_EQ(editor::bridgeButtonText(0, true), utf8("KI-Brücke · bereit"));
    EXPECT_EQ(editor::bridgeButtonText(1, true), utf8("KI-Brücke · 1 Vorschlag"));
    EXPECT_EQ(editor::bridgeButtonText(3, false), utf8("KI-Brücke · 3 Vorschläge"));

    struct Case { int state; float progress; const char* text; };
    // The progress counts only in states 1 and 3; states 0, 2 and 4 keep the plain name even at
    // 0.4 or 1.0. The percentage is rounded to the nearest whole number: 0.755 gives 76 %, 0.004
    // gives 0 %.
    const Case cases[] = { { 0, 0.4f, "Mastering-Assistent" }, { 1, 0.4f, "Hört zu … 40 %" }, { 1, 0.004f, "Hört zu … 0 %" },
                           { 2, 1.0f, "Mastering-Assistent" }, { 3, 0.755f, "Stimmt ab … 76 %" }, { 4, 1.0f, "Mastering-Assistent" } };
    for (const auto& c : cases)
        EXPECT_EQ(editor::assistantButtonText(c.state, c.progress), utf8(c.text)) << c.state;

    EXPECT_EQ(editor::monitorMode(1.0f, 1.0f), 2) << "the reference wins over the original";
    EXPECT_EQ(editor::monitorMode(0.0f, 1.0f), 1);
    EXPECT_EQ(editor::monitorMode(0.0f, 0.0f), 0);
}

TEST_F(EditorTest, ATickTakesEachPeakOnceAndMovesTheMeters)
{
    auto& e = openEditor();
    // Different channels and values on the two sides show where each peak lands: input 0 in
    // levels[0], output 1 in levels[3], behind the two inputs.
    processor->inputPeak[0].store(1.0f);
    processor->outputPeak[1].store(0.5f);
    processor->correlation.store(0.0f);

    e.timerCallback();
    EXPECT_FLOAT_EQ(e.meterPanel.levels[0], 1.0f);
    EXPECT_FLOAT_EQ(e.meterPanel.levels[3], 0.5f);
    EXPECT_FLOAT_EQ(e.meterPanel.holds[0], 1.0f);
    // The correlation is smoothed, not copied: the processor reports 0, yet after one tick the
    // meter has only come down to 0.8.
    EXPECT_FLOAT_EQ(e.meterPanel.correlation, 0.8f);
    EXPECT_EQ(processor->inputPeak[0].load(), 0.0f) << "the peak was taken";
    EXPECT_EQ(processor->outputPeak[1].load(), 0.0f);

    // No new peak has arrived since the first tick set it to zero, so the level falls from 1.0 to
    // 0.86 while the hold mark stays at 1.0.
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.meterPanel.levels[0], 0.86f);
    EXPECT_FLOAT_EQ(e.meterPanel.holds[0], 1.0f);
}

// Both fifos must be empty after a tick in each mode, even with the analyzer off, or old audio
// would pile up there and show when a tap is switched on again. The order of the cases matters
// too: mode 2 follows mode 1, so the pre spectrum has to go from 2048 values back to none.
TEST_F(EditorTest, TheAnalyzerComputesOnlyTheTapsItShowsButAlwaysDrainsBoth)
{
    auto& e = openEditor();
    struct Case { int mode; bool pre, post; };
    for (const auto& c : { Case { 0, false, false }, Case { 1, true, false }, Case { 2, false, true }, Case { 3, true, true } })
    {
        hostSets("analyzer", static_cast<float>(c.mode));
        pushSamples(processor->preFifo, 700);
        pushSamples(processor->postFifo, 900);

        e.timerCallback();
        EXPECT_EQ(processor->preFifo.fifo.getNumReady(), 0) << c.mode;
        EXPECT_EQ(processor->postFifo.fifo.getNumReady(), 0) << c.mode;
        EXPECT_EQ(e.analyzer.preSpectrum.size(), c.pre ? 2048u : 0u) << c.mode;
        EXPECT_EQ(e.analyzer.postSpectrum.size(), c.post ? 2048u : 0u) << c.mode;
    }
    EXPECT_EQ(e.analyzer.preSamples.back(), 0.25f) << "the drained samples reached the windows";
}

TEST_F(EditorTest, ListeningButtonsLightFromTheParametersWithinOneTick)
{
    auto& e = openEditor();
    // Gives the index of the lit button, the highest one if several are lit, or -1 if none is.
    const auto lit = [&e]
    {
        int l = -1;
        for (int k = 0; k < 3; ++k)
            if (e.monitorButtons[static_cast<size_t>(k)].getToggleState())
                l = k;
        return l;
    };

    e.timerCallback();
    EXPECT_EQ(lit(), 0);
    hostSets("compare", 1.0f);
    e.timerCallback();
    EXPECT_EQ(lit(), 1);
    // "compare" is still on here, so this step also shows that the reference wins when both
    // parameters are set.
    hostSets("ref_listen", 1.0f);
    e.timerCallback();
    EXPECT_EQ(lit(), 2);
    EXPECT_EQ(e.monitorButtons[2].findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xffff7a2a));
}

TEST_F(EditorTest, TheReferenceButtonCountsTheLoadedSongs)
{
    auto& e = openEditor();
    {
        // The block ends before the tick because a JUCE spin lock is not re-entrant: a tick that
        // takes the same lock on this thread would spin forever.
        const juce::SpinLock::ScopedLockType lock(processor->referencePlayer.lock);
        for (int i = 0; i < 3; ++i)
            processor->referencePlayer.tracks.push_back(std::make_shared<ReferencePlayer::Track>());
    }
    e.timerCallback();
    EXPECT_EQ(e.referenceButton.getButtonText(), utf8("Referenz-Player · 3"));

    std::vector<std::shared_ptr<ReferencePlayer::Track>> removed;
    {
        const juce::SpinLock::ScopedLockType lock(processor->referencePlayer.lock);
        // Swapping keeps the lock short: the tracks are released when "removed" goes out of scope,
        // not while the lock is held.
        removed.swap(processor->referencePlayer.tracks);
    }
    e.timerCallback();
    EXPECT_EQ(e.referenceButton.getButtonText(), "Referenz-Player");
}

TEST_F(EditorTest, WaitingProposalsLightTheBridgeButtonAndOpenTheOverlayOncePerNewCount)
{
    auto& e = openEditor();
    auto& proposals = processor->bridge->proposals;

    e.timerCallback();
    EXPECT_EQ(e.bridgeButton.getButtonText(), utf8("KI-Brücke"));
    EXPECT_EQ(e.bridgeButton.findColour(juce::TextButton::buttonColourId), juce::Colour(0x14ffffff));

    proposals.push_back(waitingProposal(1));
    e.timerCallback();
    EXPECT_TRUE(e.bridgeOverlay.isVisible());
    EXPECT_EQ(e.bridgeButton.getButtonText(), utf8("KI-Brücke · 1 Vorschlag"));
    EXPECT_EQ(e.bridgeButton.findColour(juce::TextButton::buttonColourId), juce::Colour(0xffffcf3f));
    EXPECT_EQ(e.bridgeButton.findColour(juce::TextButton::textColourOffId), juce::Colour(0xff061430));

    // Closing by hand leaves the proposal waiting, so the next tick sees the same state as before
    // and must leave the overlay shut.
    e.bridgeOverlay.onClose();
    e.timerCallback();
    EXPECT_FALSE(e.bridgeOverlay.isVisible()) << "the same count does not reopen it";

    // Opens another overlay first, so that the second proposal has to replace it and not merely
    // appear beside it.
    e.assistantButton.onClick();
    proposals.push_back(waitingProposal(2));
    e.timerCallback();
    EXPECT_TRUE(e.bridgeOverlay.isVisible());
    EXPECT_FALSE(e.assistantOverlay.isVisible());
    EXPECT_EQ(e.bridgeButton.getButtonText(), utf8("KI-Brücke · 2 Vorschläge"));

    // Proposals that are applied or rejected stay in the list but no longer count as waiting, so
    // the button returns to its plain text and colour.
    proposals[0].status = AiBridge::applied;
    proposals[1].status = AiBridge::rejected;
    e.timerCallback();
    EXPECT_EQ(e.bridgeButton.getButtonText(), utf8("KI-Brücke"));
    EXPECT_EQ(e.bridgeButton.findColour(juce::TextButton::textColourOffId), juce::Colour(0xffcfe3ff));
}

// Guards against spotting new proposals by their number alone. The list goes from ids 1 to 30 to
// ids 2 to 31, so the count is 30 before and after, and only the id 31 tells that something new
// has come in.
TEST_F(EditorTest, ANewProposalOpensTheBridgeOverlayEvenWhenItPushesTheOldestOutOfAFullList)
{
    auto& e = openEditor();
    auto& proposals = processor->bridge->proposals;
    for (int id = 1; id <= 30; ++id)
        proposals.push_back(waitingProposal(id));
    e.timerCallback();
    ASSERT_TRUE(e.bridgeOverlay.isVisible());
    e.bridgeOverlay.onClose();
    e.timerCallback();
    ASSERT_FALSE(e.bridgeOverlay.isVisible());

    proposals.erase(proposals.begin());   // the bridge keeps its newest 30
    proposals.push_back(waitingProposal(31));
    e.timerCallback();
    EXPECT_TRUE(e.bridgeOverlay.isVisible()) << "still 30 waiting, but one of them is new";
    EXPECT_EQ(e.bridgeButton.getButtonText(), utf8("KI-Brücke · 30 Vorschläge"));
}

TEST_F(EditorTest, ANewEditorOpensTheBridgeOverlayForProposalsAlreadyWaiting)
{
    // Added before the editor exists, so its first tick must treat the proposal as new.
    processor->bridge->proposals.push_back(waitingProposal(1));
    auto& e = openEditor();
    e.timerCallback();
    EXPECT_TRUE(e.bridgeOverlay.isVisible());
}

TEST_F(EditorTest, TheAssistantButtonShowsListeningAndTuningProgress)
{
    auto& e = openEditor();
    processor->assistantState.store(1);
    processor->assistantProgress.store(0.4f);
    e.timerCallback();
    EXPECT_EQ(e.assistantButton.getButtonText(), utf8("Hört zu … 40 %"));

    // The progress is still 0.4 here, so the plain text shows that the state decides and not a
    // left-over progress value.
    processor->assistantState.store(2);
    e.timerCallback();
    EXPECT_EQ(e.assistantButton.getButtonText(), "Mastering-Assistent");
    processor->assistantState.store(0);
}
