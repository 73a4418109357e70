#include "EditorFixture.h"
#include "ui/EqPanel.h"
#include "ui/MultibandPanel.h"


using glimtest::EditorTest;
using glimtest::HostView;
using glimtest::utf8;

namespace
{
    // Returns the index of the module panel on show, or -1 if there is none. It also fails the
    // calling test if a second panel is visible, so each use checks that the panels exclude one
    // another.
    int visibleModule(const GlimmerhainEditor& e)
    {
        int shown = -1;
        for (size_t i = 0; i < e.modules.size(); ++i)
            if (e.modules[i]->isVisible())
            {
                EXPECT_EQ(shown, -1) << "two module panels on show";
                shown = static_cast<int>(i);
            }
        return shown;
    }

    // Lists the visible overlays in the fixed order assistant, bridge, reference, curve. Comparing
    // the whole list with a list of one pointer proves both that the expected overlay is open and
    // that the other three are shut.
    std::vector<const OverlayPanel*> openOverlays(const GlimmerhainEditor& e)
    {
        std::vector<const OverlayPanel*> open;
        for (const OverlayPanel* o : { static_cast<const OverlayPanel*>(&e.assistantOverlay), static_cast<const OverlayPanel*>(&e.bridgeOverlay),
                                       static_cast<const OverlayPanel*>(&e.referenceOverlay), static_cast<const OverlayPanel*>(&e.curveOverlay) })
            if (o->isVisible())
                open.push_back(o);
        return open;
    }

    // True for yellow as well as orange, since both have much red and little blue. Tests that must
    // tell them apart look at green too: above 180 for yellow, below 160 for orange.
    bool warm(juce::Colour c) { return c.getRed() > 230 && c.getBlue() < 110; }

    // GLIM_KEEP_PICTURE=<file.png> keeps a picture the test looked at, for a person to see.
    void keep(const juce::Image& picture, bool wanted)
    {
        const auto file = juce::SystemStats::getEnvironmentVariable("GLIM_KEEP_PICTURE", {});
        if (! wanted || file.isEmpty())
            return;
        juce::File(file).deleteFile();
        if (auto stream = juce::File(file).createOutputStream())
            juce::PNGImageFormat().writeImageToStream(picture, *stream);
    }
}

TEST_F(EditorTest, EveryHeaderControlIsThereWithItsGermanText)
{
    auto& e = openEditor();
    EXPECT_EQ(e.getWidth(), 1100);
    EXPECT_EQ(e.getHeight(), 760);

    struct Case { juce::Component* control; juce::String text; juce::String tooltip; };
    const Case cases[] = {
        { &e.assistantButton, "Mastering-Assistent", utf8("Hört deinem Song zu und stellt alle Module passend ein") },
        { &e.bridgeButton, utf8("KI-Brücke"), utf8("Mastering mit Claude oder einem lokalen LLM (MCP): Messwerte teilen, Vorschläge bestätigen") },
        { &e.referenceButton, "Referenz-Player", utf8("Referenzsongs laden und mit dem Master vergleichen (auch über Sidechain)") },
        { &e.monitorButtons[0], "Master", utf8("Den bearbeiteten Master hören") },
        { &e.monitorButtons[1], "Original", utf8("Das unbearbeitete Signal hören (A/B-Vergleich)") },
        { &e.monitorButtons[2], "Referenz", utf8("Den Referenzsong hören (Referenz-Player oder Sidechain)") },
        { &e.matchLevelButton, "pegelgleich", utf8("Original und Referenz auf die Lautheit des Masters bringen – damit »lauter« nicht als »besser« täuscht") },
    };
    for (const auto& c : cases)
    {
        auto* button = dynamic_cast<juce::Button*>(c.control);
        // Stops the test here, because the lines below use the pointer.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getButtonText(), c.text);
        EXPECT_EQ(button->getTooltip(), c.tooltip) << c.text;
        EXPECT_TRUE(button->isVisible()) << c.text;
        // Only what lies inside the content component, at whatever depth, is scaled with the
        // window; a control added straight to the editor would stay at its design size.
        EXPECT_TRUE(e.content.isParentOf(button)) << c.text;
    }

    EXPECT_EQ(e.analyzerLabel.getText(), "ANALYZER");
    // The loop below indexes four buttons, so a wrong count has to end the test first.
    ASSERT_EQ(e.analyzerSwitch->buttons.size(), 4u);
    const char* segments[] { "Aus", "Pre", "Post", "Beide" };
    const char* tips[] { "", "Spektrum vor dem gezeigten Modul", "Spektrum nach dem gezeigten Modul", "Vorher grau, nachher blau" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(e.analyzerSwitch->buttons[i]->getButtonText(), segments[i]);
        EXPECT_EQ(e.analyzerSwitch->buttons[i]->getTooltip(), tips[i]);
    }
    EXPECT_TRUE(e.analyzerSwitch->buttons[3]->getToggleState()) << "both spectra by default";
    EXPECT_TRUE(e.matchLevelButton.getToggleState()) << "level matching is on by default";
    EXPECT_EQ(e.websiteLink.getTitle(), "Varnel Soft Website");
    EXPECT_TRUE(openOverlays(e).empty());
}

// Checks the link in both directions: a click on the button changes the parameter, and a change by
// the host moves the button, here without the test calling a tick. The synchronous notification
// makes sure that the parameter is set before the next line reads it.
TEST_F(EditorTest, PegelgleichSwitchesLevelMatching)
{
    auto& e = openEditor();
    e.matchLevelButton.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(value("match_level"), 0.0f);
    hostSets("match_level", 1.0f);
    EXPECT_TRUE(e.matchLevelButton.getToggleState());
}

TEST_F(EditorTest, ClickingAModuleInTheChainStripShowsItsPanel)
{
    auto& e = openEditor();
    ASSERT_EQ(visibleModule(e), 0);

    // Takes the card positions from the strip's own geometry at its current size, so the point
    // follows the layout: 60 % across card 3, at half height.
    const ui::chain::Geometry g { static_cast<float>(e.chainStrip.getWidth()), static_cast<float>(e.chainStrip.getHeight()) };
    const juce::Point<float> dynamik { g.cardX(3) + g.cardWidth() * 0.6f, g.height * 0.5f };
    // Press and release at the same point make a click with no movement in between.
    e.chainStrip.pressAt(dynamik);
    e.chainStrip.releaseAt(dynamik);

    EXPECT_EQ(visibleModule(e), 3);
    EXPECT_EQ(e.chainStrip.selected, 3);
    // The choice must also reach the processor, because the next editor opens on the module stored
    // there.
    EXPECT_EQ(processor->selectedModule.load(), 3);

    auto* panel = dynamic_cast<MultibandPanel*>(e.modules[3].get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(juce::String(panel->spec.prefix), "dyn");
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(EditorTest, TheEqualizerAndTheFourMultibandModulesHaveTheirOwnPanels)
{
    auto& e = openEditor();
    EXPECT_NE(dynamic_cast<EqPanel*>(e.modules[0].get()), nullptr);
    // These four share one panel class, so the prefix is what shows that each slot got the
    // settings of its own module. Only module 7 has a scope.
    for (int module : { 3, 5, 6, 7 })
    {
        auto* panel = dynamic_cast<MultibandPanel*>(e.modules[static_cast<size_t>(module)].get());
        ASSERT_NE(panel, nullptr) << module;
        EXPECT_EQ(juce::String(panel->spec.prefix), kModuleKeys[module]);
        EXPECT_EQ(panel->scope != nullptr, module == 7);
        // The panel area ends at 170 + 574 = 744, which leaves 16 px to the bottom of the 760 px
        // design, the same as the margin on the left.
        EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(16, 170, 856, 574));
    }
}

TEST_F(EditorTest, ANewEditorOpensOnTheModuleTheLastOneShowed)
{
    struct Case { int stored; int shown; };
    // Stored values outside 0 to 8 are clamped to the nearer end: -3 shows module 0 and 12 shows
    // module 8. The clamped index is written back, so the processor does not keep the bad value.
    for (const auto& c : { Case { 5, 5 }, Case { -3, 0 }, Case { 12, 8 } })
    {
        processor->selectedModule.store(c.stored);
        auto& e = openEditor();
        EXPECT_EQ(visibleModule(e), c.shown) << c.stored;
        EXPECT_EQ(e.chainStrip.selected, c.shown);
        EXPECT_EQ(processor->selectedModule.load(), c.shown);
    }

    auto& first = openEditor();
    first.selectModule(6);
    first.openOverlay(first.bridgeOverlay);
    // Opening the second editor deletes the first, so "first" must not be used from here on.
    auto& second = openEditor();
    EXPECT_EQ(visibleModule(second), 6);
    EXPECT_TRUE(openOverlays(second).empty()) << "a new editor starts with every overlay closed";

    // selectModule clamps in the same way as the constructor path above.
    second.selectModule(-3);
    EXPECT_EQ(visibleModule(second), 0);
    second.selectModule(12);
    EXPECT_EQ(visibleModule(second), 8);
}

TEST_F(EditorTest, ListeningModeButtonsSetTheProcessorsModeWithOnlyTheNeededGestures)
{
    auto& e = openEditor();
    // setValueNotifyingHost expects a value from 0 to 1, so the real value 1 is converted first.
    param("ref_source").setValueNotifyingHost(param("ref_source").convertTo0to1(1.0f));   // no overlay in the way

    struct Case { bool compare, refListen; int button; bool compareAfter, refAfter; int compareGestures, refGestures; };
    // A gesture is expected only for a parameter that really changes. Going from Original to
    // Referenz turns "compare" off and "ref_listen" on, one gesture each. In the last row
    // "compare" is already on, so a click on Original only ends "ref_listen". The first row
    // changes nothing and must stay silent, so that a host recording automation sees no empty
    // touches.
    const Case cases[] = {
        { false, false, 0, false, false, 0, 0 },
        { false, false, 1, true, false, 1, 0 },
        { false, false, 2, false, true, 0, 1 },
        { true, false, 2, false, true, 1, 1 },
        { false, true, 0, false, false, 0, 1 },
        { true, true, 1, true, false, 0, 1 },
    };
    for (const auto& c : cases)
    {
        hostSets("compare", c.compare ? 1.0f : 0.0f);
        hostSets("ref_listen", c.refListen ? 1.0f : 0.0f);
        // Made after the start values are set and anew for each row, so the counts hold only what
        // the click causes.
        HostView compare(param("compare")), refListen(param("ref_listen"));

        e.monitorButtons[static_cast<size_t>(c.button)].onClick();

        EXPECT_EQ(value("compare") > 0.5f, c.compareAfter) << c.button;
        EXPECT_EQ(value("ref_listen") > 0.5f, c.refAfter) << c.button;
        EXPECT_EQ(compare.gestures, c.compareGestures) << c.button;
        EXPECT_EQ(refListen.gestures, c.refGestures) << c.button;
        // A button that toggled itself would change its light on a click without regard to the
        // parameters, and a second click on the active mode would switch it off.
        EXPECT_FALSE(e.monitorButtons[static_cast<size_t>(c.button)].getClickingTogglesState());
    }
}

// Without a loaded song the file source has nothing to play, so the click also opens the player
// where one can be loaded. With "ref_source" at 1 the reference comes from the side chain, and the
// same click must leave the overlay shut.
TEST_F(EditorTest, ListeningToAMissingFileReferenceOpensTheReferencePlayer)
{
    auto& e = openEditor();
    e.monitorButtons[2].onClick();
    EXPECT_TRUE(e.referenceOverlay.isVisible());
    EXPECT_EQ(value("ref_listen"), 1.0f) << "the mode switches anyway";

    e.referenceOverlay.onClose();
    // Back to the state before the first click, so that the second click has to switch the mode
    // again.
    hostSets("ref_listen", 0.0f);
    hostSets("ref_source", 1.0f);
    e.monitorButtons[2].onClick();
    EXPECT_FALSE(e.referenceOverlay.isVisible()) << "the side chain needs no file";
    EXPECT_EQ(value("ref_listen"), 1.0f);
}

TEST_F(EditorTest, AtMostOneOverlayIsOpenAndClosingLeavesNoneOpen)
{
    auto& e = openEditor();
    e.assistantButton.onClick();
    EXPECT_EQ(openOverlays(e), std::vector<const OverlayPanel*>({ &e.assistantOverlay }));

    e.bridgeButton.onClick();
    EXPECT_EQ(openOverlays(e), std::vector<const OverlayPanel*>({ &e.bridgeOverlay }));

    e.bridgeButton.onClick();
    EXPECT_EQ(openOverlays(e), std::vector<const OverlayPanel*>({ &e.bridgeOverlay })) << "opening the open one keeps it";

    e.referenceButton.onClick();
    EXPECT_EQ(openOverlays(e), std::vector<const OverlayPanel*>({ &e.referenceOverlay }));

    e.assistantButton.onClick();
    // Here one overlay opens another: the curve overlay must replace the assistant that asked for
    // it, not lie on top of it.
    e.assistantOverlay.onOpenCurves();
    EXPECT_EQ(openOverlays(e), std::vector<const OverlayPanel*>({ &e.curveOverlay }));

    e.curveOverlay.closeButton.onClick();
    EXPECT_TRUE(openOverlays(e).empty());
    EXPECT_EQ(visibleModule(e), 0) << "the module panel shows again";
}

TEST_F(EditorTest, OverlaysCoverEverythingBelowTheHeaderInTheirPanelSizes)
{
    auto& e = openEditor();
    struct Case { const OverlayPanel* overlay; float w, h; juce::Rectangle<int> close; };
    // The close buttons are given in overlay coordinates and follow from the centred panels. The
    // assistant panel is 640 wide and runs from 230 to 870; its button ends at 702 + 140 = 842, 28
    // px before the right edge, and at 526 + 32 = 558, 20 px above the panel's bottom at 578.
    const Case cases[] = { { &e.assistantOverlay, 640, 500, { 702, 526, 140, 32 } }, { &e.bridgeOverlay, 860, 600, { 814, 576, 140, 32 } },
                           { &e.referenceOverlay, 900, 600, { 834, 576, 140, 32 } }, { &e.curveOverlay, 980, 620, { 874, 588, 140, 32 } } };
    for (const auto& c : cases)
    {
        // 104 px of header and 656 px of overlay make up the full 760, so the header controls stay
        // reachable while an overlay is open.
        EXPECT_EQ(c.overlay->getBounds(), juce::Rectangle<int>(0, 104, 1100, 656));
        EXPECT_EQ(c.overlay->panel, juce::Rectangle<float>((1100 - c.w) / 2, (656 - c.h) / 2, c.w, c.h));
        EXPECT_EQ(c.overlay->closeButton.getBounds(), c.close) << c.w;
        EXPECT_EQ(c.overlay->closeButton.getButtonText(), utf8("Schließen"));
    }
}

TEST_F(EditorTest, AnOpenOverlayDrawsTheSharedFrameWithItsCaptionInTheTitleBlock)
{
    auto& e = openEditor();
    struct Case { OverlayPanel* overlay; float captionCentre; };   // panel-relative y of the caption's middle
    const Case cases[] = { { &e.assistantOverlay, 30.0f }, { &e.bridgeOverlay, 28.0f }, { &e.referenceOverlay, 28.0f },
                           { &e.curveOverlay, 28.0f } };
    for (const auto& c : cases)
    {
        // All four are closed first, so "under" shows the bare editor. It is the reference for the
        // veil check below and must not contain the overlay of the previous round.
        for (const auto& other : cases)
            other.overlay->onClose();
        const auto under = snapshot();
        e.openOverlay(*c.overlay);
        const auto image = snapshot();
        // The panel is relative to its overlay, which starts 104 px down, while the snapshot is in
        // editor coordinates.
        const auto p = c.overlay->panel.translated(0.0f, 104.0f);
        const auto at = [&](float x, float y) { return image.getPixelAt(static_cast<int>(x), static_cast<int>(y)); };
        const auto name = c.overlay->panel.toString();

        // One pixel below the panel's top edge and 20 px in from each side, both points lie on the
        // accent strip near its yellow and blue ends.
        const auto yellow = at(p.getX() + 20, p.getY() + 1), blue = at(p.getRight() - 20, p.getY() + 1);
        EXPECT_TRUE(warm(yellow) && yellow.getGreen() > 180) << name << " " << yellow.toDisplayString(true);
        EXPECT_TRUE(blue.getBlue() > 220 && blue.getRed() < 110) << name << " " << blue.toDisplayString(true);
        EXPECT_FALSE(warm(at(p.getX() + 12, p.getY() + 2))) << name << ": the accent strip stops 16 px before the corner";
        EXPECT_LT(at(p.getRight() - 12, p.getY() + 2).getBlue(), 200) << name;

        // Beside the panel the editor shows through a veil of the background colour at 72 %.
        for (const auto probe : { juce::Point<int>(static_cast<int>(p.getX()) - 10, static_cast<int>(p.getY()) + 40), juce::Point<int>(30, 140) })
        {
            // A red of 100 in the bare editor should come out as 28 + 0.72 * 6, about 32. The
            // tolerance of 3 leaves room for rounding in the blend.
            const auto below = under.getPixelAt(probe.x, probe.y), veiled = image.getPixelAt(probe.x, probe.y);
            EXPECT_NEAR(veiled.getRed(), 0.28f * below.getRed() + 0.72f * 0x06, 3.0f) << name;
            EXPECT_NEAR(veiled.getBlue(), 0.28f * below.getBlue() + 0.72f * 0x30, 3.0f) << name;
        }

        // The caption's light blue, not the white title below it.
        int top = -1, bottom = -1;
        // Scans a window at the panel's top left, starting 6 px down to keep clear of the accent
        // strip. The first matching row sets the top and each later one moves the bottom, so their
        // mean is the middle of the caption.
        for (int y = static_cast<int>(p.getY()) + 6; y < static_cast<int>(p.getY()) + 60; ++y)
            for (int x = static_cast<int>(p.getX()) + 20; x < static_cast<int>(p.getX()) + 240; ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                // Blue must exceed red by more than 60, which white and grey text cannot do
                // because their channels are about equal.
                if (pixel.getRed() > 100 && pixel.getGreen() > 150 && pixel.getBlue() > 200 && pixel.getBlue() - pixel.getRed() > 60)
                {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        // Without a match both rows are still -1 and the middle computed from them would mean
        // nothing.
        ASSERT_GE(top, 0) << name << ": the caption is drawn";
        EXPECT_NEAR(0.5f * static_cast<float>(top + bottom) - p.getY(), c.captionCentre, 2.0f) << name;
    }
}

TEST_F(EditorTest, AfterScalingTheWindowAClickLandsOnTheSameControl)
{
    auto& e = openEditor();
    // These sizes keep the design's proportions and give the scales 0.75, 2 and 1. Ending at 1
    // shows that the transform is set anew for each size and does not build up.
    for (const auto size : { juce::Point<int>(825, 570), juce::Point<int>(2200, 1520), juce::Point<int>(1100, 760) })
    {
        e.setSize(size.x, size.y);
        const float scale = static_cast<float>(size.x) / 1100.0f;
        EXPECT_EQ(e.content.getTransform(), juce::AffineTransform::scale(scale));

        juce::Component* const controls[] = { &e.assistantButton, &e.bridgeButton, &e.referenceButton, &e.monitorButtons[1],
                                              &e.matchLevelButton, e.analyzerSwitch->buttons[2].get(), &e.chainStrip,
                                              &e.meterPanel.resetButton, &e.meterPanel.outputKnob.slider };
        for (auto* control : controls)
        {
            // getLocalArea gives the position in the content's own coordinates, before its
            // transform. Multiplying by the scale then gives the window position: a centre at x =
            // 100 is clicked at 200 in the 2200 px window.
            const auto designCentre = e.content.getLocalArea(control, control->getLocalBounds()).getCentre().toFloat();
            const auto inWindow = (designCentre * scale).toInt();
            auto* hit = e.getComponentAt(inWindow);
            // The hit may be a child of the control, such as a part inside the strip or the
            // slider, and that counts as the same control.
            EXPECT_TRUE(hit == control || control->isParentOf(hit))
                << size.x << " px: " << control->getName() << " at " << inWindow.toString();
        }
    }
}

TEST_F(EditorTest, AWindowOfAnotherShapeShowsTheWholeContentCentredOnTheBackdropShade)
{
    auto& e = openEditor();
    struct Shape
    {
        int width, height;
        juce::Rectangle<int> content;   // where the design space lands in the window
    };
    // Wider than the design space (a host forcing 1500 x 760), taller, larger and wider, and
    // exactly its shape at the smallest size.
    const Shape shapes[] = { { 1500, 760, { 200, 0, 1100, 760 } },
                             { 1100, 1000, { 0, 120, 1100, 760 } },
                             { 2000, 900, { 348, 0, 1303, 900 } },
                             { 825, 570, { 0, 0, 825, 570 } } };
    const juce::Colour shade(GlimmerhainEditor::letterboxColour);

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(juce::String(shape.width) + " x " + juce::String(shape.height));
        e.setSize(shape.width, shape.height);
        const auto placed = e.getLocalArea(&e.content, e.content.getLocalBounds());
        EXPECT_NEAR(placed.getX(), shape.content.getX(), 1.0);
        EXPECT_NEAR(placed.getY(), shape.content.getY(), 1.0);
        EXPECT_NEAR(placed.getWidth(), shape.content.getWidth(), 1.0);
        EXPECT_NEAR(placed.getHeight(), shape.content.getHeight(), 1.0);
        EXPECT_TRUE(e.getLocalBounds().contains(placed.getSmallestIntegerContainer().reduced(1)));

        juce::Component* const controls[] = { &e.assistantButton, &e.monitorButtons[2], e.analyzerSwitch->buttons[3].get(),
                                              &e.chainStrip, &e.meterPanel.resetButton, &e.meterPanel.outputKnob.slider };
        for (auto* control : controls)
        {
            const auto inWindow = e.getLocalArea(control, control->getLocalBounds()).getCentre();
            auto* hit = e.getComponentAt(inWindow);
            EXPECT_TRUE(hit == control || control->isParentOf(hit)) << control->getName() << " at " << inWindow.toString();
        }

        const auto image = snapshot();
        keep(image, shape.width == 1500);
        const auto at = [&](float x, float y) {
            const auto p = juce::Point<float>(x, y).transformedBy(e.content.getTransform());
            return image.getPixelAt(static_cast<int>(p.x), static_cast<int>(p.y));
        };
        // The content's four corners are there: the accent line's ends on top, the dark shade
        // of the backdrop at the bottom.
        EXPECT_TRUE(warm(at(5, 1))) << at(5, 1).toDisplayString(true);
        EXPECT_GT(at(1094, 1).getBlue(), 220) << at(1094, 1).toDisplayString(true);
        for (const float x : { 4.0f, 1070.0f })
            EXPECT_LT(at(x, 757).getBlue(), 0x50) << "bottom corner at " << x << ": " << at(x, 757).toDisplayString(true);

        // The bars outside it are the shade, flat (the window's resize corner lies on them).
        if (placed.getX() >= 2.0f)
            for (const int x : { 0, juce::roundToInt(placed.getX()) - 2, shape.width - 1 })
                for (const int y : { 0, shape.height / 2, shape.height - 30 })
                    EXPECT_EQ(image.getPixelAt(x, y), shade) << x << ", " << y;
        if (placed.getY() >= 2.0f)
            for (const int y : { 0, juce::roundToInt(placed.getY()) - 2, shape.height - 1 })
                EXPECT_EQ(image.getPixelAt(shape.width / 2, y), shade) << y;
    }
}

TEST_F(EditorTest, TheBackdropHasItsColoursAndAccentLineAtEverySize)
{
    auto& e = openEditor();
    ASSERT_NE(e.content.badge, nullptr) << "the embedded badge parses";

    for (const int width : { 1100, 2200 })
    {
        e.setSize(width, width * 760 / 1100);
        const auto image = snapshot();
        const float s = static_cast<float>(width) / 1100.0f;
        // Takes design coordinates, so the same probe points serve both window sizes.
        const auto at = [&](float x, float y) { return image.getPixelAt(static_cast<int>(x * s), static_cast<int>(y * s)); };

        const auto left = at(5, 1), middle = at(550, 1), right = at(1095, 1);
        EXPECT_TRUE(warm(left) && left.getGreen() > 180) << "yellow at the left: " << left.toDisplayString(true);
        EXPECT_TRUE(warm(middle) && middle.getGreen() < 160) << "orange in the middle: " << middle.toDisplayString(true);
        EXPECT_TRUE(right.getBlue() > 220 && right.getRed() < 90) << "blue at the right: " << right.toDisplayString(true);

        // Looks at the last row inside the line: row 2 at 1100 px and row 5 at 2200 px.
        EXPECT_TRUE(warm(image.getPixelAt(width / 2, 3 * width / 1100 - 1))) << "the accent line scales with the window";
        // Looks at rows 4 and 7, one row past the edge, so that a softened border row does not
        // decide the result.
        const auto below = image.getPixelAt(width / 2, 3 * width / 1100 + 1);
        EXPECT_FALSE(warm(below)) << "the accent line is 3 design pixels high";
        EXPECT_GT(below.getBlue(), below.getRed());

        const auto bottom = at(550, 755);
        // Near the bottom the glow has faded and the plain background 0x061430 remains, the colour
        // whose red and blue the overlay veil is checked against.
        EXPECT_NEAR(bottom.getRed(), 0x06, 3);
        EXPECT_NEAR(bottom.getGreen(), 0x14, 3);
        EXPECT_NEAR(bottom.getBlue(), 0x30, 3);

        const auto headerBackground = at(450, 50);
        EXPECT_LT(headerBackground.getRed(), 0x20);
        EXPECT_GT(headerBackground.getBlue(), 0x50) << "the light blue glow below the middle of the top edge";
    }
}

TEST_F(EditorTest, TheWordmarkStaysInItsBoxAndAMissingBadgeLeavesTheRestOfTheHeader)
{
    auto& e = openEditor();
    // Counts the pixels whose three channels add up to more than 480 of 765. White lettering
    // passes, while the dark blue background (6 + 20 + 48 = 74) stays far below.
    const auto brightIn = [](const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                count += (c.getRed() + c.getGreen() + c.getBlue() > 480) ? 1 : 0;
            }
        return count;
    };
    // The wordmark box covers the columns 122 to 381, and the box beside it starts at 383. The one
    // column between them leaves room for a softened glyph edge.
    const juce::Rectangle<int> badgeSquare(18, 12, 88, 88), wordmark(122, 12, 260, 48), rightOfWordmark(383, 12, 170, 48);

    const auto withBadge = snapshot();
    EXPECT_GT(brightIn(withBadge, badgeSquare), 50);
    EXPECT_GT(brightIn(withBadge, wordmark), 200) << "\"Varnel\" is drawn in white";
    EXPECT_EQ(brightIn(withBadge, rightOfWordmark), 0) << "the wordmark overflows its 260 px box";

    // Takes the badge away as if it had not loaded. Its square must then be dark, and the
    // unchanged pixel count in the wordmark box shows that the lettering neither depends on the
    // badge nor moves into its place.
    e.content.badge.reset();
    const auto withoutBadge = snapshot();
    EXPECT_EQ(brightIn(withoutBadge, badgeSquare), 0);
    EXPECT_EQ(brightIn(withoutBadge, wordmark), brightIn(withBadge, wordmark));
}
