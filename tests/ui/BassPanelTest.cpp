#include "PanelTestSupport.h"

#include "processor/dsp/BassRange.h"
#include "tests/modules/ToneAnalysisFixture.h"
#include "processor/ChainState.h"
#include "ui/BassPanel.h"
#include "ui/VarnelLookAndFeel.h"

using glimtest::mouseAt;
using glimtest::warmth;

TEST(BassEdges, APressGrabsTheEdgeWithinEightPixelsAndTheLowerOneWhenBothAre)
{
    struct Case { float x, xLo, xHi; int edge; };
    // The limit is exclusive: 92.1 is 7.9 px from the edge at 100 and grabs it, while 108 is
    // exactly 8 px away and grabs nothing. At 104 both edges are in reach, and the lower one wins
    // although the upper one is nearer (2 px against 4).
    const Case cases[] = {
        { 100.0f, 100.0f, 300.0f, 0 },  { 92.1f, 100.0f, 300.0f, 0 },   { 108.0f, 100.0f, 300.0f, -1 },
        { 306.0f, 100.0f, 300.0f, 1 },  { 200.0f, 100.0f, 300.0f, -1 }, { 104.0f, 100.0f, 106.0f, 0 },
        { 111.0f, 100.0f, 106.0f, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::bass::edgeAt(c.x, c.xLo, c.xHi), c.edge) << c.x << " between " << c.xLo << " and " << c.xHi;
}

TEST(BassActivity, ALargerGainTakesOverASmallerOneDecaysAndOffShowsNothing)
{
    struct Case { float shown, fresh; bool on; float next; };
    // A shown value shrinks to 85 % per step and keeps its sign: 4.0 becomes 3.4 and beats a fresh
    // 3.0, -5.0 becomes -4.25. Size is judged without the sign, so a fresh -5.0 replaces 4.0.
    const Case cases[] = {
        { 4.0f, -5.0f, true, -5.0f }, { 4.0f, 3.0f, true, 3.4f }, { -5.0f, 0.0f, true, -4.25f },
        { 0.0f, 2.0f, true, 2.0f },   { 4.0f, 6.0f, false, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ui::bass::nextActivity(c.shown, c.fresh, c.on), c.next) << c.shown << " then " << c.fresh;

    struct Text { float db; const char* text; };
    // The sign follows the rounded value: -0.04 shows no minus and 0.04 no plus, while 0.06 rounds
    // up to +0.1.
    const Text texts[] = { { 4.0f, "+4.0 dB" }, { -5.0f, "-5.0 dB" }, { 0.0f, "0.0 dB" }, { -0.04f, "0.0 dB" },
                           { 0.04f, "0.0 dB" }, { 0.06f, "+0.1 dB" } };
    for (const auto& t : texts)
        EXPECT_EQ(ui::bass::activityText(t.db), t.text) << t.db;
}

TEST(BassRange, TheRangeIsTheOneTheProcessorSplitsAtEvenForCrossedEdges)
{
    tonetest::Rig rig(48000.0);
    rig.set("bass_on", 1.0f);
    struct Case { float lo, hi; };
    for (const auto& c : { Case { 30.0f, 120.0f }, Case { 200.0f, 50.0f }, Case { 150.0f, 100.0f }, Case { 20.0f, 500.0f } })
    {
        rig.set("bass_lo", c.lo);
        rig.set("bass_hi", c.hi);
        rig.runSilence(0.01);
        const auto range = ms::bassRange(c.lo, c.hi);
        EXPECT_FLOAT_EQ(rig.processor->chain->bassSplitter.targetFreqs[0], range.lo) << c.lo << " / " << c.hi;
        EXPECT_FLOAT_EQ(rig.processor->chain->bassSplitter.targetFreqs[1], range.hi) << c.lo << " / " << c.hi;
        EXPECT_LT(range.lo, range.hi);
    }
}

//==============================================================================
class BassPanelTest : public glimtest::PanelTest<BassPanel>
{
protected:
    float xFor(double hz) const { return panel->plotMap().xForHz(hz); }
    float midY() const { return panel->plotMap().area.getCentreY(); }
};

TEST_F(BassPanelTest, DraggingTheLowerEdgeMovesBassLoWithinItsRangeAsOneGesture)
{
    glimtest::HostView host(param("bass_lo"));
    const auto [xLo, xHi] = panel->edgeXs();
    EXPECT_FLOAT_EQ(xLo, xFor(30.0));

    // A press 5 px beside the edge grabs it, and the drag then puts the edge at the pointer itself
    // without keeping those 5 px.
    panel->mouseDown(mouseAt(*panel, { xLo + 5.0f, 100.0f }));
    EXPECT_EQ(panel->dragging, 0);
    panel->mouseDrag(mouseAt(*panel, { xFor(80.0), 100.0f }));
    EXPECT_NEAR(value("bass_lo"), 80.0f, 0.5f);
    panel->mouseDrag(mouseAt(*panel, { xFor(300.0), 100.0f }));
    EXPECT_FLOAT_EQ(value("bass_lo"), 200.0f) << "the parameter's maximum";
    panel->mouseUp(mouseAt(*panel, { xFor(300.0), 100.0f }));

    EXPECT_EQ(panel->dragging, -1);
    EXPECT_EQ(host.gestures, 1);
    // bass_lo now stands above bass_hi: a drag writes one parameter and lets the two cross instead
    // of pushing the other along.
    EXPECT_FLOAT_EQ(value("bass_hi"), 120.0f);
}

TEST_F(BassPanelTest, PressesAwayFromTheEdgesOrBelowThePlotChangeNothing)
{
    glimtest::HostView lo(param("bass_lo"));
    glimtest::HostView hi(param("bass_hi"));
    const auto [xLo, xHi] = panel->edgeXs();
    for (const juce::Point<float> at : { juce::Point<float>((xLo + xHi) * 0.5f, 100.0f), juce::Point<float>(xLo, 400.0f),
                                         juce::Point<float>(700.0f, 200.0f) })
    {
        panel->mouseDown(mouseAt(*panel, at));
        panel->mouseDrag(mouseAt(*panel, at + juce::Point<float>(40.0f, 0.0f)));
        panel->mouseUp(mouseAt(*panel, at));
        EXPECT_EQ(panel->dragging, -1);
    }
    EXPECT_EQ(lo.gestures + hi.gestures, 0);
    EXPECT_EQ(lo.changes + hi.changes, 0);
}

TEST_F(BassPanelTest, CrossedEdgesStillShadeTheRangeThatIsHeard)
{
    hostSets("bass_lo", 200.0f);
    hostSets("bass_hi", 50.0f);
    const auto range = ms::bassRange(200.0f, 50.0f);   // 40 to 250 Hz
    // The edges are drawn at the ordered range and not at the stored values, so xLo belongs to
    // range.lo although bass_lo holds 200.
    const auto [xLo, xHi] = panel->edgeXs();
    EXPECT_FLOAT_EQ(xLo, xFor(range.lo));
    EXPECT_FLOAT_EQ(xHi, xFor(range.hi));

    const auto image = paint();
    const int y = juce::roundToInt(panel->plotMap().area.getY() + 40.0f);
    // Both pixels lie in one row, so shading that varies only with height cannot cause the
    // difference.
    EXPECT_GT(warmth(image.getPixelAt(juce::roundToInt(xFor(100.0)), y)), warmth(image.getPixelAt(juce::roundToInt(xFor(500.0)), y)) + 10)
        << "shaded inside the range, not beyond it";

    // A press on the drawn lower edge grabs it.
    panel->mouseDown(mouseAt(*panel, { xLo, 100.0f }));
    EXPECT_EQ(panel->dragging, 0);
    panel->mouseUp(mouseAt(*panel, { xLo, 100.0f }));
}

TEST_F(BassPanelTest, TheActivityBarRisesForABoostAndVanishesWhenTheModuleIsOff)
{
    switchModule(4, true);
    // The geometric mean of the default edges is 60 Hz, well inside the range where the bar is
    // drawn.
    const int mid = juce::roundToInt(xFor(std::sqrt(30.0 * 120.0)));
    const auto& area = panel->plotMap().area;
    const int aboveMiddle = juce::roundToInt(midY() - area.getHeight() * 0.2f);
    const int belowMiddle = juce::roundToInt(midY() + area.getHeight() * 0.2f);

    processor->bassActivity.store(9.0f);
    panel->refresh();
    EXPECT_FLOAT_EQ(panel->activity, 9.0f);
    EXPECT_FLOAT_EQ(processor->bassActivity.load(), 0.0f) << "each value is taken once";
    auto image = paint();
    const auto boosted = image.getPixelAt(mid, aboveMiddle);
    EXPECT_GT(boosted.getRed(), 150);
    EXPECT_LT(image.getPixelAt(mid, belowMiddle).getRed(), 120);

    // Switching off must clear the bar at once; an ordinary decay step would leave 7.65 of the 9
    // dB.
    switchModule(4, false);
    panel->refresh();
    EXPECT_FLOAT_EQ(panel->activity, 0.0f);
    image = paint();
    EXPECT_LT(image.getPixelAt(mid, aboveMiddle).getRed(), 120);
}

TEST_F(BassPanelTest, TheTwoKilohertzLabelStaysWholeInsideTheCardsRoundedCorner)
{
    const auto map = panel->plotMap();
    juce::Justification justification(juce::Justification::centred);
    const auto font = varnel::font(10.5f, varnel::regular);
    const auto box = ui::gridLabelBox(map, 2000.0, font.getStringWidthFloat("2k"), justification);
    // gridLabelBox changes the justification passed to it. Only for right-aligned text does the
    // box's right side mark where the label ends, which the corner checks below rely on.
    ASSERT_EQ(justification.getFlags(), juce::Justification::centredRight);

    juce::Path card;
    card.addRoundedRectangle(panel->displayArea, 12.0f);
    const float glyphBottom = box.getCentreY() + font.getAscent() * 0.5f;
    EXPECT_TRUE(card.contains(box.getRight(), glyphBottom)) << box.toString().toStdString();
    EXPECT_TRUE(card.contains(box.getRight(), box.getCentreY() - font.getAscent() * 0.5f));
}
