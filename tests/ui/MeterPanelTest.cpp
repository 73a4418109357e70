/*
 * Checks the level meters in two layers. The ui::meter functions are tested alone: scale, texts,
 * and step(), which keeps no state itself but updates the caller's levels, holds, hold counters
 * and correlation in place. MeterPanelTest then puts a real panel on the test processor, moves
 * values between knobs and parameters in both directions, and checks the reset flag. Its paint
 * tests write the panel's levels, holds and correlation directly and render at once, with no
 * step() in between to alter them.
 */
#include "UiTestSupport.h"

#include "ui/MeterPanel.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

using glimtest::UiProcessorTest;

TEST(MeterScale, BarsSpanMinus48ToPlus3Decibels)
{
    struct Case { float amplitude; float fraction; };
    // The fraction is (dB + 48) / 51. Amplitude 2 is about +6 dB and is held at 1, 0.001 is -60 dB
    // and is held at 0, and amplitude 0, which has no finite level in dB, must also give 0.
    const Case cases[] = { { 1.0f, 48.0f / 51.0f }, { 2.0f, 1.0f }, { 4.0f, 1.0f }, { 0.001f, 0.0f }, { 0.0f, 0.0f },
                           { std::pow(10.0f, -24.0f / 20.0f), 24.0f / 51.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR(ui::meter::fraction(ui::meter::levelDb(c.amplitude)), c.fraction, 1e-5f) << c.amplitude;
}

TEST(MeterScale, TheTwoBarPairsStandEitherSideOfTheScale)
{
    const juce::Rectangle<float> area { 14.0f, 136.0f, 176.0f, 196.0f };   // a 204 px panel
    // The bars of a pair are 22 px apart and the two inner bars 62 px, which leaves the middle
    // free for the scale. The paint test below samples x = 48 and x = 70, 8 px to the right of the
    // first two positions.
    const float expected[4] { 40.0f, 62.0f, 124.0f, 146.0f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(ui::meter::barX(area, i), expected[i]);
}

TEST(MeterTexts, UnmeasuredLoudnessShowsADashAndNeverMinusZero)
{
    struct Case { float lufs; const char* text; };
    const Case cases[] = { { -120.0f, "–" }, { -69.9f, "–" }, { -69.8f, "-69.8" }, { -14.24f, "-14.2" }, { -0.04f, "0.0" } };
    for (const auto& c : cases)
        EXPECT_EQ(ui::meter::loudnessText(c.lufs), juce::String::fromUTF8(c.text)) << c.lufs;

    EXPECT_EQ(ui::meter::truePeakText(-120.0f), juce::String::fromUTF8("– dBTP"));
    EXPECT_EQ(ui::meter::truePeakText(-119.0f), juce::String::fromUTF8("– dBTP"));
    // -1.25 is exact in binary, so this fixes how a tie is rounded: to -1.2, not to -1.3.
    EXPECT_EQ(ui::meter::truePeakText(-1.25f), "-1.2 dBTP");
    EXPECT_EQ(ui::meter::truePeakText(-0.04f), "0.0 dBTP");
    // The warning starts slightly below zero, so a peak that already reads 0.0 dBTP also warns.
    EXPECT_TRUE(ui::meter::truePeakWarns(-0.04f));
    EXPECT_FALSE(ui::meter::truePeakWarns(-0.05f));
}

TEST(MeterBallistics, APeakJumpsInFallsAndItsHoldWaitsFiftyTicks)
{
    float levels[4] {}, holds[4] {};
    int ticks[4] {};
    float correlation = 1.0f;

    // The last argument is the correlation to glide to; it equals the start value here, so just
    // the bars move.
    ui::meter::step(levels, holds, ticks, correlation, { 1.0f, 0.0f, 0.0f, 0.0f }, 1.0f);
    EXPECT_FLOAT_EQ(levels[0], 1.0f);
    EXPECT_FLOAT_EQ(holds[0], 1.0f);

    for (int tick = 1; tick <= 50; ++tick)
    {
        // Empty braces are four silent peaks. The level falls to 0.86 of itself per tick, about
        // 0.221 after ten, while the hold stays put and its counter runs down.
        ui::meter::step(levels, holds, ticks, correlation, {}, 1.0f);
        if (tick == 10)
            EXPECT_NEAR(levels[0], std::pow(0.86f, 10.0f), 1e-6f);
        EXPECT_FLOAT_EQ(holds[0], 1.0f) << tick;
    }
    ui::meter::step(levels, holds, ticks, correlation, {}, 1.0f);
    EXPECT_FLOAT_EQ(holds[0], 0.93f) << "the hold falls from the 51st tick on";
    ui::meter::step(levels, holds, ticks, correlation, {}, 1.0f);
    EXPECT_FLOAT_EQ(holds[0], 0.93f * 0.93f);
}

TEST(MeterBallistics, APeakEqualToTheHoldRestartsItAndCorrelationGlides)
{
    float levels[4] {}, holds[4] {};
    int ticks[4] {};
    float correlation = 1.0f;

    ui::meter::step(levels, holds, ticks, correlation, { 0.0f, 0.5f, 0.0f, 0.0f }, 0.0f);
    for (int tick = 0; tick < 40; ++tick)
        ui::meter::step(levels, holds, ticks, correlation, {}, 0.0f);
    // 40 of the 50 waiting ticks are used up by now. Had an equal peak not restarted the counter,
    // the hold would start to fall during the next 50 silent ticks.
    ui::meter::step(levels, holds, ticks, correlation, { 0.0f, 0.5f, 0.0f, 0.0f }, 0.0f);
    EXPECT_EQ(ticks[1], 50);
    for (int tick = 0; tick < 50; ++tick)
        ui::meter::step(levels, holds, ticks, correlation, {}, 0.0f);
    EXPECT_FLOAT_EQ(holds[1], 0.5f);

    // A fresh variable is needed because correlation has run down towards 0 in the steps above.
    // With a target of 0, each tick keeps 0.8 of the value.
    float glide = 1.0f;
    for (float expected : { 0.8f, 0.64f, 0.512f })
    {
        ui::meter::step(levels, holds, ticks, glide, {}, 0.0f);
        EXPECT_NEAR(glide, expected, 1e-6f);
    }
}

//==============================================================================
class MeterPanelTest : public UiProcessorTest
{
protected:
    MeterPanelTest()
    {
        panel.setLookAndFeel(&lookAndFeel);
        panel.setSize(204, 574);
    }
    // This body runs before the members are destroyed, so the panel lets go of the look-and-feel
    // while both still exist.
    ~MeterPanelTest() override { panel.setLookAndFeel(nullptr); }

    VarnelLookAndFeel lookAndFeel;
    ui::MeterPanel panel { *processor };
};

TEST_F(MeterPanelTest, GainKnobsSitSideBySideAndMoveTheGains)
{
    EXPECT_EQ(panel.inputKnob.getBounds(), juce::Rectangle<int>(8, 30, 94, 94));
    EXPECT_EQ(panel.outputKnob.getBounds(), juce::Rectangle<int>(102, 30, 94, 94));

    // The synchronous notification runs the slider's listeners inside this call, so the parameter
    // can be read on the next line.
    panel.outputKnob.slider.setValue(-4.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("out_gain"), -4.0f);
    hostSets("in_gain", 3.5f);
    EXPECT_DOUBLE_EQ(panel.inputKnob.slider.getValue(), 3.5);
}

TEST_F(MeterPanelTest, ResetAsksTheAudioThreadToRestartTheLoudnessMeasurement)
{
    EXPECT_EQ(panel.resetButton.getButtonText(), juce::String::fromUTF8("Zurücksetzen"));
    // The request is a flag, not a count: two clicks before the audio thread looks leave a single
    // reset, which the exchange below takes and clears.
    panel.resetButton.onClick();
    panel.resetButton.onClick();
    EXPECT_TRUE(processor->meterResetRequest.exchange(false));
    EXPECT_FALSE(processor->meterResetRequest.load());
}

TEST_F(MeterPanelTest, BarsAndHoldsAreDrawnAtTheirLevels)
{
    // Input L at 0 dBFS with its hold; input R silent with a hold above full scale.
    panel.levels[0] = 1.0f;
    panel.holds[0] = 1.0f;
    // 1.5 is about +3.5 dB, past the scale's +3, so this hold is drawn at the very top, y = 136,
    // and in red.
    panel.holds[1] = 1.5f;
    const auto image = glimtest::render(panel);

    const float top0 = 332.0f - 48.0f / 51.0f * 196.0f;   // about y 147.5
    const auto inside = image.getPixelAt(48, juce::roundToInt(top0) + 6);
    EXPECT_GT(inside.getRed() + inside.getGreen(), 250) << "the bar is lit below its level";
    EXPECT_EQ(image.getPixelAt(48, juce::roundToInt(top0) - 6), juce::Colour(0xff061430)) << "and dark above it";

    // top0 rounds to 148. The hold line covers the row just above it, which is why the dark sample
    // above is taken 6 px up.
    EXPECT_EQ(image.getPixelAt(48, juce::roundToInt(top0) - 1), juce::Colours::white);
    const auto redHold = image.getPixelAt(70, 136);
    EXPECT_GT(redHold.getRed(), 200);
    EXPECT_LT(redHold.getGreen(), 120);

    const auto silentBar = image.getPixelAt(70, 250);
    EXPECT_EQ(silentBar, juce::Colour(0xff061430));
}

TEST_F(MeterPanelTest, CorrelationBarGrowsFromTheCentreInItsSignColour)
{
    const float centre = 14.0f + 176.0f * 0.5f;
    // Half of the 88 px on the left is filled, from x = 58 to 102. The samples lie at 80 inside
    // the bar, at 32 beyond its end, and at 137 on the empty positive side.
    panel.correlation = -0.5f;
    auto image = glimtest::render(panel);
    const auto left = image.getPixelAt(juce::roundToInt(centre - 176.0f * 0.125f), 551);
    EXPECT_EQ(left, juce::Colour(0xffff6b5a));
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(centre - 176.0f * 0.4f), 551), juce::Colour(0xff061430));
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(centre + 176.0f * 0.2f), 551), juce::Colour(0xff061430));

    panel.correlation = 1.0f;
    image = glimtest::render(panel);
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(centre + 176.0f * 0.45f), 551), juce::Colour(0xff2aa7ff));
}
