#include "UiTestSupport.h"

#include "ui/AnalyzerData.h"
#include "processor/dsp/Splitter.h"
#include "ui/MultibandPanel.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

using glimtest::HostView;
using glimtest::UiProcessorTest;

class MultibandTest : public UiProcessorTest
{
protected:
    // A module's panel at the editor's size: display 856 × 296, plot 854 × 274.
    std::unique_ptr<MultibandPanel> panel(int module)
    {
        auto made = std::make_unique<MultibandPanel>(*processor, analyzer, MultibandSpec::forModule(module));
        made->setSize(856, 574);
        return made;
    }

    // The three values are written one after the other and are not sorted, so a test can ask for
    // crossovers in the wrong order.
    void crossovers(const char* prefix, float a, float b, float c)
    {
        hostSets(juce::String(prefix) + "_x1", a);
        hostSets(juce::String(prefix) + "_x2", b);
        hostSets(juce::String(prefix) + "_x3", c);
    }

    // Shared by every panel a test makes. Those panels are locals of the test body, so they are
    // gone before this is destroyed.
    ui::AnalyzerData analyzer { *processor };
};

TEST_F(MultibandTest, ColumnsComeFromTheCrossoversTheSplitterReallyUses)
{
    // The highest crossover allowed depends on the sample rate: 0.45 · 44100 = 19845 Hz, below the
    // 20000 Hz that the last case asks for.
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    auto dyn = panel(3);
    hostSets("dyn_bands", 4.0f);

    struct Case
    {
        float a, b, c;
    };
    // In turn: a normal order, crossovers out of order, all three equal, and two above the limit.
    const Case cases[] { { 120.0f, 1000.0f, 6000.0f }, { 6000.0f, 120.0f, 1000.0f }, { 100.0f, 100.0f, 100.0f }, { 500.0f, 20000.0f, 20000.0f } };
    for (const auto& c : cases)
    {
        crossovers("dyn", c.a, c.b, c.c);
        ms::Splitter splitter;
        splitter.prepare(44100.0);
        // Read back from the parameters, since a skewed range can change a float slightly and the
        // display sees the changed value.
        const float requested[3] { value("dyn_x1"), value("dyn_x2"), value("dyn_x3") };
        splitter.set(4, requested);

        const auto edges = dyn->display.columnEdges();
        ASSERT_EQ(edges.size(), 5u);
        for (size_t i = 0; i + 1 < edges.size(); ++i)
            EXPECT_GE(edges[i + 1], edges[i]) << "no column of negative width: " << c.a << "/" << c.b << "/" << c.c;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(dyn->display.crossover(i), splitter.targetFreqs[i]) << i;
            // Edge 0 is the plot's left side, so crossover i is edge i + 1.
            EXPECT_FLOAT_EQ(edges[static_cast<size_t>(i + 1)],
                            juce::jmin(dyn->display.xForFrequency(splitter.targetFreqs[i]), dyn->display.plotArea().getRight()));
        }
    }
    EXPECT_FLOAT_EQ(dyn->display.crossover(1), 19845.0f) << "at 44.1 kHz the top crossover is 0.45 × the rate";

    // The Exciter splits at twice the rate, so its crossovers may lie higher.
    auto exc = panel(6);
    // At 88200 Hz the same 0.45 rule allows 39690 Hz, so 20000 Hz is kept as it is.
    crossovers("exc", 200.0f, 2000.0f, 20000.0f);
    EXPECT_FLOAT_EQ(exc->display.crossover(2), 20000.0f);
}

TEST_F(MultibandTest, ACrossoverDragKeepsItsDistanceToItsNeighboursAndEndsItsGesture)
{
    auto dyn = panel(3);
    auto& display = dyn->display;
    crossovers("dyn", 120.0f, 1000.0f, 6000.0f);

    struct Case
    {
        int bands, crossover;
        float toX, expected;
    };
    // -500 and 5000 lie far outside the plot, so each result is a limit and not a mouse position.
    // In the second case the neighbour at 6000 Hz caps the drag at about 5217 Hz.
    const Case cases[] {
        { 4, 1, -500.0f, 138.0f },          // 120 · 1.15
        { 4, 1, 5000.0f, 6000.0f / 1.15f },
        { 3, 1, 5000.0f, 20000.0f },        // the last crossover in use goes up to 20 kHz
        { 4, 0, -500.0f, 20.0f },
        { 2, 0, 5000.0f, 20000.0f },
    };
    for (const auto& c : cases)
    {
        // Set again for each case because the previous drag has moved a crossover.
        crossovers("dyn", 120.0f, 1000.0f, 6000.0f);
        hostSets("dyn_bands", static_cast<float>(c.bands));
        const juce::String parameterId = "dyn_x" + juce::String(c.crossover + 1);
        HostView host(param(parameterId));

        // Pressing 3 px beside the line must still catch it. Press, drag and release together have
        // to reach the host as one gesture.
        display.pressAt(display.xForFrequency(display.crossover(c.crossover)) + 3.0f);
        EXPECT_EQ(display.dragging, c.crossover);
        display.dragTo(c.toX);
        display.release();

        EXPECT_NEAR(value(parameterId), c.expected, c.expected * 1e-4f) << c.bands << " bands, crossover " << c.crossover;
        EXPECT_EQ(host.gestures, 1);
        EXPECT_EQ(display.dragging, -1);
    }

    // A drag still open when the panel goes is ended.
    struct Balance : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        // Counts starts minus ends: 1 while a gesture is open, 0 when it was ended once, and -1 if
        // it were ended twice.
        void parameterGestureChanged(int, bool starting) override { open += starting ? 1 : -1; }
        int open = 0;
    } balance;
    param("dyn_x2").addListener(&balance);
    crossovers("dyn", 120.0f, 1000.0f, 6000.0f);
    hostSets("dyn_bands", 4.0f);
    {
        // Nothing releases this drag; the panel's destruction at the end of the block has to end
        // the gesture, or the host would be left with it open.
        auto doomed = panel(3);
        doomed->display.pressAt(doomed->display.xForFrequency(1000.0));
        EXPECT_EQ(balance.open, 1);
    }
    EXPECT_EQ(balance.open, 0);
    // The listener is a local, so it must be removed before the test returns, or the parameter
    // would keep a dangling pointer.
    param("dyn_x2").removeListener(&balance);

    // Neighbours closer than 1.15² leave no room: the lower limit wins.
    crossovers("dyn", 1000.0f, 1100.0f, 1200.0f);
    hostSets("dyn_bands", 4.0f);
    // The limits cross here: 1000 · 1.15 = 1150 from below, but 1200 / 1.15, about 1043, from
    // above.
    EXPECT_NEAR(display.dragValue(1, 10.0f), 1150.0f, 0.1f);
}

TEST_F(MultibandTest, TheLowerOfTwoCloseLinesIsHitAndOneBandHasNone)
{
    auto imp = panel(5);
    auto& display = imp->display;
    hostSets("imp_bands", 4.0f);
    crossovers("imp", 150.0f, 1000.0f, 6000.0f);
    const float x1 = display.xForFrequency(1000.0);
    // A line can be caught from somewhere between 6.5 and 7.5 px away.
    EXPECT_EQ(display.crossoverAt(x1 + 6.5f), 1);
    EXPECT_EQ(display.crossoverAt(x1 - 7.5f), -1);

    // Two crossovers pushed to the top by the splitter's rules end up on one line: the lower
    // one is taken, so it can be dragged back down.
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    crossovers("imp", 150.0f, 20000.0f, 20000.0f);
    const auto edges = display.columnEdges();
    // The next check means something only if both lines are within reach of the same x, so the
    // test stops here if they are not.
    ASSERT_LT(edges[3] - edges[2], 7.0f);
    EXPECT_EQ(display.crossoverAt(edges[3]), 1);
    // Kept from the four-band layout, to press later at a spot where a line used to be.
    const float x0 = edges[1];

    hostSets("imp_bands", 1.0f);
    EXPECT_EQ(display.crossoverAt(x0), -1);
    display.pressAt(x0);
    EXPECT_EQ(display.dragging, -1);
}

TEST(VectorscopeMapping, EachChannelPictureHasItsOwnDirection)
{
    const juce::Point<float> c(65.0f, 65.0f);
    const float r = 0.45f * 130.0f;
    const std::vector<float> fullScale { 1.0f }, silence(4, 0.0f);
    // The scale puts a full-scale sample in one channel at distance r. A dot's offset is k ·
    // (right - left, -(left + right)), so k is r · 0.7071 here.
    const float k = Vectorscope::scaleFor(fullScale, silence, r);

    struct Case
    {
        const char* name;
        float l, r;
        juce::Point<float> direction;
        float distance;
    };
    // The r in the last column is the radius above, not the struct's member. Negative y points up,
    // and equal loudness in both channels reaches √2 times as far as one channel alone.
    const Case cases[] {
        { "left only", 1.0f, 0.0f, { -1.0f, -1.0f }, r },
        { "right only", 0.0f, 1.0f, { 1.0f, -1.0f }, r },
        { "mono", 1.0f, 1.0f, { 0.0f, -1.0f }, 1.4142f * r },
        { "opposite phase", 1.0f, -1.0f, { -1.0f, 0.0f }, 1.4142f * r },
    };
    for (const auto& cs : cases)
    {
        const auto p = Vectorscope::dotPosition(cs.l, cs.r, c, k) - c;
        EXPECT_NEAR(p.getDistanceFromOrigin(), cs.distance, 0.01f) << cs.name;
        const auto unit = cs.direction / cs.direction.getDistanceFromOrigin();
        EXPECT_NEAR(p.x / p.getDistanceFromOrigin(), unit.x, 1e-4f) << cs.name;
        EXPECT_NEAR(p.y / p.getDistanceFromOrigin(), unit.y, 1e-4f) << cs.name;
    }

    // Without a floor under the peak, silence would divide by zero. The floor gives 58.5 / 0.05 ·
    // 0.7071, about 827.
    EXPECT_FLOAT_EQ(Vectorscope::scaleFor(silence, silence, r), r / 0.05f * 0.7071f) << "silence scales from the 0.05 floor";
    EXPECT_EQ(Vectorscope::dotPosition(0.0f, 0.0f, c, k), c);
}

TEST(MultibandStrips, MetersKeepTheirPeaksAndFallByFifteenPercent)
{
    struct Case
    {
        const char* prefix;
        float shown, fresh, next;
    };
    // The fresh value is compared with the shown one before that falls. In the first row -5.8 is
    // not deeper than -6, so the result is -6 · 0.85 = -5.1, although -5.8 is deeper than that.
    const Case cases[] {
        { "dyn", -6.0f, -5.8f, -5.1f },   // not deeper: dropped, the shown value falls
        { "dyn", -6.0f, -7.0f, -7.0f },
        { "dyn", 0.0f, 0.0f, 0.0f },
        { "imp", 3.0f, -4.0f, -4.0f },    // the larger magnitude wins whatever its sign
        { "imp", -3.0f, 2.0f, -2.55f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(MultibandPanel::nextBandValue(c.prefix, c.shown, c.fresh), c.next, 1e-5f) << c.prefix << " " << c.shown << " " << c.fresh;

    struct Text
    {
        const char* prefix;
        float value;
        const char* text;
    };
    // -4.2e-40 is a subnormal float, such as repeated falls of 15 % lead to; it must not print as
    // -0.0. Positive values get a plus sign for imp and img, but not for exc.
    const Text texts[] {
        { "dyn", -3.44f, "-3.4 dB" }, { "dyn", -0.04f, "0.0 dB" }, { "imp", -4.2e-40f, "0.0 dB" },
        { "imp", 2.0f, "+2.0 dB" },   { "exc", 39.6f, "40 %" },    { "img", 25.0f, "+25 %" },
        { "img", -100.0f, "-100 %" },
    };
    for (const auto& t : texts)
        EXPECT_EQ(MultibandPanel::bandValueText(t.prefix, t.value), t.text) << t.prefix << " " << t.value;
}

TEST_F(MultibandTest, StripsFollowTheMetersOrTheParametersAndGoQuietWhenTheModuleIsOff)
{
    auto dyn = panel(3);
    auto exc = panel(6);
    hostSets("dyn_on", 1.0f);
    processor->dynGrPeakDb[1].store(-6.0f);
    dyn->refresh();
    EXPECT_FLOAT_EQ(dyn->bandValues[1], -6.0f);
    EXPECT_FLOAT_EQ(processor->dynGrPeakDb[1].load(), 0.0f) << "each peak is taken once";
    // No new peak has arrived, so the shown value falls by 15 %.
    dyn->refresh();
    EXPECT_NEAR(dyn->bandValues[1], -5.1f, 1e-5f);

    // Switching off clears the strip at once: the value neither falls on from -5.1 nor takes the
    // waiting -9.
    hostSets("dyn_on", 0.0f);
    processor->dynGrPeakDb[1].store(-9.0f);
    dyn->refresh();
    EXPECT_FLOAT_EQ(dyn->bandValues[1], 0.0f);

    hostSets("exc_on", 0.0f);
    // This strip shows a parameter rather than a meter; k3 in the parameter name is index 2 in
    // bandValues.
    hostSets("exc_k3_drive", 40.0f);
    exc->refresh();
    EXPECT_FLOAT_EQ(exc->bandValues[2], 40.0f) << "the Exciter shows its drive while off";
}

TEST_F(MultibandTest, BandsOutOfUseAreDimmedAndLockedButKeepTheirValues)
{
    auto dyn = panel(3);
    hostSets("dyn_k3_ratio", 4.0f);
    dyn->refresh();
    // Nothing has set dyn_bands yet, so this relies on a default that includes the third band.
    for (const auto& knob : dyn->bandKnobs[2])
        EXPECT_TRUE(knob->isEnabled());

    hostSets("dyn_bands", 2.0f);
    dyn->refresh();
    for (size_t b = 0; b < 4; ++b)
        for (const auto& knob : dyn->bandKnobs[b])
        {
            EXPECT_EQ(knob->isEnabled(), b < 2) << b;
            // JUCE stores a component's alpha in 8 bits, so 0.35 comes back as about 0.349.
            EXPECT_NEAR(knob->getAlpha(), b < 2 ? 1.0f : 0.35f, 0.005f) << b;
            EXPECT_TRUE(knob->isVisible());
        }
    EXPECT_FLOAT_EQ(value("dyn_k3_ratio"), 4.0f);
    EXPECT_EQ(dyn->bandKnobs[2][1]->slider.getValue(), 4.0);
}

TEST_F(MultibandTest, RangesAndTheHelpTextReadWholeAtTheDesignSize)
{
    auto dyn = panel(3);
    hostSets("dyn_bands", 4.0f);
    // The framework holds the default 1000 Hz of the skewed crossover as 999.99994 Hz, which
    // still reads as the kilohertz it is.
    EXPECT_EQ(dyn->rangeText(2), juce::String::fromUTF8("1.00 kHz – 6.00 kHz"));
    // With one band there is no crossover, and the range covers the whole scale.
    hostSets("dyn_bands", 1.0f);
    EXPECT_EQ(dyn->rangeText(0), juce::String::fromUTF8("20 Hz – 20.0 kHz"));
    hostSets("dyn_bands", 4.0f);
    crossovers("dyn", 2500.0f, 9000.0f, 12500.0f);

    // The widest range a card can name still fits the range line of a card.
    const auto font = varnel::font(11.0f, varnel::regular);
    const float lineWidth = static_cast<float>(dyn->bandAreas[2].getWidth()) - 24.0f;
    for (int band = 0; band < 4; ++band)
        EXPECT_LT(font.getStringWidthFloat(dyn->rangeText(band)), lineWidth) << dyn->rangeText(band);

    // The Dynamik text starts below the Mix knob's value, with a clear gap; Impact's right
    // below the band switch.
    const auto firstTextRow = [](MultibandPanel& p, int from)
    {
        const auto image = glimtest::render(p);
        const auto area = p.globalArea;
        for (int y = from; y < area.getBottom(); ++y)
            for (int x = area.getX() + 12; x < area.getRight() - 8; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.45f)
                    return y;
        return -1;
    };
    const int mixBottom = dyn->globalKnobs[0]->getBottom();
    // The three rows directly under the knob have to be dark.
    EXPECT_GE(firstTextRow(*dyn, mixBottom + 1), mixBottom + 4) << "the help text clears the Mix knob";
    auto imp = panel(5);
    EXPECT_GE(firstTextRow(*imp, imp->bandSwitch->getBottom()), 376);
}

TEST_F(MultibandTest, PaintsShowTheBandsInUseForEveryModule)
{
    for (int module : { 3, 5, 6, 7 })
        for (int bands : { 1, 4 })
        {
            auto p = panel(module);
            hostSets(juce::String(kModuleKeys[module]) + "_bands", static_cast<float>(bands));
            // The band count was changed after the panel was built; refresh() brings the cards
            // into line before the picture is taken.
            p->refresh();
            const auto image = glimtest::render(*p);
            const auto where = juce::String(kModuleKeys[module]) + " with " + juce::String(bands);

            // The top bar of each band's column in the display.
            const auto edges = p->display.columnEdges();
            for (int b = 0; b < bands; ++b)
            {
                // The middle of a column keeps the sample away from the crossover lines at its
                // edges.
                const int x = juce::roundToInt((edges[static_cast<size_t>(b)] + edges[static_cast<size_t>(b + 1)]) * 0.5f);
                EXPECT_EQ(image.getPixelAt(x, 2), ui::bandColour(b)) << where << " band " << b;
            }

            // The accent bar of a card in use; a card out of use is darkened and has none.
            const auto card = p->bandAreas[3];
            const auto accent = image.getPixelAt(card.getCentreX(), card.getY() + 2);
            if (bands == 4)
                EXPECT_EQ(accent, ui::bandColour(3)) << where;
            else
                EXPECT_LT(accent.getBrightness(), 0.35f) << where;

            if (module == 7)
                EXPECT_NE(p->scope, nullptr);
        }
}

TEST(MultibandLabels, CloseCrossoversGetTheirLabelsApartInOrderAndInsideThePlot)
{
    struct Case { const char* what; std::vector<float> lines; };
    const Case cases[] = {
        { "far apart: centred on their lines", { 100.0f, 400.0f, 700.0f } },
        { "two at the 1.15 limit, 17 px apart", { 600.0f, 617.0f } },
        { "three crowded", { 600.0f, 617.0f, 634.0f } },
        { "at the left edge", { 2.0f, 19.0f } },
        { "at the right edge", { 838.0f, 855.0f } },
    };
    const float width = 64.0f, gap = 4.0f, left = 3.0f, right = 853.0f;
    for (const auto& c : cases)
    {
        const auto at = MultibandDisplay::labelPositions(c.lines, width, gap, left, right);
        ASSERT_EQ(at.size(), c.lines.size()) << c.what;
        for (size_t j = 0; j < at.size(); ++j)
        {
            EXPECT_GE(at[j], left - 0.01f) << c.what;
            EXPECT_LE(at[j] + width, right + 0.01f) << c.what;
            if (j > 0)
                EXPECT_GE(at[j] - at[j - 1], width + gap - 0.01f) << c.what << ": labels " << j - 1 << " and " << j << " overlap";
        }
    }
    const auto apart = MultibandDisplay::labelPositions({ 100.0f, 400.0f }, width, gap, left, right);
    EXPECT_FLOAT_EQ(apart[0], 100.0f - 32.0f) << "a label with room stays centred on its line";
    const auto pair = MultibandDisplay::labelPositions({ 600.0f, 617.0f }, width, gap, left, right);
    EXPECT_LT(pair[0], 600.0f - 32.0f);
    EXPECT_GT(pair[1], 617.0f - 32.0f);
    EXPECT_NEAR(pair[0] + pair[1], 600.0f + 617.0f - 64.0f, 0.01f) << "both give way by the same amount";
}

TEST(MultibandStrips, ANarrowBandTakesAShorterFormOfItsValue)
{
    struct Case { const char* prefix; float value; juce::StringArray forms; };
    const Case cases[] = {
        { "dyn", -3.4f, { "-3.4 dB", "-3.4", "-3" } },
        { "dyn", 0.0f, { "0.0 dB", "0.0", "0" } },
        { "imp", 2.6f, { "+2.6 dB", "+2.6", "+3" } },
        { "imp", -12.0f, { "-12.0 dB", "-12.0", "-12" } },
        { "exc", 45.0f, { "45 %", "45" } },
        { "img", -100.0f, { "-100 %", "-100" } },
        { "img", 30.0f, { "+30 %", "+30" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MultibandPanel::bandValueForms(c.prefix, c.value), c.forms) << c.prefix << " " << c.value;
}

TEST_F(MultibandTest, TheNarrowBandOfCrossoversAtTheirLimitShowsItsValueAndNoLabelsLieOnEachOther)
{
    auto dyn = panel(3);
    VarnelLookAndFeel look;
    dyn->setLookAndFeel(&look);
    hostSets("dyn_bands", 3.0f);
    crossovers("dyn", 2610.0f, 3000.0f, 6000.0f);   // crossover 1 dragged to its limit under 3 kHz
    processor->dynGrPeakDb[1].store(-3.4f);
    hostSets("dyn_on", 1.0f);
    dyn->refresh();
    EXPECT_FLOAT_EQ(dyn->bandValues[1], -3.4f);

    const auto watch = glimtest::renderWatchingText(*dyn);
    glimtest::keepPicture(watch.image, "multiband-enge-trennfrequenzen");
    EXPECT_TRUE(watch.squeezed.empty()) << watch.describe().toStdString();

    // The narrow band's value is whole: "-3", white, in its 17 px column.
    const auto edges = dyn->display.columnEdges();
    const int left = juce::roundToInt(edges[1]), right = juce::roundToInt(edges[2]);
    ASSERT_LT(right - left, 20);
    const auto plot = dyn->display.plotArea();
    int white = 0;
    for (int y = juce::roundToInt(plot.getY()) + 26; y < juce::roundToInt(plot.getY()) + 42; ++y)
        for (int x = left + 2; x < right - 2; ++x)   // clear of the two lines
            white += watch.image.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT(white, 10) << "the value is drawn, not an ellipsis";
    dyn->setLookAndFeel(nullptr);
}
