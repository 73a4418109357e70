#include "EditorFixture.h"
#include "OverlaySongs.h"

#include "editor/ReferenceOverlay.h"

using glimtest::utf8;

namespace
{
    // Builds the event a handler would get: (x, y) is where the pointer is now, `down` where the
    // button was pressed. JUCE measures the drag distance between the two, so a drag keeps the
    // same `down` in each of its events.
    juce::MouseEvent pointer(juce::Component& component, float x, float y, juce::Point<float> down, int clicks = 1)
    {
        return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), clicks, false };
    }

    // The base class provides the processor, which has to exist before `overlay` is built from it.
    // Each test gets a fresh overlay and leaves no songs behind, because the destructor deletes
    // the folder.
    class ReferenceOverlayTest : public glimtest::UiProcessorTest
    {
    protected:
        ReferenceOverlayTest()
        {
            // The bounds have to be set before a test asks for rows or hits, since these are
            // positions within the laid-out overlay.
            overlay.setBounds(0, 104, 1100, 656);
            overlay.setVisible(true);
        }
        ~ReferenceOverlayTest() override { folder.deleteRecursively(); }

        ReferencePlayer& player() { return processor->referencePlayer; }

        juce::File song(const char* name, double seconds = 1.0)
        {
            const auto file = folder.getChildFile(name);
            // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
            // function that returns a file.
            EXPECT_TRUE(glimtest::writeOverlaySong(file, seconds));
            return file;
        }

        // Drops the songs on the overlay and waits until the player has them all.
        void drop(const juce::StringArray& paths)
        {
            overlay.filesDropped(paths, 10, 10);
            // Loading needs the message loop to go on running, so the wait dispatches messages in
            // slices of 5 ms, for at most 12000 × 5 ms = 60 s. Running out of time reports nothing
            // here; the expectations after the drop then fail.
            for (int i = 0; i < 12000 && player().pendingLoads.load() > 0; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            // Messages posted by the last load are delivered first. Only then does refresh() take
            // over the player's tracks, so `infos` is up to date when this returns.
            glimtest::deliverPendingMessages();
            overlay.refresh();
        }

        void loadThree()
        {
            // The braces evaluate from left to right and the list keeps that order: A is 0, B is 1
            // and C is 2. C, the last one, ends up selected.
            drop({ song("A.wav").getFullPathName(), song("B.wav").getFullPathName(), song("C.wav").getFullPathName() });
            ASSERT_EQ(overlay.infos.size(), 3u);
        }

        double position()
        {
            // The position is a plain double guarded by the player's spin lock, unlike the
            // selection and the loop, which are read with load(). The lock is held just for the
            // copy.
            const juce::SpinLock::ScopedLockType lock(player().lock);
            return player().positionSamples;
        }
        void setPosition(double samples)
        {
            const juce::SpinLock::ScopedLockType lock(player().lock);
            player().positionSamples = samples;
        }

        // Lies in the home directory and is deleted with everything in it after each test, so
        // nothing that should last may be put there.
        juce::File folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("referenzen");
        ReferenceOverlay overlay { *processor };
    };
}

TEST(ReferenceTexts, LevelsLengthsAndTheSelectionAfterARemove)
{
    // At -69.9 and below the level counts as silence and shows a dash. Above that it is rounded to
    // one decimal, so -14.04 gives -14.0.
    EXPECT_EQ(refoverlay::db(-69.9f, "LUFS"), utf8("–"));
    EXPECT_EQ(refoverlay::db(-70.5f, "LUFS"), utf8("–"));
    EXPECT_EQ(refoverlay::db(-14.04f, "LUFS"), "-14.0 LUFS");
    EXPECT_EQ(refoverlay::db(0.3f, "dBTP"), "0.3 dBTP");

    struct Time { double seconds; const char* text; };
    // Seconds are cut off, not rounded: 65.9 s is 1:05 and 59.9 s doesn't become 1:00. Negative
    // times show as zero.
    for (const auto& t : { Time { 0.0, "0:00" }, Time { 59.9, "0:59" }, Time { 65.9, "1:05" }, Time { 600.0, "10:00" }, Time { -3.0, "0:00" } })
        EXPECT_EQ(refwave::timeText(t.seconds), t.text) << t.seconds;

    // A, B, C with one removed: selected, removed, tracks left → selection.
    struct Remove { int selected, removed, left, expected; };
    // `left` counts the tracks after the removal. An index above the removed one moves down by
    // one, removing the selected track picks the one before it but not below 0, and an empty list
    // or no selection gives -1.
    for (const auto& r : { Remove { 2, 0, 2, 1 },    // C stays selected
                           Remove { 2, 2, 2, 1 },    // C removed: B
                           Remove { 0, 0, 2, 0 },    // A removed: B moves into its place
                           Remove { 0, 0, 0, -1 },   // the only one
                           Remove { -1, 1, 2, -1 },  // nothing selected
                           Remove { 0, 2, 2, 0 } })  // selected before the removed one
        EXPECT_EQ(refoverlay::selectionAfterRemove(r.selected, r.removed, r.left), r.expected)
            << r.selected << " " << r.removed << " " << r.left;
}

TEST_F(ReferenceOverlayTest, DropsTakeOnlyReferenceFilesAndTheListShowsTheirFigures)
{
    // One usable file is enough to accept a drag, and the extension is compared without regard to
    // case.
    EXPECT_FALSE(overlay.isInterestedInFileDrag({ "/musik/notiz.txt" }));
    EXPECT_TRUE(overlay.isInterestedInFileDrag({ "/musik/notiz.txt", "/musik/x.MP3" }));
    EXPECT_FALSE(overlay.isInterestedInFileDrag({ "relativ.wav" })) << "only absolute paths from outside";

    const auto text = folder.getChildFile("notiz.txt");
    folder.createDirectory();
    text.replaceWithText("kein Song");
    // The text file is passed over without taking a place in the list, so "Zwei" gets index 1. Its
    // 61.5 s are shown as 1:01 because the fraction is cut off.
    drop({ text.getFullPathName(), song("Eins.wav").getFullPathName(), song("Zwei.WAV", 61.5).getFullPathName() });

    ASSERT_EQ(overlay.infos.size(), 2u);
    EXPECT_EQ(player().selected.load(), 1) << "the newest is selected";
    EXPECT_TRUE(refoverlay::detailsText(overlay.infos[1]).endsWith(utf8(" dBTP · 1:01")));
    EXPECT_TRUE(refoverlay::detailsText(overlay.infos[1]).contains(" LUFS"));
    EXPECT_EQ(overlay.waveform.peaks.size(), overlay.infos[1].waveform.size()) << "the waveform shows the selected song";
    EXPECT_NEAR(overlay.waveform.durationSeconds, 61.5, 0.01);
    EXPECT_TRUE(overlay.matchButton.isEnabled());

    drop({ folder.getChildFile("Eins.wav").getFullPathName() });
    EXPECT_EQ(overlay.infos.size(), 2u) << "the same path again replaces its entry";
    EXPECT_EQ(player().selected.load(), 1);

    // The name passes the extension filter, so this file fails only when its content is read. The
    // message then carries the file's name.
    const auto bad = folder.getChildFile("kaputt.wav");
    bad.replaceWithText("kein Audio");
    drop({ bad.getFullPathName() });
    juce::String error;
    {
        // The error text is a string that other threads may write, so it is copied under its lock
        // and compared afterwards.
        const juce::ScopedLock sl(player().errorLock);
        error = player().lastError;
    }
    EXPECT_EQ(error, "kaputt.wav: kein lesbares Audioformat");
}

TEST_F(ReferenceOverlayTest, RemovingAnotherSongLeavesThePlayingOneAloneAndANewSelectionStartsClean)
{
    loadThree();
    ASSERT_EQ(player().selected.load(), 2);
    // A position and a loop that no fresh selection would have, so that a reset shows up at once.
    setPosition(12345.0);
    player().loopStart = 0.2;
    player().loopEnd = 0.6;

    // Removing index 0 moves C from 2 to 1. The index changes but the song doesn't, so position
    // and loop have to survive.
    overlay.remove(0);   // A
    EXPECT_EQ(player().selected.load(), 1) << "C stays selected";
    EXPECT_EQ(position(), 12345.0) << "C plays on";
    EXPECT_EQ(player().loopEnd.load(), 0.6);

    // Now the selected song itself goes. B at index 0 takes over, and as it is another song it
    // starts at 0 without a loop.
    overlay.remove(1);   // C, the selected one
    EXPECT_EQ(player().selected.load(), 0) << "B";
    EXPECT_EQ(position(), 0.0);
    EXPECT_EQ(player().loopEnd.load(), 0.0) << "B does not inherit C's loop";
    EXPECT_EQ(overlay.infos.size(), 1u);

    // With the list empty the selection is -1, and there is nothing left to match to.
    overlay.remove(0);
    EXPECT_EQ(player().selected.load(), -1);
    EXPECT_FALSE(overlay.matchButton.isEnabled());
}

TEST_F(ReferenceOverlayTest, SelectingClearsTheLoopAndStartsAtZeroUnlessLockedToTheSongPosition)
{
    loadThree();
    for (const bool locked : { false, true })
    {
        hostSets("ref_lock", locked ? 1.0f : 0.0f);
        // Each pass starts from song 2, as the pass before it ended on song 0. Position and loop
        // are set after this call, because selecting would reset them.
        overlay.select(2);
        setPosition(500.0);
        player().loopStart = 0.1;
        player().loopEnd = 0.5;
        overlay.select(0);
        EXPECT_EQ(player().selected.load(), 0);
        // The loop belongs to the old song and goes in both passes. Only the position depends on
        // the lock: 500 is kept when locked and becomes 0 otherwise.
        EXPECT_EQ(player().loopEnd.load(), 0.0);
        EXPECT_EQ(position(), locked ? 500.0 : 0.0) << locked;

        player().loopEnd = 0.5;
        overlay.select(0);   // the selected one again changes nothing
        EXPECT_EQ(player().loopEnd.load(), 0.5);
    }
}

TEST_F(ReferenceOverlayTest, AClickOnTheRemoveMarkNeverSelectsItsRow)
{
    loadThree();
    const auto row = overlay.rowBounds(0);
    // The remove mark is found from the right end of the row, which lies 12 px inside the card.
    // The click below goes 18 px left of that end and 20 px under the row's top.
    const float rowRight = overlay.listCard.getRight() - 12.0f;

    overlay.mouseDown(pointer(overlay, row.getX() + 40.0f, row.getCentreY(), { row.getX() + 40.0f, row.getCentreY() }));
    EXPECT_EQ(player().selected.load(), 0) << "a click on the row selects it";

    overlay.mouseDown(pointer(overlay, rowRight - 18.0f, row.getY() + 20.0f, { rowRight - 18.0f, row.getY() + 20.0f }));
    EXPECT_EQ(overlay.infos.size(), 2u) << "removed";
    // A was selected and removed, so B moves up into index 0 and the selection stays 0, now
    // meaning B.
    EXPECT_EQ(overlay.infos[0].name, "B");
    EXPECT_EQ(player().selected.load(), 0);

    const auto gap = overlay.hitRow(row.getX() + 40.0f, row.getBottom() + 3.0f);
    EXPECT_EQ(gap.action, ReferenceOverlay::Hit::none) << "the gap between rows";
    // rowBounds() also works for an index without a song. Two songs are left, so row 3 is a place
    // in the card that holds none.
    EXPECT_EQ(overlay.hitRow(row.getX() + 40.0f, overlay.rowBounds(3).getCentreY()).action, ReferenceOverlay::Hit::none)
        << "below the list";
}

TEST_F(ReferenceOverlayTest, TheSideChainSourceDisablesWhatOnlyFilesDoAndTheLevelLineFollowsTheHeader)
{
    loadThree();
    hostSets("ref_source", 1.0f);
    overlay.refresh();
    EXPECT_FALSE(overlay.waveform.isVisible());
    // The peaks are emptied as well as hidden, so no curve of a file stays behind while the side
    // chain is the source.
    EXPECT_TRUE(overlay.waveform.peaks.empty());
    for (auto* control : { &overlay.followToggle, &overlay.lockToggle, &overlay.loopToggle, &overlay.matchButton })
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(overlay.loadButton.isEnabled());

    // refresh() renews the signature, and a changed one stands for a changed picture. Taking it
    // after the first refresh leaves the level switch as the only difference.
    const auto before = overlay.signature;
    hostSets("match_level", 0.0f);
    overlay.refresh();
    EXPECT_NE(overlay.signature, before) << "switching pegelgleich repaints the level line";
}

TEST_F(ReferenceOverlayTest, LoudnessThatMovesLessThanItsShownDecimalRepaintsNothing)
{
    struct Case { float master, sidechain; bool repaints; };
    const Case cases[] { { -14.01f, -20.0f, true }, { -14.04f, -20.03f, false }, { -14.2f, -20.03f, true }, { -14.2f, -20.2f, true } };
    for (const auto& c : cases)
    {
        const auto before = overlay.signature;
        processor->outputShortTermLufs.store(c.master);
        processor->sidechainShortTermLufs.store(c.sidechain);
        overlay.refresh();
        EXPECT_EQ(overlay.signature != before, c.repaints) << c.master << " / " << c.sidechain;
    }
}

TEST_F(ReferenceOverlayTest, TheMatchEqNoticeStaysTwoSecondsThenGoesOnceTheAnalysisHasEnded)
{
    loadThree();
    overlay.matchButton.onClick();
    const auto notice = utf8("»C« wird für Match-EQ und Klangziel analysiert.");
    EXPECT_EQ(overlay.notice, notice);
    for (int i = 0; i < 2000 && processor->matchRefLoading.load(); ++i)
        juce::Thread::sleep(2);
    ASSERT_FALSE(processor->matchRefLoading.load());
    overlay.refresh();
    EXPECT_EQ(overlay.notice, notice) << "a quick analysis does not take the notice before it can be read";
    glimtest::keepPicture(glimtest::render(overlay), "referenz-match-hinweis");

    // Two seconds later, on the next tick, it goes.
    overlay.noticeShownMs -= ReferenceOverlay::noticeMinimumMs;
    overlay.refresh();
    EXPECT_TRUE(overlay.notice.isEmpty());

    // While an analysis still runs, the notice stays past the two seconds.
    overlay.matchButton.onClick();
    for (int i = 0; i < 2000 && processor->matchRefLoading.load(); ++i)
        juce::Thread::sleep(2);
    processor->matchRefLoading.store(true);   // as a slow analysis would hold it
    overlay.noticeShownMs -= 2.0 * ReferenceOverlay::noticeMinimumMs;
    overlay.refresh();
    EXPECT_EQ(overlay.notice, notice);
    processor->matchRefLoading.store(false);
    overlay.refresh();
    EXPECT_TRUE(overlay.notice.isEmpty());
}

TEST(ReferenceWaveformMapping, DragsMarkLoopsClicksSeekAndShortEnvelopesDrawNothing)
{
    // x / width × duration: 100 / 500 × 200 s = 40 s. Points outside the view are held at its
    // ends.
    EXPECT_DOUBLE_EQ(refwave::secondsAt(100.0f, 500, 200.0), 40.0);
    EXPECT_DOUBLE_EQ(refwave::secondsAt(-20.0f, 500, 200.0), 0.0);
    EXPECT_DOUBLE_EQ(refwave::secondsAt(700.0f, 500, 200.0), 200.0);
    EXPECT_DOUBLE_EQ(refwave::secondsAt(0.5f, 1, 10.0), 5.0) << "a 1 px view counts as 1 px";
    // A drag to the left gives the same loop as one to the right: 100 px is 40 s and 50 px is 20
    // s, and the smaller becomes the start.
    const auto loop = refwave::loopFor(100.0f, 50.0f, 500, 200.0);
    EXPECT_DOUBLE_EQ(loop.start, 20.0);
    EXPECT_DOUBLE_EQ(loop.end, 40.0);
    const auto clamped = refwave::loopFor(-30.0f, 900.0f, 500, 200.0);
    EXPECT_DOUBLE_EQ(clamped.start, 0.0);
    EXPECT_DOUBLE_EQ(clamped.end, 200.0);

    EXPECT_TRUE(refwave::envelope({}, 500.0f, 100.0f).isEmpty());
    EXPECT_TRUE(refwave::envelope({ 0.5f }, 500.0f, 100.0f).isEmpty()) << "one point: nothing, no division by zero";
    const auto two = refwave::envelope({ 0.5f, 1.0f }, 500.0f, 100.0f);
    // The full peak of 1.0 takes 90 % of the height around the middle: 50 ± 45 px, so from 5 to
    // 95. The two points span the whole width.
    EXPECT_EQ(two.getBounds(), juce::Rectangle<float>(0.0f, 5.0f, 500.0f, 90.0f));
}

TEST_F(ReferenceOverlayTest, TheWaveformSeeksLoopsAndClearsThroughThePlayer)
{
    auto& view = overlay.waveform;
    // Size, length and peaks are set by hand, so no song has to be loaded and each pixel stands
    // for 200 / 500 = 0.4 s.
    view.setSize(500, 100);
    view.durationSeconds = 200.0;
    view.peaks.assign(1200, 0.5f);
    auto& p = player();

    // A drag from 100 to 50 px: loop 20 … 40 s, and the release seeks to its start.
    view.mouseDown(pointer(view, 100.0f, 50.0f, { 100.0f, 50.0f }));
    view.mouseDrag(pointer(view, 50.0f, 50.0f, { 100.0f, 50.0f }));
    // Once the drag has gone past 4 px it stays a drag. The release at 98 px (39.2 s) therefore
    // seeks to the loop's start and not to the pointer.
    view.mouseDrag(pointer(view, 98.0f, 50.0f, { 100.0f, 50.0f }));   // back within 4 px: the loop stays
    view.mouseUp(pointer(view, 98.0f, 50.0f, { 100.0f, 50.0f }));
    EXPECT_DOUBLE_EQ(p.loopStart.load(), 20.0);
    EXPECT_DOUBLE_EQ(p.loopEnd.load(), 40.0);
    EXPECT_DOUBLE_EQ(p.seekRequest.load(), 20.0);

    // A press that moves less than 4 px is a click: a seek to where it was let go.
    view.mouseDown(pointer(view, 250.0f, 50.0f, { 250.0f, 50.0f }));
    view.mouseDrag(pointer(view, 252.0f, 50.0f, { 250.0f, 50.0f }));
    view.mouseUp(pointer(view, 252.0f, 50.0f, { 250.0f, 50.0f }));
    // 252 px × 0.4 s = 100.8 s, the place of the release and not of the press. The loop from
    // before is left as it was.
    EXPECT_DOUBLE_EQ(p.seekRequest.load(), 100.8);
    EXPECT_DOUBLE_EQ(p.loopEnd.load(), 40.0);

    // Without a song nothing is written, but a double-click still clears the loop.
    view.durationSeconds = 0.0;
    // -1 marks "no request", so a seek written by mistake would show. With a length the drag from
    // 10 to 200 px would have set a loop.
    p.seekRequest = -1.0;
    view.mouseDown(pointer(view, 10.0f, 50.0f, { 10.0f, 50.0f }));
    view.mouseDrag(pointer(view, 200.0f, 50.0f, { 10.0f, 50.0f }));
    view.mouseUp(pointer(view, 200.0f, 50.0f, { 10.0f, 50.0f }));
    EXPECT_DOUBLE_EQ(p.seekRequest.load(), -1.0);
    EXPECT_DOUBLE_EQ(p.loopEnd.load(), 40.0);
    view.mouseDoubleClick(pointer(view, 10.0f, 50.0f, { 10.0f, 50.0f }, 2));
    EXPECT_DOUBLE_EQ(p.loopStart.load(), 0.0);
    EXPECT_DOUBLE_EQ(p.loopEnd.load(), 0.0);
}
