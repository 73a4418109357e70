#include "PanelTestSupport.h"

#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/BellSeries.h"
#include "ui/BalancePanel.h"
#include "ui/PanelDrawing.h"
#include "processor/dsp/ToneBalance.h"

#include <cmath>

using glimtest::warmth;
using glimtest::warmthNear;

namespace
{
    // The gain a steady sine meets in the Tonbalance's bells, designed as the audio thread
    // designs them and run through the same series runner.
    double heardDb(const float* gains, double f, double fs)
    {
        std::array<eq::Section, ms::kOctaveBands> bells;
        std::array<std::array<double, 2>, ms::kOctaveBands> left {}, right {};
        const eq::Section* sections[ms::kOctaveBands];
        double* stateLeft[ms::kOctaveBands];
        double* stateRight[ms::kOctaveBands];
        for (int k = 0; k < ms::kOctaveBands; ++k)
        {
            bells[(size_t) k] = ms::correctionBell(ms::kOctaveCentres[k], 1.0f, gains[k], fs);
            sections[k] = &bells[(size_t) k];
            stateLeft[k] = left[(size_t) k].data();
            stateRight[k] = right[(size_t) k].data();
        }

        // The first half second is left out so that the bells' transient has died away. The window
        // then holds whole cycles, at least 40 and at least 0.2 s long: 240 cycles or 11520
        // samples for 1 kHz at 48 kHz. A broken cycle would skew the energy ratio.
        const int settle = static_cast<int>(fs / 2);
        const int window = static_cast<int>(std::lround(std::ceil(40.0 + 0.2 * f) * fs / f));
        std::vector<double> l(static_cast<size_t>(settle + window)), r;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = std::sin(2.0 * juce::MathConstants<double>::pi * f * static_cast<double>(i) / fs);
        r = l;
        // runSeries filters in place, so the comparison needs its own copy of the sine. Only the
        // left channel is measured.
        auto input = l;
        ms::runSeries(sections, stateLeft, stateRight, ms::kOctaveBands, l.data(), r.data(), static_cast<int>(l.size()));

        double in = 0.0, out = 0.0;
        for (size_t i = static_cast<size_t>(settle); i < l.size(); ++i)
        {
            in += input[i] * input[i];
            out += l[i] * l[i];
        }
        return 10.0 * std::log10(out / in);
    }
}

TEST(BalanceCorrection, TheDrawnCurveIsWhatTheTonbalanceBellsDoToASine)
{
    struct Case { const char* name; double fs; int band; float gain; std::vector<double> probes; };
    const Case cases[] = {
        { "flat", 48000.0, 5, 0.0f, { 20.0, 1000.0, 19000.0 } },
        { "1 kHz octave +6 dB", 48000.0, 5, 6.0f, { 300.0, 700.0, 1000.0, 1500.0, 4000.0 } },
        { "16 kHz octave -4 dB at 32 kHz", 32000.0, 9, -4.0f, { 5000.0, 10000.0, 14400.0 } },
    };
    for (const auto& c : cases)
    {
        float gains[ms::kOctaveBands] {};
        gains[c.band] = c.gain;
        const auto bells = ui::balanceBells(gains, c.fs);
        for (double f : c.probes)
            EXPECT_NEAR(ui::bellsLevelDb(bells, f, c.fs), heardDb(gains, f, c.fs), 0.05) << c.name << " at " << f << " Hz";
    }

    float one[ms::kOctaveBands] {};
    one[5] = 6.0f;
    // A fixed anchor beside the comparison: at its centre the bell reaches its full 6 dB.
    EXPECT_NEAR(ui::bellsLevelDb(ui::balanceBells(one, 48000.0), 1000.0, 48000.0), 6.0, 0.01);
}

TEST(BalanceCorrection, At32kHzTheTopBellSitsAt14k4AndTheCurveStopsJustBelowNyquist)
{
    float gains[ms::kOctaveBands] {};
    gains[9] = 6.0f;
    const auto bells = ui::balanceBells(gains, 32000.0);
    // The 16 kHz octave would sit on Nyquist at this rate. Its bell peaks at 14400 Hz instead,
    // 0.45 of the rate, and 13000 Hz is already down its slope.
    EXPECT_NEAR(ui::bellsLevelDb(bells, 14400.0, 32000.0), 6.0, 0.01);
    EXPECT_LT(ui::bellsLevelDb(bells, 13000.0, 32000.0), 5.9);
    // Beyond 0.4999 of the rate, here 15996.8 Hz, the curve holds its last value, as the plot goes
    // on to 20 kHz.
    EXPECT_DOUBLE_EQ(ui::bellsLevelDb(bells, 19000.0, 32000.0), ui::bellsLevelDb(bells, 0.4999 * 32000.0, 32000.0));
    EXPECT_DOUBLE_EQ(ui::drawingRate(0.0), 48000.0);
}

//==============================================================================
class BalancePanelTest : public glimtest::PanelTest<BalancePanel>
{
protected:
    juce::Rectangle<float> plot() const { return ui::correctionPlotArea(panel->displayArea); }
    int xFor(double hz) const { return juce::roundToInt(ui::FreqMap { plot(), 20.0, 20000.0 }.xForHz(hz)); }
    int yFor(float db) const { return juce::roundToInt(ui::yForDb(plot(), db)); }
};

TEST_F(BalancePanelTest, TheTargetBoxOffersAllNineTonalTargets)
{
    auto& combo = panel->targetChoice.combo;
    const auto choices = param("bal_target").getAllValueStrings();
    ASSERT_EQ(combo.getNumItems(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(combo.getItemText(i), choices[i]);
    EXPECT_EQ(combo.getItemText(8), "Eigene Zielkurve");

    // The item index becomes the parameter value, which is why the order of the texts matters.
    // Synchronous sending lets the parameter change before the next line reads it.
    combo.setSelectedItemIndex(8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("bal_target"), 8.0f);
}

TEST_F(BalancePanelTest, TheCurvesButtonCallsItsHookOnlyOnceOneIsSet)
{
    // No hook is set yet: this click has to pass without effect.
    panel->curvesButton.onClick();
    int opened = 0;
    panel->onOpenCurves = [&opened] { ++opened; };
    panel->curvesButton.onClick();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(panel->curvesButton.getButtonText(), juce::String::fromUTF8("Eigene Zielkurven …"));
}

TEST_F(BalancePanelTest, OnItDrawsBarsAndTheCorrectionOffOnlyTheTargetAndTheHint)
{
    processor->balanceLevelsDb[5].store(20.0f);     // 1 kHz bar up to the top edge
    processor->balanceGainsDb[2].store(6.0f);       // 125 Hz bell
    processor->params->toneTarget[8].store(-40.0f);   // 8 kHz target along the bottom edge

    const int barX = xFor(1000.0);
    const juce::Point<int> nearTop { barX, juce::roundToInt(plot().getY()) + 4 };
    const juce::Point<int> curvePeak { xFor(125.0), yFor(6.0f) };
    const juce::Point<int> targetAtBottom { xFor(8000.0), juce::roundToInt(plot().getBottom()) - 1 };

    switchModule(2, true);
    auto on = paint();
    switchModule(2, false);
    auto off = paint();

    EXPECT_GT(on.getPixelAt(nearTop.x, nearTop.y).getBlue(), off.getPixelAt(nearTop.x, nearTop.y).getBlue() + 40) << "the bar";
    EXPECT_GT(warmthNear(on, curvePeak), 100) << "the correction curve at +6 dB";
    EXPECT_LT(warmthNear(off, curvePeak), 40);
    for (const auto* image : { &on, &off })
        EXPECT_GT(warmthNear(*image, targetAtBottom), 100) << "the dashed target line runs along the edge in both states";

    const auto centre = plot().getCentre().toInt();
    const juce::Rectangle<int> hint { centre.x - 150, centre.y - 10, 300, 20 };
    EXPECT_GT(glimtest::lightPixels(off, hint), 40);
    EXPECT_EQ(glimtest::lightPixels(on, hint), 0);
}

TEST_F(BalancePanelTest, TheTargetLineShowsTheChosenTargetWhileTheModuleIsOffAndHasNeverRun)
{
    // No audio ever: what the module publishes is all zero, the chosen target is not.
    switchModule(2, false);
    struct Case { int target; float tilt; };
    for (const auto& c : { Case { 1, 0.0f }, Case { 4, 0.0f }, Case { 4, 2.0f } })
    {
        hostSets("bal_target", static_cast<float>(c.target));
        hostSets("bal_tilt", c.tilt);
        processor->timerCallback();   // the control timer keeps the chosen target's octaves
        float expected[ms::kOctaveBands];
        ms::balanceTargetShape(ms::kTargets[c.target], c.tilt, expected);
        ASSERT_GT(std::abs(expected[0]), 3.0f) << "the case shows a shape, not the flat line";

        const auto image = paint();
        glimtest::keepPicture(image, "tonbalance-aus-ziel-" + juce::String(c.target) + "-neigung-" + juce::String(c.tilt, 0));
        for (int band : { 0, 9 })
            EXPECT_GT(warmthNear(image, { xFor(ms::kOctaveCentres[band]), yFor(expected[band]) }), 100)
                << "target " << c.target << " tilt " << c.tilt << ", octave " << band;
        EXPECT_LT(warmthNear(image, { xFor(ms::kOctaveCentres[0]), yFor(0.0f) }), 40) << "not on the 0 dB line";
    }
}
