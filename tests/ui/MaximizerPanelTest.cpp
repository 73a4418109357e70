#include "PanelTestSupport.h"

#include "ui/MaximizerPanel.h"

TEST(MaximizerNumber, ADeeperReductionShowsAtOnceAndTheNumberRelaxesByATenthPerTick)
{
    float shown = 0.0f;
    const float expected[] { -20.0f, -18.0f, -16.2f, -14.58f };
    shown = ui::maximizer::nextGrDisplay(shown, -20.0f);
    EXPECT_FLOAT_EQ(shown, expected[0]);
    for (int tick = 1; tick < 4; ++tick)
    {
        shown = ui::maximizer::nextGrDisplay(shown, 0.0f);
        EXPECT_NEAR(shown, expected[tick], 1e-4f) << tick;
    }
    // The tenth is taken from the gap to the fresh value, not from the shown value: from -3 to -2
    // the gap is 1, so the step is 0.1. The loop above can't tell the two apart because its target
    // is 0.
    EXPECT_FLOAT_EQ(ui::maximizer::nextGrDisplay(-3.0f, -2.0f), -2.9f);

    // 60 more ticks leave -14.58 · 0.9^60, about -0.026: still negative, yet it rounds to zero,
    // which is where a stray minus sign would show.
    for (int tick = 0; tick < 60; ++tick)
        shown = ui::maximizer::nextGrDisplay(shown, 0.0f);
    EXPECT_LT(shown, 0.0f);
    EXPECT_EQ(ui::maximizer::reductionText(shown), "Gain-Reduktion 0.0 dB") << "never -0.0";
    EXPECT_EQ(ui::maximizer::reductionText(-16.2f), "Gain-Reduktion -16.2 dB");
}

TEST(MaximizerScales, LoudnessStandsOnMinus30To0AndReductionHangsDownToMidHeight)
{
    const juce::Rectangle<float> plot { 14.0f, 30.0f, 788.0f, 286.0f };
    struct Case { float value; float y; };
    // -30 sits on the plot's bottom at 316 and 0 on its top at 30; values outside that range stay
    // on the nearer edge.
    const Case loudness[] = { { -14.0f, 316.0f - 16.0f / 30.0f * 286.0f }, { 2.0f, 30.0f }, { 0.0f, 30.0f }, { -30.0f, 316.0f }, { -70.0f, 316.0f } };
    for (const auto& c : loudness)
        EXPECT_FLOAT_EQ(ui::maximizer::loudnessY(plot, c.value), c.y) << c.value << " LUFS";
    // Here 0 dB is the top and -12 dB mid-height, 30 + 143 = 173; anything deeper stops there.
    const Case reduction[] = { { 0.0f, 30.0f }, { -6.0f, 30.0f + 286.0f / 4.0f }, { -12.0f, 173.0f }, { -20.0f, 173.0f } };
    for (const auto& c : reduction)
        EXPECT_FLOAT_EQ(ui::maximizer::reductionY(plot, c.value), c.y) << c.value << " dB";
}

//==============================================================================
using MaximizerPanelTest = glimtest::PanelTest<MaximizerPanel>;

TEST_F(MaximizerPanelTest, TheRingKeepsTenSecondsNewestLastAndTakesEachReductionOnce)
{
    ASSERT_EQ(panel->grHistory.size(), 300u);
    for (int tick = 0; tick < 310; ++tick)
    {
        // Each tick stores its own number negated, so a value read back names the tick that wrote
        // it.
        processor->outputMomentaryLufs.store(static_cast<float>(-tick));
        processor->maxGrPeakDb.store(tick == 305 ? -7.0f : 0.0f);
        panel->refresh();
    }
    EXPECT_FLOAT_EQ(processor->maxGrPeakDb.load(), 0.0f);
    EXPECT_EQ(panel->writePos, 10);
    // writePos is the next slot to write and so also the oldest. Age 0 gives slot 309 % 300 = 9,
    // written by tick 309; age 299 gives slot 10, written by tick 10.
    const auto at = [this](const std::vector<float>& ring, int age) { return ring[(size_t) ((panel->writePos + 299 - age) % 300)]; };
    EXPECT_FLOAT_EQ(at(panel->loudnessHistory, 0), -309.0f) << "newest";
    EXPECT_FLOAT_EQ(at(panel->loudnessHistory, 299), -10.0f) << "oldest";
    EXPECT_FLOAT_EQ(at(panel->grHistory, 4), -7.0f);

    // While hidden nothing is taken; the first tick back brings the deepest reduction since.
    processor->maxGrPeakDb.store(-11.0f);
    EXPECT_EQ(panel->writePos, 10);
    panel->refresh();
    EXPECT_FLOAT_EQ(at(panel->grHistory, 0), -11.0f);
}

TEST_F(MaximizerPanelTest, ControlsSetTheirParametersAndFollowChangesFromElsewhere)
{
    ASSERT_EQ(panel->modeSwitch->buttons.size(), 4u);
    EXPECT_EQ(panel->modeSwitch->buttons[3]->getButtonText(), "Clipper");
    EXPECT_EQ(panel->modeSwitch->buttons[0]->getTooltip(), juce::String::fromUTF8("Sauber und unauffällig, langsame Rückstellung"));
    panel->modeSwitch->buttons[2]->onClick();
    EXPECT_FLOAT_EQ(value("max_mode"), 2.0f);

    const bool before = value("max_tp") > 0.5f;
    panel->truePeakButton.triggerClick();
    glimtest::deliverPendingMessages();
    EXPECT_EQ(value("max_tp") > 0.5f, ! before);
    hostSets("max_tp", before ? 1.0f : 0.0f);
    EXPECT_EQ(panel->truePeakButton.getToggleState(), before);

    EXPECT_EQ(panel->ditherChoice.combo.getNumItems(), 4);
    EXPECT_EQ(panel->ditherChoice.label.getWidth(), 60);
}

TEST_F(MaximizerPanelTest, HistoriesAreDrawnOnOrOffAndOffSaysSo)
{
    const auto plot = panel->plotArea();
    const int x = juce::roundToInt(plot.getRight()) - 30;
    // 40 % of the way down lies inside a reduction area that reaches mid-height.
    const int belowTop = juce::roundToInt(plot.getY() + plot.getHeight() * 0.4f);
    const juce::Rectangle<int> middle { juce::roundToInt(plot.getCentreX()) - 60, juce::roundToInt(plot.getCentreY()) - 8, 120, 16 };

    switchModule(8, true);
    auto fresh = paint();
    EXPECT_LT(fresh.getPixelAt(x, belowTop).getRed(), 60) << "no reduction area at first";

    for (int tick = 0; tick < 300; ++tick)
    {
        processor->maxGrPeakDb.store(-20.0f);
        processor->outputMomentaryLufs.store(-20.0f);
        panel->refresh();
    }
    const auto limiting = paint();
    EXPECT_GT(limiting.getPixelAt(x, belowTop).getRed(), 100) << "the reduction hangs down to mid-height";
    // -20 LUFS stands two thirds of the way down, so 20 px lower is inside the loudness area and
    // clear of the reduction.
    const int belowLoudness = juce::roundToInt(ui::maximizer::loudnessY(plot, -20.0f)) + 20;
    EXPECT_GT(limiting.getPixelAt(x, belowLoudness).getBlue(), fresh.getPixelAt(x, belowLoudness).getBlue() + 15) << "the loudness area";
    EXPECT_EQ(glimtest::lightPixels(limiting, middle), 0);

    switchModule(8, false);
    EXPECT_GT(glimtest::lightPixels(paint(), middle), 40) << "Maximizer ist aus";
}
