// The Equalizer and a crossover edited with the real mouse in the real stand-alone window (under
// the X server of the test run): xdotool moves and clicks, ImageMagick's import takes the
// pictures, and the parameters are read back from the state the app saves when it is closed.
// Skipped without a display, the tools or the built app.
#include <juce_audio_processors/juce_audio_processors.h>

#include "StandaloneWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
    using glimtest::haveTool;
    using glimtest::pause;
    using glimtest::run;
    using glimtest::savedParameters;
    using glimtest::StandaloneWindow;

    // The editor's geometry at its design size, as the EQ display and the chain strip lay it out.
    constexpr int kEqX = 16 + 1, kEqY = 170 + 1;            // the EQ plot's origin in the editor
    constexpr float kPlotW = 814.0f, kPlotH = 318.0f;
    float xFor(double hz) { return kEqX + kPlotW * static_cast<float>(std::log(hz / 10.0) / std::log(3000.0)); }
    float yFor(float db) { return kEqY + kPlotH * 0.5f - (kPlotH * 0.5f - 14.0f) * db / 12.0f; }
    double hzAt(float x) { return 10.0 * std::exp((x - kEqX) / kPlotW * std::log(3000.0)); }

    // Rows of menu text below the click at (x, y): each the brightest pixel of a run of rows that
    // carry text, from the top. JUCE opens the menu towards the wider side of the screen.
    std::vector<float> textRows(const juce::Image& image, int x, int y)
    {
        const bool opensRight = x < image.getWidth() / 2;
        const int from = opensRight ? x + 22 : x - 125, to = opensRight ? x + 100 : x - 60;
        std::vector<float> rows;
        float best = 0.0f;
        int height = 0;
        for (int row = y; row < juce::jmin(image.getHeight(), y + 420); ++row)
        {
            float brightest = 0.0f;
            for (int col = juce::jmax(0, from); col < juce::jmin(image.getWidth(), to); ++col)
                brightest = juce::jmax(brightest, image.getPixelAt(col, row).getBrightness());
            if (brightest > 0.3f)
            {
                best = juce::jmax(best, brightest);
                ++height;
            }
            else
            {
                if (height >= 5)
                    rows.push_back(best);
                best = 0.0f;
                height = 0;
            }
        }
        return rows;
    }
}

TEST(StandaloneWindow, TheEqualizerAndACrossoverAreEditedWithTheRealMouse)
{
    const juce::String app(GLIM_STANDALONE_APP);
    if (std::getenv("DISPLAY") == nullptr || !juce::File(app).existsAsFile())
        GTEST_SKIP() << "no display or no stand-alone app";
    for (const char* tool : { "xdotool", "import" })
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is missing";

    StandaloneWindow window(app);
    ASSERT_TRUE(window.ready()) << "the app opened no window";

    // A double-click at 1 kHz and +6 dB adds a bell there.
    const juce::Point<float> node { xFor(1000.0), yFor(6.0f) };
    window.moveTo(node.x, node.y);
    window.click("1", 2);
    auto picture = window.pictureShowing(node.x + 3, node.y + 3, juce::Colour(0xffffcf3f));
    EXPECT_EQ(window.pixel(picture, node.x + 3, node.y + 3), juce::Colour(0xffffcf3f)) << "band 1's node";

    // Dragging the node moves the node and the curve with it.
    const juce::Point<float> moved { node.x - 80.0f, yFor(3.0f) };
    window.drag(node, moved);
    picture = window.picture();
    EXPECT_EQ(window.pixel(picture, moved.x + 3, moved.y + 3), juce::Colour(0xffffcf3f)) << "the node at its new place";
    EXPECT_NE(window.pixel(picture, node.x + 3, node.y + 3), juce::Colour(0xffffcf3f)) << "and not at the old one";
    const auto curveTop = [&](float x)
    {
        for (float y = kEqY; y < kEqY + kPlotH; y += 1.0f)
        {
            const auto c = window.pixel(picture, x, y);
            if (c.getRed() > 220 && c.getGreen() > 120 && c.getBlue() < 90)
                return y;
        }
        return -1.0f;
    };
    EXPECT_NEAR(curveTop(moved.x + 16.0f), yFor(3.0f), 8.0f) << "the curve peaks at the node";
    EXPECT_GT(curveTop(node.x), yFor(4.5f)) << "and no longer at the old place";

    // A right-click opens the band's menu, with "Steilheit" greyed out for a bell.
    window.moveTo(moved.x, moved.y);
    window.click("3");
    picture = window.picture();
    if (auto keep = juce::SystemStats::getEnvironmentVariable("GLIM_KEEP_PICTURE", {}); keep.isNotEmpty())
        juce::PNGImageFormat().writeImageToStream(picture, *juce::File(keep).createOutputStream());
    const auto rows = textRows(picture, window.origin.x + juce::roundToInt(moved.x), window.origin.y + juce::roundToInt(moved.y));
    ASSERT_GE(rows.size(), 10u) << "header, seven types, Steilheit, Kanal";
    EXPECT_LT(rows[8], 0.8f * rows[9]) << "Steilheit dimmer than Kanal";
    EXPECT_LT(rows[8], 0.8f * rows[2]) << "and dimmer than Low Shelf";
    run({ "xdotool", "key", "Escape" });
    pause(400);

    // On the Dynamik panel the first crossover is dragged from 120 Hz up to about 300 Hz.
    window.moveTo(16.0f + 3.0f * 358.0f / 3.0f + 56.0f, 135.0f);
    window.click();
    const float plotX = 16.0f + 1.0f, plotW = 854.0f;
    const auto crossoverX = [&](double hz) { return plotX + plotW * static_cast<float>(std::log(hz / 20.0) / std::log(1000.0)); };
    window.drag({ crossoverX(120.0) + 2.0f, 170.0f + 150.0f }, { crossoverX(300.0) + 2.0f, 170.0f + 150.0f });

    ASSERT_TRUE(window.close()) << "the app did not end at its close button";
    auto saved = savedParameters();
    ASSERT_FALSE(saved.empty()) << "no saved state";
    EXPECT_EQ(saved["eq_b1_used"], 1.0f);
    EXPECT_EQ(saved["eq_b1_type"], 0.0f);
    EXPECT_NEAR(saved["eq_b1_freq"], hzAt(moved.x), hzAt(moved.x) * 0.02);
    EXPECT_NEAR(saved["eq_b1_gain"], 3.0f, 0.2f);
    EXPECT_NEAR(saved["dyn_x1"], 300.0f, 12.0f);
}
