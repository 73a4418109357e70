/*
 * Checks the strip of nine module cards, first its geometry as pure functions, then the ChainStrip
 * component driven by presses, drags and releases. The geometry turns points into slots, and the
 * strip turns slots into one of three outcomes: selecting a module, toggling its switch or writing
 * a new order to the processor. Slots are places and modules are the numbers stored in those
 * places, so the two agree only while the order is the identity. A gesture runs pressAt, dragTo,
 * releaseAt, and its outcome depends on where it began and whether it moved more than six pixels.
 */
#include "UiTestSupport.h"

#include "ui/ChainStrip.h"

using glimtest::UiProcessorTest;
using ui::chain::Geometry;

namespace
{
    using Order = std::array<int, 9>;
    constexpr Order identity { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

    const Geometry editorStrip { 1068.0f, 50.0f };

    // The point lies 0.6 of the way across the card, 68 px on the editor's 113.3 px cards. It has
    // to miss the card's dot, because a click there toggles the module instead of selecting it.
    juce::Point<float> cardMiddle(const Geometry& g, int slot)
    {
        return { g.cardX(slot) + g.cardWidth() * 0.6f, g.height * 0.5f };
    }
}

TEST(ChainStripGeometry, NineCardsWithSixPixelGapsFillTheWidth)
{
    // Nine cards and eight gaps: (858 - 8 * 6) / 9 = 90, so the cards start 96 px apart.
    const Geometry g { 858.0f, 50.0f };
    EXPECT_FLOAT_EQ(g.cardWidth(), 90.0f);
    for (int slot = 0; slot < 9; ++slot)
        EXPECT_FLOAT_EQ(g.cardX(slot), 96.0f * slot);

    EXPECT_FLOAT_EQ(editorStrip.cardX(8) + editorStrip.cardWidth(), 1068.0f);
}

TEST(ChainStripGeometry, PressesFindTheCardWhoseBoxReachesIntoTheGaps)
{
    const float p = editorStrip.pitch();
    struct Case { juce::Point<float> pos; int slot; };
    // The pitch is 119.33 px. A card's box begins 3 px before the card, so each half of a gap goes
    // to its neighbour: p - 3.1 is still slot 0 and p - 3.0 is slot 1. Height counts as well: at 4
    // * p the rows -1 and 50 give slot 8, not 4.
    const Case cases[] = {
        { { 0.0f, 25.0f }, 0 },            { { -2.0f, 25.0f }, 0 },       { { -40.0f, 25.0f }, 0 },
        { { p - 3.1f, 25.0f }, 0 },        { { p - 3.0f, 25.0f }, 1 },    { { 4 * p + 50.0f, 0.0f }, 4 },
        { { 8 * p + 20.0f, 49.9f }, 8 },   { { 2000.0f, 25.0f }, 8 },     { { 4 * p, -1.0f }, 8 },
        { { 4 * p, 50.0f }, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::chain::slotAt(editorStrip, c.pos), c.slot) << c.pos.toString();
}

TEST(ChainStripGeometry, ADragThatDriftsOffTheStripStillTargetsTheCardBesideIt)
{
    const float p = editorStrip.pitch();
    struct Case { juce::Point<float> pos; int slot; };
    // Here height is ignored, unlike in slotAt: 30 px above the strip and 40 px below it still
    // give slot 4. Beyond either end the outermost slot is taken.
    const Case cases[] = {
        { { 4 * p + 50.0f, -30.0f }, 4 }, { { 4 * p + 50.0f, 90.0f }, 4 }, { { 2 * p, 25.0f }, 2 },
        { { -60.0f, 80.0f }, 0 },         { { 1500.0f, -20.0f }, 8 },      { { 1500.0f, 25.0f }, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::chain::dropSlotAt(editorStrip, c.pos), c.slot) << c.pos.toString();
}

TEST(ChainStripGeometry, MovingMoreThanSixPixelsMakesADrag)
{
    const juce::Point<float> press { 100.0f, 25.0f };
    EXPECT_FALSE(ui::chain::isDrag(press, { 106.0f, 25.0f }));
    EXPECT_TRUE(ui::chain::isDrag(press, { 106.1f, 25.0f }));
    // The straight-line distance counts: 4 px both ways is 5.66 px, 4.3 px both ways is 6.08 px.
    EXPECT_FALSE(ui::chain::isDrag(press, { 104.0f, 29.0f }));
    EXPECT_TRUE(ui::chain::isDrag(press, { 104.3f, 29.3f }));
}

TEST(ChainStripGeometry, AMovedModuleLandsInTheTargetSlotAndTheOthersCloseUp)
{
    struct Case { int from, to; Order result; };
    // The target is the slot the module holds afterwards. Moving 2 to 5 shifts modules 3, 4 and 5
    // one place left, moving 5 to 2 shifts 2, 3 and 4 one place right.
    const Case cases[] = {
        { 2, 5, { 0, 1, 3, 4, 5, 2, 6, 7, 8 } },
        { 5, 2, { 0, 1, 5, 2, 3, 4, 6, 7, 8 } },
        { 0, 8, { 1, 2, 3, 4, 5, 6, 7, 8, 0 } },
        { 8, 0, { 8, 0, 1, 2, 3, 4, 5, 6, 7 } },
        { 4, 4, identity },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::chain::moveModule(identity, c.from, c.to), c.result) << c.from << " to " << c.to;
}

TEST(ChainStripGeometry, TheDropMarkerStandsInTheLandingGapAndInsideTheStrip)
{
    const auto& g = editorStrip;
    // The arguments are the drop slot, then the slot the card came from. A card moving right lands
    // behind the target card, one moving left lands before it. At the ends the gap's middle would
    // be -3 or 1071, so the marker is held 1.5 px inside.
    EXPECT_FLOAT_EQ(ui::chain::dropMarkerX(g, 5, 2), g.cardX(5) + g.cardWidth() + 3.0f);
    EXPECT_FLOAT_EQ(ui::chain::dropMarkerX(g, 2, 5), g.cardX(2) - 3.0f);
    EXPECT_FLOAT_EQ(ui::chain::dropMarkerX(g, 0, 3), 1.5f);
    EXPECT_FLOAT_EQ(ui::chain::dropMarkerX(g, 8, 2), g.width - 1.5f);
}

//==============================================================================
class ChainStripTest : public UiProcessorTest
{
protected:
    // The size must equal editorStrip, because the tests compute their points from that geometry.
    ChainStripTest() { strip.setSize(1068, 50); strip.onSelect = [this](int m) { selections.push_back(m); }; }

    Order currentOrder() const
    {
        Order o {};
        for (size_t i = 0; i < 9; ++i)
            o[i] = processor->order[i].load();
        return o;
    }

    void click(juce::Point<float> pos) { strip.pressAt(pos); strip.releaseAt(pos); }

    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        strip.pressAt(from);
        // The first step of 10 px crosses the drag threshold before the pointer goes to its
        // target.
        strip.dragTo(from + juce::Point<float>(10.0f, 0.0f));
        strip.dragTo(to);
        strip.releaseAt(to);
    }

    const Geometry& g = editorStrip;
    ui::ChainStrip strip { *processor };
    std::vector<int> selections;
};

TEST_F(ChainStripTest, ClickingACardOpensItsModuleNotItsSlot)
{
    // With the order reversed, slot 1 holds module 7, so slot and module cannot be confused.
    processor->setOrder({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });
    click(cardMiddle(g, 1));
    EXPECT_EQ(selections, std::vector<int>({ 7 }));
    EXPECT_EQ(strip.selected, 7);
    EXPECT_EQ(currentOrder(), (Order { 8, 7, 6, 5, 4, 3, 2, 1, 0 }));
}

TEST_F(ChainStripTest, ClickingADotSwitchesTheModuleAndKeepsThePanel)
{
    ASSERT_EQ(value("match_on"), 0.0f);
    click(g.dotCentre(1));
    EXPECT_EQ(value("match_on"), 1.0f);
    click(g.dotCentre(0));
    EXPECT_EQ(value("eq_on"), 0.0f);
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(strip.selected, 0);
}

TEST_F(ChainStripTest, ASmallWobbleIsStillAClick)
{
    strip.pressAt(cardMiddle(g, 3));
    strip.dragTo(cardMiddle(g, 3) + juce::Point<float>(6.0f, 0.0f));
    strip.releaseAt(cardMiddle(g, 3) + juce::Point<float>(6.0f, 0.0f));
    EXPECT_EQ(selections, std::vector<int>({ 3 }));
    EXPECT_EQ(currentOrder(), identity);
}

TEST_F(ChainStripTest, DraggingACardReordersTheChainWithoutSelecting)
{
    drag(cardMiddle(g, 2), cardMiddle(g, 5));
    EXPECT_EQ(currentOrder(), (Order { 0, 1, 3, 4, 5, 2, 6, 7, 8 }));
    EXPECT_EQ(processor->apvts.state.getProperty("order").toString(), "0 1 3 4 5 2 6 7 8");
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(strip.pressSlot, -1);
    EXPECT_FALSE(strip.dragging);
}

TEST_F(ChainStripTest, ADotPressThatTurnsIntoADragReordersAndLeavesTheSwitch)
{
    drag(g.dotCentre(0), cardMiddle(g, 3));
    EXPECT_EQ(currentOrder(), (Order { 1, 2, 3, 0, 4, 5, 6, 7, 8 }));
    EXPECT_EQ(value("eq_on"), 1.0f);
}

TEST_F(ChainStripTest, DroppingACardOnItsOwnSlotChangesNothing)
{
    // The release is at y = 55, below the 50 px strip, and still counts as slot 4. It is a drag,
    // so it does not select either.
    drag(cardMiddle(g, 4), cardMiddle(g, 4) + juce::Point<float>(0.0f, 30.0f));
    EXPECT_EQ(currentOrder(), identity);
    EXPECT_TRUE(selections.empty());
}

TEST_F(ChainStripTest, WhileDraggingThePressedCardSinksAndTheMarkerShowsAtTheEnd)
{
    strip.pressAt(cardMiddle(g, 2));
    strip.dragTo(juce::Point<float>(1060.0f, 25.0f));
    ASSERT_TRUE(strip.dragging);
    ASSERT_EQ(strip.dropSlot, 8);

    const auto image = glimtest::render(strip);
    const int middleOfPressed = juce::roundToInt(g.cardX(2) + g.cardWidth() * 0.5f);
    const int middleOfOther = juce::roundToInt(g.cardX(4) + g.cardWidth() * 0.5f);
    EXPECT_EQ(image.getPixelAt(middleOfPressed, 1).getAlpha(), 0) << "the pressed card is drawn 3 px lower";
    EXPECT_GT(image.getPixelAt(middleOfOther, 1).getAlpha(), 200);

    // The marker's centre is at 1068 - 1.5 = 1066.5, the middle of pixel column 1066.
    const auto marker = image.getPixelAt(1066, 25);
    EXPECT_EQ(marker, juce::Colour(0xffffcf3f)) << "the marker for the last place stands inside the strip";

    strip.releaseAt(juce::Point<float>(1060.0f, 25.0f));
    EXPECT_EQ(currentOrder(), (Order { 0, 1, 3, 4, 5, 6, 7, 8, 2 }));
}
