#include "EditorFixture.h"

#include "ui/EqPanel.h"
#include "ui/Widgets.h"

// Every knob and choice the window shows moves a parameter: a misspelt ID in a panel compiles,
// but leaves its control bound to nothing.

namespace
{
    // Module panels are looked at one by one, with what they need on show.
    void collectUnbound(juce::Component& parent, const juce::String& where, juce::StringArray& unbound,
                        bool skipPanels = false)
    {
        for (auto* child : parent.getChildren())
        {
            if (skipPanels && dynamic_cast<ModulePanel*>(child) != nullptr)
                continue;
            if (auto* knob = dynamic_cast<ui::Knob*>(child); knob != nullptr && knob->attachment == nullptr)
                unbound.add(where + ": knob \"" + knob->label.getText() + "\"");
            if (auto* choice = dynamic_cast<ui::Choice*>(child); choice != nullptr && choice->attachment == nullptr)
                unbound.add(where + ": choice \"" + choice->label.getText() + "\"");
            collectUnbound(*child, where, unbound, skipPanels);
        }
    }
}

using glimtest::EditorTest;

TEST_F(EditorTest, EveryKnobAndChoiceOfEveryPanelAndOverlayMovesAParameter)
{
    auto& e = openEditor();
    juce::StringArray unbound;
    int panels = 0;
    for (int module = 0; module < kNumModules; ++module)
    {
        e.selectModule(module);
        e.timerCallback();
        const juce::String where = kModuleKeys[module];
        auto& panel = *e.modules[static_cast<size_t>(module)];
        if (auto* eq = dynamic_cast<EqPanel*>(&panel))
        {
            // Its band controls follow the band chosen with its buttons (unbound while none is).
            for (int band = 0; band < 8; ++band)
            {
                eq->bandButtons[static_cast<size_t>(band)].onClick();
                e.timerCallback();
                collectUnbound(*eq, where + " band " + juce::String(band + 1), unbound);
            }
        }
        else
        {
            collectUnbound(panel, where, unbound);
        }
        ++panels;
    }
    for (auto* overlay : std::initializer_list<OverlayPanel*> { &e.assistantOverlay, &e.bridgeOverlay,
                                                                &e.referenceOverlay, &e.curveOverlay })
    {
        e.openOverlay(*overlay);
        e.timerCallback();
        collectUnbound(*overlay, "overlay", unbound);
    }
    collectUnbound(e, "editor", unbound, true);   // header and meters

    EXPECT_EQ(panels, kNumModules);
    EXPECT_TRUE(unbound.isEmpty()) << unbound.joinIntoString("\n");
}
