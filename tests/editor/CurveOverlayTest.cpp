#include "EditorFixture.h"
#include "OverlaySongs.h"

#include "assistant/TargetBuilder.h"
#include "editor/CurveOverlay.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <chrono>
#include <cmath>
#include <thread>

using glimtest::EditorTest;
using glimtest::utf8;

namespace
{
    // A curve of `songs` songs whose spectra tilt a little apart, saved under its name.
    targets::Curve savedCurve(const juce::String& name, int songs = 2)
    {
        targets::Curve curve;
        curve.name = name;
        for (int s = 0; s < songs; ++s)
        {
            targets::Song song;
            song.name = "Song " + juce::String(s + 1);
            song.path = "/musik/" + song.name + ".wav";
            song.lufs = -10.0f - static_cast<float>(s);
            // Song 1 falls by 0.2 dB per band and song 2 by 0.4, so the last band lies at -36 and
            // -42 dB.
            for (int i = 0; i < 31; ++i)
                song.thirdsDb[i] = -30.0f - 0.2f * static_cast<float>(i * (s + 1));
            curve.songs.push_back(song);
        }
        // Derives the curve's own values from its songs, so it has to come after the last song and
        // before saving.
        curve.recompute();
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that
        // returns void.
        EXPECT_TRUE(targets::save(curve));
        return curve;
    }

    // A failure ends only this helper; the calling test is marked failed but goes on.
    void writeSong(const juce::File& file, double seconds) { ASSERT_TRUE(glimtest::writeOverlaySong(file, seconds)); }

    // The position is relative to the component. It is also given as the mouse-down position, with
    // one click and no drag, so the event reads as a plain click.
    juce::MouseEvent clickAt(juce::Component& component, float x, float y)
    {
        const juce::Point<float> at { x, y };
        return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false };
    }

    class CurveOverlayTest : public glimtest::UiProcessorTest
    {
    protected:
        CurveOverlayTest()
        {
            targets::curveFolder().deleteRecursively();
            songs.deleteRecursively();
        }
        // The order matters. The overlay refers to the processor and goes first; the cancel
        // request comes before stopThread(), so that the builder can end by itself within the 20
        // seconds instead of being killed; the folders go last, when no builder is left to read
        // songs or write a curve.
        ~CurveOverlayTest() override
        {
            overlay.reset();
            processor->curveBuilder.cancelRequested = true;
            processor->curveBuilder.stopThread(20000);
            targets::curveFolder().deleteRecursively();
            songs.deleteRecursively();
        }

        // Built on request and not with the fixture, so that a test can first save curves and
        // choose the active one that the overlay is to open on.
        CurveOverlay& open()
        {
            overlay = std::make_unique<CurveOverlay>(*processor);
            overlay->setBounds(0, 104, 1100, 656);
            overlay->setVisible(true);
            return *overlay;
        }

        // Pumps the message loop until the songs are gathered, the run is over and collected.
        void waitForLearning()
        {
            // Gives up after 6000 rounds of 5 ms, about 30 seconds, without reporting a failure;
            // the checks that follow then fail instead.
            for (int i = 0; i < 6000; ++i)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
                // Both conditions are needed: while songs are still being gathered the builder
                // thread has not started, and an idle thread alone would look like a finished run.
                if (! overlay->isGatheringSongs() && ! processor->curveBuilder.isThreadRunning())
                    break;
            }
            overlay->refresh();
        }

        // A real click `y` pixels into row `row` of the saved list: whatever lies under it gets it.
        void clickSavedRow(int row, float y)
        {
            // The row position is taken relative to the list as scrolled, so the row has to be on
            // screen before the call.
            const auto inList = overlay->savedList.getRowPosition(row, true).getPosition().toFloat() + juce::Point<float>(20.0f, y);
            const auto at = overlay->getLocalPoint(&overlay->savedList, inList);
            // Looks up the component from the overlay downwards instead of addressing the list, so
            // anything covering the row would receive the click and the test would notice.
            auto* hit = overlay->getComponentAt(at.toInt());
            ASSERT_NE(hit, nullptr);
            const auto e = clickAt(*hit, hit->getLocalPoint(overlay.get(), at).x, hit->getLocalPoint(overlay.get(), at).y);
            // Press and release are both sent, since a list row can act on either.
            hit->mouseDown(e);
            hit->mouseUp(e);
        }

        juce::File songs = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("lernen");
        std::unique_ptr<CurveOverlay> overlay;
    };
}

TEST(CurvePlot, BalanceDeviationColoursAndStatistics)
{
    struct Case { double hz; float db; };
    // 10 Hz and 20 kHz show that the end values 2 and -8 dB are held outside the curve's range.
    // 31.5 Hz times the square root of 2 is half an octave up, a point that has to be
    // interpolated.
    for (const auto& c : { Case { 10.0, 2.0f }, Case { 31.5, 2.0f }, Case { 31.5 * std::sqrt(2.0), 3.0f }, Case { 1000.0, 0.0f },
                           Case { 17000.0, -8.0f }, Case { 20000.0, -8.0f } })
        EXPECT_NEAR(curveplot::balancedAt(c.hz), c.db, 1e-4) << c.hz;
    const auto balanced = curveplot::balancedThirds();
    EXPECT_NEAR(ms::midMeanDb(balanced.data()), 0.0f, 1e-4) << "drawn relative";

    const auto curve = savedCurve("Eins", 1);
    EXPECT_NEAR(curveplot::deviation(curve.songs[0], curve), 0.0f, 1e-4) << "the only song is the curve";
    // All bands at -140 dB count as not measured. The result must then be exactly 0 and not a huge
    // distance from the curve.
    targets::Song silent;
    for (auto& band : silent.thirdsDb)
        band = -140.0f;
    EXPECT_EQ(curveplot::deviation(silent, curve), 0.0f) << "nothing measured from 40 Hz to 16 kHz";

    EXPECT_EQ(curveplot::deviationColour(2.0f, true), juce::Colour(0xffcfe3ff));
    // The limit belongs to the lower step: 3.0 dB still has the middle colour, 3.01 dB the next
    // one.
    EXPECT_EQ(curveplot::deviationColour(3.0f, true), juce::Colour(0xffffcf3f));
    EXPECT_EQ(curveplot::deviationColour(3.01f, true), juce::Colour(0xffff8a6a));
    // With false as the second argument even 9 dB does not get the colour of a large deviation.
    EXPECT_EQ(curveplot::deviationColour(9.0f, false), juce::Colour(0x99a9bbd6));

    // A copy whose ratio is overwritten without recompute(), so only the wording is tested. -60.0
    // is still printed as a number; anything like -272.6 becomes "< -60 dB".
    auto stats = curve;
    stats.sideToMid[0] = 0.0f;
    EXPECT_TRUE(curveplot::statisticsText(stats).startsWith(utf8("1 von 1 Songs · Lautheit (Median) -10.0 LUFS")));
    EXPECT_TRUE(curveplot::statisticsText(stats).endsWith(utf8("Bass S/M +0.0 dB")));
    stats.sideToMid[0] = -2.5f;
    EXPECT_TRUE(curveplot::statisticsText(stats).endsWith(utf8("Bass S/M -2.5 dB")));
    stats.sideToMid[0] = -60.0f;
    EXPECT_TRUE(curveplot::statisticsText(stats).endsWith(utf8("Bass S/M -60.0 dB")));
    stats.sideToMid[0] = -272.6f; // songs of a mono source
    EXPECT_TRUE(curveplot::statisticsText(stats).endsWith(utf8("Bass S/M < -60 dB"))) << curveplot::statisticsText(stats);

    // The middle, y 200, stands for 0 dB and 12 dB fill the 100 px above it. At that scale -30 dB
    // would fall at y 450, so it is held at the lower edge, 300.
    const juce::Rectangle<float> area { 0.0f, 100.0f, 50.0f, 200.0f };
    EXPECT_EQ(curveplot::plotY(0.0f, area), 200.0f);
    EXPECT_EQ(curveplot::plotY(12.0f, area), 100.0f);
    EXPECT_EQ(curveplot::plotY(-30.0f, area), 300.0f) << "held inside the plot";
}

TEST_F(CurveOverlayTest, TheLiveMasterIsDrawnOnlyOnceTheOutputAnalysisHasSomethingToShow)
{
    auto& o = open();
    // A master rising 0.5 dB per band: relative +4.5 dB at 8 kHz, at (891, 194) in the overlay.
    for (size_t i = 0; i < 31; ++i)
        processor->outputThirdsDb[i].store(-30.0f + 0.5f * (static_cast<float>(i) - 17.0f));
    const auto lineNear8k = [&]
    {
        const auto image = glimtest::render(o);
        // Searches 7 by 11 pixels around the expected point for the line's light blue, which
        // leaves room for rounding and smoothed edges.
        for (int y = 189; y <= 199; ++y)
            for (int x = 888; x <= 894; ++x)
                if (const auto c = image.getPixelAt(x, y); c.getRed() > 100 && c.getGreen() > 160 && c.getBlue() > 200)
                    return true;
        return false;
    };

    processor->outputShortTermLufs.store(-70.0f);
    EXPECT_FALSE(lineNear8k()) << "silent output";
    processor->outputShortTermLufs.store(-14.0f);
    EXPECT_TRUE(lineNear8k());
    // Band 20 is 2 kHz. One unmeasured band takes away the whole line, even at 8 kHz, where the
    // level is still valid.
    processor->outputThirdsDb[20].store(-140.0f);
    EXPECT_FALSE(lineNear8k()) << "a band up to 15 kHz not measured yet";
}

TEST_F(CurveOverlayTest, WithoutCurvesOnlyLearningIsOffered)
{
    auto& o = open();
    EXPECT_TRUE(o.names.isEmpty());
    EXPECT_FALSE(o.hasCurve);
    EXPECT_FALSE(o.useButton.isEnabled());
    EXPECT_FALSE(o.deleteButton.isEnabled());
    EXPECT_TRUE(o.learnButton.isEnabled());
    EXPECT_FALSE(o.cancelButton.isVisible());
}

TEST_F(CurveOverlayTest, OpensOnTheActiveCurveAndEveryOneOfNineCanBeReached)
{
    for (int i = 1; i <= 9; ++i)
        savedCurve("Kurve " + juce::String(i));
    // Loaded from its file and made active before the overlay opens, because the choice of the
    // curve on show is made on opening.
    targets::Curve active;
    ASSERT_TRUE(targets::load("Kurve 2", active));
    processor->setActiveCurve(active);

    auto& o = open();
    ASSERT_EQ(o.names.size(), 9);
    EXPECT_EQ(o.curve.name, "Kurve 2") << "the active curve is on show";

    // The list ends above the progress track; what does not fit scrolls.
    EXPECT_LE(o.savedList.getBottom(), static_cast<int>(o.savedArea.getBottom()) - 140);
    // Makes sure that the nine rows do not all fit, so the clicks below really depend on
    // scrolling.
    EXPECT_LT(o.savedList.getHeight(), 9 * CurveOverlay::SavedList::rowPitch);
    const juce::Point<int> belowTheList { o.savedList.getX() + 20, o.savedList.getBottom() + 10 };
    // Getting the overlay itself back means that no child component lies at this point.
    EXPECT_EQ(o.getComponentAt(belowTheList), &o) << "no curve row lies under the progress track or the buttons";

    o.savedList.scrollToEnsureRowIsOnscreen(8);
    clickSavedRow(8, 20.0f);
    EXPECT_EQ(o.curve.name, "Kurve 9") << "the ninth curve can be shown";
    clickSavedRow(8, 42.0f);   // the gap under the row
    EXPECT_EQ(o.curve.name, "Kurve 9");

    // Deleting: one click arms, another curve disarms, two clicks delete and the first remains.
    o.deleteButton.onClick();
    EXPECT_EQ(o.deleteButton.getButtonText(), utf8("Wirklich löschen?"));
    o.savedList.scrollToEnsureRowIsOnscreen(0);
    clickSavedRow(0, 10.0f);
    EXPECT_EQ(o.deleteButton.getButtonText(), utf8("Löschen"));
    o.deleteButton.onClick();
    o.deleteButton.onClick();
    EXPECT_FALSE(targets::curveFolder().getChildFile("Kurve 1.json").exists());
    EXPECT_EQ(o.names.size(), 8);
    EXPECT_EQ(o.curve.name, "Kurve 2");
    EXPECT_TRUE(o.notice.startsWith(utf8("»Kurve 1« gelöscht")));
}

TEST_F(CurveOverlayTest, SongTogglesRewriteTheFileAndFollowTheActiveCurveWhileSongsAreLeft)
{
    const auto stored = savedCurve("Aktiv", 2);
    processor->setActiveCurve(stored);
    auto& o = open();

    // One click sets the tone choice and the balance target to the same entry, 8.
    o.useButton.onClick();
    EXPECT_EQ(value("ast_tone"), 8.0f);
    EXPECT_EQ(value("bal_target"), 8.0f);

    auto* list = o.songList.getModel();
    // Switching song 0 off has to reach two places: the file, and the processor's active curve,
    // which then counts one song.
    list->listBoxItemClicked(0, clickAt(o, 0, 0));
    targets::Curve onDisk, active;
    ASSERT_TRUE(targets::load("Aktiv", onDisk));
    EXPECT_FALSE(onDisk.songs[0].used);
    ASSERT_TRUE(processor->getActiveCurve(active));
    EXPECT_EQ(active.songCount, 1);

    list->listBoxItemClicked(1, clickAt(o, 0, 0));
    ASSERT_TRUE(processor->getActiveCurve(active));
    EXPECT_EQ(active.songCount, 1) << "a curve without songs never becomes the sound goal";
    EXPECT_FALSE(o.useButton.isEnabled());
    // The direct call passes by the disabled button, so the handler too has to refuse a curve
    // without songs.
    o.useButton.onClick();
    ASSERT_TRUE(processor->getActiveCurve(active));
    EXPECT_EQ(active.songCount, 1);
}

TEST_F(CurveOverlayTest, ASongToggleTheFileCannotTakeSaysSoUntilASaveSucceeds)
{
    savedCurve("Voll", 3);
    auto& o = open();
    ASSERT_EQ(o.curve.name, "Voll");
    auto* list = o.songList.getModel();

    // The folder is gone and a file stands in its place: nothing can be written there.
    const auto folder = targets::curveFolder();
    ASSERT_TRUE(folder.deleteRecursively());
    ASSERT_TRUE(folder.replaceWithText("kein Ordner"));
    list->listBoxItemClicked(0, clickAt(o, 0, 0));
    EXPECT_EQ(o.curve.songCount, 2) << "the edit is on show";
    EXPECT_EQ(o.notice, "Konnte nicht gespeichert werden.");
    glimtest::keepPicture(glimtest::render(o), "kurven-speichern-fehlgeschlagen");

    ASSERT_TRUE(folder.deleteFile());
    list->listBoxItemClicked(1, clickAt(o, 0, 0));
    EXPECT_TRUE(o.notice.isEmpty()) << "the file holds the list as shown again";
    targets::Curve onDisk;
    ASSERT_TRUE(targets::load("Voll", onDisk));
    EXPECT_EQ(onDisk.songCount, 1);
}

TEST_F(CurveOverlayTest, LearningAFolderNeverTakesTheFileOfAnotherCurve)
{
    // "Rock_Pop" and the folder "Rock.Pop" differ as names but meet at the same file name, so
    // comparing names alone would overwrite this curve. The learned one has to move on to
    // "Rock.Pop 2".
    const auto before = savedCurve("Rock_Pop", 3);
    const auto folder = songs.getChildFile("Rock.Pop");
    // Two songs of 11 s, one of them in a subfolder, are learned. The 5 s song is too short and is
    // the one reported as skipped; the text file is not counted at all.
    writeSong(folder.getChildFile("a.wav"), 11.0);
    writeSong(folder.getChildFile("sub/b.wav"), 11.0);
    writeSong(folder.getChildFile("kurz.wav"), 5.0);
    folder.getChildFile("liesmich.txt").replaceWithText("kein Song");

    auto& o = open();
    o.learnFrom(folder);
    waitForLearning();

    EXPECT_EQ(o.notice, utf8("»Rock.Pop 2« aus 2 Songs gelernt, 1 übersprungen."));
    EXPECT_TRUE(o.names.contains("Rock.Pop 2"));
    EXPECT_EQ(o.curve.name, "Rock.Pop 2");
    EXPECT_EQ(o.curve.songCount, 2);
    targets::Curve untouched;
    ASSERT_TRUE(targets::load("Rock_Pop", untouched));
    EXPECT_EQ(untouched.songs.size(), before.songs.size()) << "the older curve keeps its file";

    // A folder that exists but holds no audio ends in a notice instead of an empty curve.
    songs.getChildFile("leer").createDirectory();
    songs.getChildFile("leer/notiz.txt").replaceWithText("x");
    o.learnFrom(songs.getChildFile("leer"));
    waitForLearning();
    EXPECT_EQ(o.notice, utf8("In »leer« keine Audiodateien gefunden."));
}

TEST_F(CurveOverlayTest, CancelReturnsAtOnceShowsItIsCancellingAndSavesNothing)
{
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        writeSong(songs.getChildFile("Lang").getChildFile(name), 300.0);
    auto& o = open();
    o.learnFrom(songs.getChildFile("Lang"));
    for (int i = 0; i < 2000 && ! processor->curveBuilder.isThreadRunning(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    ASSERT_TRUE(processor->curveBuilder.isThreadRunning());
    o.refresh();
    EXPECT_TRUE(o.cancelButton.isVisible());
    EXPECT_FALSE(o.learnButton.isVisible()) << "\"Abbrechen\" alone in its place, not over the orange learn button";

    // The progress text keeps clear of the button row and of the saved list.
    const auto text = o.progressTextArea().toNearestInt();
    for (auto* button : { &o.cancelButton, &o.useButton, &o.deleteButton })
        EXPECT_FALSE(text.intersects(button->getBounds()));
    EXPECT_LE(o.savedList.getBottom(), text.getY());
    const auto watch = glimtest::renderWatchingText(o);
    glimtest::keepPicture(watch.image, "kurven-lernen");
    EXPECT_TRUE(watch.squeezed.empty()) << watch.describe().toStdString();

    const auto start = std::chrono::steady_clock::now();
    o.cancelButton.onClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "nothing waits for the builder";
    if (processor->curveBuilder.isThreadRunning())
    {
        EXPECT_EQ(o.cancelButton.getButtonText(), utf8("Wird abgebrochen …"));
        EXPECT_FALSE(o.cancelButton.isEnabled());
    }

    waitForLearning();
    EXPECT_EQ(o.notice, "Abgebrochen.");
    EXPECT_FALSE(o.cancelButton.isVisible());
    EXPECT_TRUE(o.learnButton.isVisible());
    EXPECT_GT(o.savedList.getBottom(), text.getY()) << "the list has its whole height back";
    EXPECT_TRUE(targets::savedNames().isEmpty());
}

TEST_F(EditorTest, TheOutputAnalysisFlagFollowsTheCurveOverlayAndEndsWithTheEditor)
{
    auto& e = openEditor();
    EXPECT_FALSE(processor->curveOverlayVisible.load());
    e.openOverlay(e.curveOverlay);
    EXPECT_TRUE(processor->curveOverlayVisible.load());
    e.openOverlay(e.bridgeOverlay);
    EXPECT_FALSE(processor->curveOverlayVisible.load());
    // Opened once more so that the flag is true when the editor closes; otherwise the last check
    // would pass without the closing having done anything.
    e.openOverlay(e.curveOverlay);
    closeEditor();
    EXPECT_FALSE(processor->curveOverlayVisible.load()) << "no editor, no analysis for it";
}
