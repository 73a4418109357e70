/*
 * Checks the parameter-bound widgets Segmented, Knob and Choice against a real
 * GlimmerhainProcessor in both directions: a change at the widget must reach the parameter, and a
 * change through hostSets() must show at the widget. The fixture builds a new processor for each
 * test, so no test inherits values from another. Widget changes are sent synchronously, which lets
 * the next line read the parameter without running the message loop; the test with a second thread
 * has to run it. The remaining tests pin pixel layouts, including sizes too small for the content.
 */
#include "UiTestSupport.h"

#include "ui/Widgets.h"

#include <thread>

using glimtest::UiProcessorTest;

namespace
{
    // Returns the index of the lit button, or -1 when none is lit. A second lit button fails the
    // running test but does not stop the scan, so the last one found is returned.
    int litSegment(const ui::Segmented& row)
    {
        int lit = -1;
        for (size_t i = 0; i < row.buttons.size(); ++i)
            if (row.buttons[i]->getToggleState())
            {
                EXPECT_EQ(lit, -1) << "two segments lit";
                lit = static_cast<int>(i);
            }
        return lit;
    }
}

TEST_F(UiProcessorTest, SegmentsShowTheChoicesAndLightOnlyWhatTheParameterHolds)
{
    ui::Segmented row(param("analyzer"), {});
    ASSERT_EQ(row.buttons.size(), 4u);
    EXPECT_EQ(row.buttons[0]->getButtonText(), "Aus");
    EXPECT_EQ(row.buttons[3]->getButtonText(), "Beide");
    EXPECT_EQ(litSegment(row), 3);

    // Calling onClick directly skips the button's own click handling, so the lit segment can
    // change only through the widget's code.
    row.buttons[2]->onClick();
    EXPECT_EQ(value("analyzer"), 2.0f);
    EXPECT_EQ(litSegment(row), 2);
    EXPECT_FALSE(row.buttons[2]->getClickingTogglesState()) << "a button never lights by itself";
}

TEST_F(UiProcessorTest, SegmentsFollowHostAutomationFromAnyThread)
{
    ui::Segmented row(param("analyzer"), {});

    hostSets("analyzer", 1.0f);
    EXPECT_EQ(litSegment(row), 1);

    std::thread host([this] { hostSets("analyzer", 0.0f); });
    // The join guarantees that the host's change is already posted when deliverPendingMessages()
    // queues its marker behind it; without it the check could run too early.
    host.join();
    glimtest::deliverPendingMessages();
    EXPECT_EQ(litSegment(row), 0);
}

TEST_F(UiProcessorTest, IntegerSegmentsCountFromTheLowEndOfTheRange)
{
    ui::Segmented row(param("dyn_bands"), { "1", "2", "3", "4" });
    EXPECT_EQ(litSegment(row), 2) << "three bands by default";

    // Index 0 stands for the low end of the range: button 0 writes 1, and the default of 3 lights
    // index 2.
    row.buttons[0]->onClick();
    EXPECT_EQ(value("dyn_bands"), 1.0f);
    EXPECT_EQ(litSegment(row), 0);
}

TEST_F(UiProcessorTest, SegmentsBeyondTheChoicesWriteTheLastChoice)
{
    ui::Segmented row(param("analyzer"), { "a", "b", "c", "d", "e", "f" });
    ASSERT_EQ(row.buttons.size(), 6u);
    // Index 5 has no choice behind it, so 3 is written and button 3 lights, not the one clicked.
    row.buttons[5]->onClick();
    EXPECT_EQ(value("analyzer"), 3.0f);
    EXPECT_EQ(litSegment(row), 3);
}

TEST_F(UiProcessorTest, SegmentWidthsAddUpToTheRowExactly)
{
    ui::Segmented row(param("bal_speed"), {});
    row.setSize(100, 24);
    // 100 / 3 is 33 with 1 px over, which the last segment takes: 33 + 33 + 34 = 100.
    ASSERT_EQ(row.buttons.size(), 3u);
    EXPECT_EQ(row.buttons[0]->getBounds(), juce::Rectangle<int>(0, 0, 33, 24));
    EXPECT_EQ(row.buttons[1]->getBounds(), juce::Rectangle<int>(33, 0, 33, 24));
    EXPECT_EQ(row.buttons[2]->getBounds(), juce::Rectangle<int>(66, 0, 34, 24));
}

TEST_F(UiProcessorTest, KnobMovesItsParameterAndFollowsTheHost)
{
    ui::Knob knob("Eingang", "Pegel vor der Kette");
    knob.attach(processor->apvts, "in_gain");

    knob.slider.setValue(6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("in_gain"), 6.0f);

    hostSets("in_gain", -3.0f);
    EXPECT_DOUBLE_EQ(knob.slider.getValue(), -3.0);
    EXPECT_EQ(knob.slider.getTextFromValue(-3.0), "-3.0 dB") << "value texts come from the parameter";
    EXPECT_EQ(knob.slider.getTooltip(), "Pegel vor der Kette");
}

TEST_F(UiProcessorTest, ReattachingAKnobLeavesTheFirstParameterAlone)
{
    ui::Knob knob("Gain", {});
    knob.attach(processor->apvts, "in_gain");
    knob.attach(processor->apvts, "out_gain");

    knob.slider.setValue(5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("out_gain"), 5.0f);
    EXPECT_FLOAT_EQ(value("in_gain"), 0.0f);

    hostSets("in_gain", 2.0f);
    EXPECT_DOUBLE_EQ(knob.slider.getValue(), 5.0);
}

TEST_F(UiProcessorTest, KnobsGiveTheirNameAtMostSixteenPixels)
{
    ui::Knob knob("Eingang", {});
    knob.setSize(94, 94);
    EXPECT_EQ(knob.label.getBounds(), juce::Rectangle<int>(0, 0, 94, 16));
    EXPECT_EQ(knob.slider.getBounds(), juce::Rectangle<int>(0, 16, 94, 78));

    knob.setSize(94, 12);
    EXPECT_EQ(knob.label.getHeight(), 12);
    EXPECT_EQ(knob.slider.getHeight(), 0);
}

TEST_F(UiProcessorTest, ChoiceFillsItsBoxFromTheParameterAndStaysInStep)
{
    ui::Choice choice("Dither", {});
    choice.attach(processor->apvts, "dither");
    ASSERT_EQ(choice.combo.getNumItems(), 4);
    EXPECT_EQ(choice.combo.getItemText(3), "16 Bit geformt");

    choice.combo.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(value("dither"), 2.0f);

    hostSets("dither", 1.0f);
    EXPECT_EQ(choice.combo.getSelectedItemIndex(), 1);

    choice.attach(processor->apvts, "dither");
    EXPECT_EQ(choice.combo.getNumItems(), 4) << "a second attach adds nothing";
}

TEST_F(UiProcessorTest, ChoiceNarrowerThanItsLabelIsAllLabel)
{
    ui::Choice choice("Dither", {});
    // The label claims up to 70 px before the box gets anything: 50 leaves 0, 200 leaves 130.
    choice.setSize(50, 24);
    EXPECT_EQ(choice.label.getBounds(), juce::Rectangle<int>(0, 0, 50, 24));
    EXPECT_EQ(choice.combo.getWidth(), 0);

    choice.setSize(200, 24);
    EXPECT_EQ(choice.combo.getBounds(), juce::Rectangle<int>(70, 0, 130, 24));
}
