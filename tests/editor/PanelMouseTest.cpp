// The module panels inside the editor: reached from the chain strip, wired to the editor's
// overlays, and worked with the mouse through a real window (under Xvfb without a display).
#include "EditorFixture.h"

#include "ui/BalancePanel.h"
#include "ui/BassPanel.h"
#include "ui/MatchPanel.h"
#include "ui/MaximizerPanel.h"

using glimtest::EditorTest;

namespace glimtest
{
    // Lets a test that opens a real window call this before the window exists.
    void ignoreXErrors();
}

namespace
{
    // The editor in a window of its own, and mouse input as the window system delivers it.
    class WindowedEditorTest : public EditorTest
    {
    protected:
        void SetUp() override
        {
            // Skipping here also keeps the test body from running, but googletest still calls
            // TearDown().
            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
                GTEST_SKIP() << "no display";
            glimtest::ignoreXErrors();

            // addToDesktop() gives the editor its own native peer, and mouse() sends its events
            // through that peer, so without it no input could be delivered.
            openEditor().addToDesktop(0);
            ASSERT_NE(editor->getPeer(), nullptr);
        }

        void TearDown() override
        {
            // The editor is still null when SetUp() skipped, hence the check before the window is
            // taken down.
            if (editor != nullptr && editor->isOnDesktop())
                editor->removeFromDesktop();
        }

        // One mouse event at a point of `target`, in the window's coordinates.
        void mouse(juce::Component& target, juce::Point<float> at, bool buttonDown)
        {
            // The peer expects coordinates of the editor, its top component, so points of a nested
            // panel or button are converted first.
            const auto inWindow = editor->getLocalPoint(&target, at);
            editor->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow,
                                                buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                                juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
        }

        void click(juce::Component& target, juce::Point<float> at)
        {
            // The move without a button puts the pointer over the target first. Press and release
            // then follow at the same point, which makes them a click and not a drag.
            mouse(target, at, false);
            mouse(target, at, true);
            mouse(target, at, false);
        }
    };
}

TEST_F(EditorTest, TheFourModulesShowTheirOwnPanels)
{
    auto& e = openEditor();
    // A pointer cast gives null for a wrong panel type, so a mix-up fails the expectation. The
    // reference casts in the tests below throw instead.
    EXPECT_NE(dynamic_cast<MatchPanel*>(e.modules[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<BalancePanel*>(e.modules[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<BassPanel*>(e.modules[4].get()), nullptr);
    EXPECT_NE(dynamic_cast<MaximizerPanel*>(e.modules[8].get()), nullptr);
}

TEST_F(EditorTest, TheTonbalancesCurvesButtonOpensTheTargetCurveOverlay)
{
    auto& e = openEditor();
    e.selectModule(2);
    // The assistant is opened first, so the test also proves that the button replaces an open
    // overlay and doesn't stack a second one on it.
    e.openOverlay(e.assistantOverlay);
    dynamic_cast<BalancePanel&>(*e.modules[2]).curvesButton.onClick();
    EXPECT_TRUE(e.curveOverlay.isVisible());
    EXPECT_FALSE(e.assistantOverlay.isVisible());
}

TEST_F(WindowedEditorTest, DraggingTheBassfokusLowerEdgeInTheWindowMovesBassLo)
{
    editor->selectModule(4);
    auto& panel = dynamic_cast<BassPanel&>(*editor->modules[4]);
    const auto map = panel.plotMap();
    const float y = map.area.getCentreY();

    // Hovers and presses 3 px to the right of 30 Hz, so the edge has to be caught without hitting
    // it exactly.
    mouse(panel, { map.xForHz(30.0) + 3.0f, y }, false);
    mouse(panel, { map.xForHz(30.0) + 3.0f, y }, true);
    // Two moves with the button held, by way of 45 Hz, make this a continuing drag. The edge has
    // to stay caught between them.
    mouse(panel, { map.xForHz(45.0), y }, true);
    mouse(panel, { map.xForHz(60.0), y }, true);
    mouse(panel, { map.xForHz(60.0), y }, false);

    EXPECT_NEAR(value("bass_lo"), 60.0f, 1.0f);
    // The upper edge must not be pulled along, and -1 after the release means that no edge is held
    // any more.
    EXPECT_FLOAT_EQ(value("bass_hi"), 120.0f);
    EXPECT_EQ(panel.dragging, -1);
}

TEST_F(WindowedEditorTest, ClickingAMaximizerModeInTheWindowChangesMaxMode)
{
    editor->selectModule(8);
    auto& panel = dynamic_cast<MaximizerPanel&>(*editor->modules[8]);
    // Mode 3 comes first, so that the step back to 0 is a real change and can't pass on a value
    // that was 0 all along.
    for (int mode : { 3, 0 })
    {
        auto& button = *panel.modeSwitch->buttons[(size_t) mode];
        click(button, button.getLocalBounds().getCentre().toFloat());
        EXPECT_FLOAT_EQ(value("max_mode"), (float) mode);
        EXPECT_TRUE(button.getToggleState());
    }
}
