/*
 * Drives the assistant overlay by writing the processor's assistant state, progress and report,
 * then reads back the controls and the rendered pixels. A state stored from outside reaches the
 * controls through refresh(), so tests that store one refresh before they look. Button handlers
 * are called directly and have to bring processor and overlay into step by themselves. The last
 * test goes through the whole editor, where the timer callback does the refreshing.
 */
#include "EditorFixture.h"

#include "editor/AssistantOverlay.h"

using glimtest::EditorTest;
using glimtest::utf8;

namespace
{
    class AssistantOverlayTest : public glimtest::UiProcessorTest
    {
    protected:
        // The pixel checks below sample fixed coordinates, which hold only for this size.
        AssistantOverlayTest() { overlay.setBounds(0, 104, 1100, 656); }
        AssistantOverlay overlay { *processor };
    };
}

TEST_F(AssistantOverlayTest, EveryStateShowsItsButtonsTextsAndSettings)
{
    // Here settings stands for four controls at once, while start, evaluate and cancel are
    // visibilities. The start text is compared in every row, even where the button is hidden.
    struct Case { int state; bool settings, start, evaluate, cancel; const char* startText; const char* closeText; };
    const Case cases[] = {
        { 0, true, true, false, false, "Zuhören starten", "Schließen" },
        { 1, false, false, true, true, "Zuhören starten", "Ausblenden" },
        { 2, false, false, false, true, "Zuhören starten", "Ausblenden" },
        { 3, false, false, false, true, "Zuhören starten", "Ausblenden" },
        { 4, true, true, false, false, "Nochmal zuhören", "Fertig" },
    };
    processor->assistantProgress.store(0.4f);
    // One overlay goes through all the states in turn, so each row also shows that refresh()
    // undoes the row before: state 4 has to enable the settings again that 1 to 3 dimmed.
    for (const auto& c : cases)
    {
        processor->assistantState.store(c.state);
        overlay.refresh();
        for (auto* control : std::initializer_list<juce::Component*> { &overlay.loudnessChoice, &overlay.toneChoice,
                                                                       &overlay.intensitySlider, &overlay.curvesButton })
        {
            EXPECT_EQ(control->isEnabled(), c.settings) << c.state;
            // JUCE keeps a component's alpha in 8 bits: 0.35 becomes 89/255, about 0.349, so an
            // exact comparison would fail.
            EXPECT_NEAR(control->getAlpha(), c.settings ? 1.0f : 0.35f, 0.005f) << c.state;
        }
        EXPECT_TRUE(overlay.intensityLabel.isEnabled()) << "the label keeps its look";
        EXPECT_EQ(overlay.startButton.isVisible(), c.start) << c.state;
        EXPECT_EQ(overlay.evaluateButton.isVisible(), c.evaluate) << c.state;
        EXPECT_EQ(overlay.cancelButton.isVisible(), c.cancel) << c.state;
        EXPECT_EQ(overlay.startButton.getButtonText(), utf8(c.startText)) << c.state;
        EXPECT_EQ(overlay.closeButton.getButtonText(), utf8(c.closeText)) << c.state;
        EXPECT_FALSE(overlay.startButton.isVisible() && overlay.evaluateButton.isVisible()) << "they share one place";
    }
}

TEST_F(AssistantOverlayTest, StartListensEvaluateAsksAndCancelReturnsToReady)
{
    // Set beforehand, because finding the flag false after the click proves nothing unless it was
    // true before.
    processor->assistantEvaluateNow.store(true);
    overlay.startButton.onClick();
    EXPECT_EQ(processor->assistantState.load(), 1);
    EXPECT_FALSE(processor->assistantEvaluateNow.load()) << "a new run starts without the old request";
    // No refresh() in between: the click handler itself has to swap the buttons.
    EXPECT_TRUE(overlay.evaluateButton.isVisible());

    overlay.evaluateButton.onClick();
    EXPECT_TRUE(processor->assistantEvaluateNow.load());
    EXPECT_EQ(processor->assistantState.load(), 1) << "the processor decides when to act on it";

    overlay.cancelButton.onClick();
    EXPECT_EQ(processor->assistantState.load(), 0);
    EXPECT_TRUE(overlay.startButton.isVisible());
}

TEST_F(AssistantOverlayTest, TheProgressBarIsADotAtZeroAndFullWidthAtOne)
{
    // Panel (230, 78) in the overlay; the bar runs from x 258 for 584 px at y 78 + 22 + 16 + 34 + 4 + 40.
    processor->assistantState.store(1);
    overlay.refresh();
    // The sum up to 40 gives the bar's top edge, 194; the 9 added leads to the middle of its 18
    // px, 203.
    const int barY = 78 + 22 + 16 + 34 + 4 + 40 + 9;
    // Accepts yellow to orange and rejects white or grey, whose blue is as high as their red.
    const auto lit = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 100 && c.getBlue() < 120; };

    // Progress changes after the refresh and no other follows, so the drawing has to pick up the
    // new value itself.
    processor->assistantProgress.store(0.0f);
    auto image = glimtest::render(overlay);
    EXPECT_TRUE(lit(image.getPixelAt(258 + 9, barY))) << "an 18 px dot at the left";
    // The dot ends at x 276; this point at 298 lies 22 px beyond it.
    EXPECT_FALSE(lit(image.getPixelAt(258 + 40, barY)));

    processor->assistantProgress.store(1.0f);
    image = glimtest::render(overlay);
    // The bar ends at x 842, so 838 is lit only when it is filled almost to its end.
    EXPECT_TRUE(lit(image.getPixelAt(258 + 580, barY - 3)));
}

TEST_F(AssistantOverlayTest, WhenDoneEveryReportLineGetsItsRow)
{
    // Rows of 20 px from panel-relative y 76, each with a yellow dot at its left.
    const auto dotAt = [&](const juce::Image& image, int row)
    {
        // Row 0 is sampled at (261, 164) and row 2 at (261, 204); the last 10 is half a row's
        // height.
        const auto c = image.getPixelAt(230 + 28 + 3, 78 + 76 + 20 * row + 10);
        return c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 120;
    };
    processor->assistantState.store(4);
    overlay.refresh();
    EXPECT_FALSE(dotAt(glimtest::render(overlay), 0)) << "no report: only the closing hint";

    {
        // The report is a list of strings and cannot be exchanged in one step like the atomic
        // state, hence the lock.
        const juce::ScopedLock sl(processor->assistantLock);
        processor->assistantReport = { "Equalizer: etwas weniger Bass", "Maximizer: +3.0 dB", utf8("Feinabstimmung: Ausgang -11.0 LUFS") };
    }
    overlay.repaint();
    const auto image = glimtest::render(overlay);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(dotAt(image, row)) << row;
    EXPECT_FALSE(dotAt(image, 3));
}

TEST_F(EditorTest, TheAssistantButtonOpensItsOverlayWhichOpensTheCurvesAndFollowsARun)
{
    auto& e = openEditor();
    e.assistantButton.triggerClick();
    // triggerClick() only posts a message; the overlay opens once the loop has run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_TRUE(e.assistantOverlay.isVisible());

    e.assistantOverlay.startButton.onClick();
    // Called by hand instead of waiting for the timer; one call has to update both the editor's
    // button and the overlay.
    e.timerCallback();
    EXPECT_EQ(e.assistantButton.getButtonText(), utf8("Hört zu … 0 %"));
    EXPECT_EQ(e.assistantOverlay.closeButton.getButtonText(), "Ausblenden");

    processor->assistantState.store(0);
    e.timerCallback();
    EXPECT_EQ(e.assistantOverlay.closeButton.getButtonText(), utf8("Schließen"));
    e.assistantOverlay.curvesButton.onClick();
    EXPECT_TRUE(e.curveOverlay.isVisible());
    EXPECT_FALSE(e.assistantOverlay.isVisible());
}
