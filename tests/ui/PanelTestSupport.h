#pragma once

#include "UiTestSupport.h"

#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <memory>

namespace glimtest
{
    // One module panel at its size in the editor, bound to a fresh processor.
    template <typename Panel>
    class PanelTest : public UiProcessorTest
    {
    protected:
        PanelTest()
        {
            panel->setLookAndFeel(&lookAndFeel);
            panel->setSize(856, 574);
        }
        ~PanelTest() override { panel->setLookAndFeel(nullptr); }

        juce::Image paint() { return render(*panel); }
        void switchModule(int module, bool on) { hostSets(juce::String(kModuleKeys[module]) + "_on", on ? 1.0f : 0.0f); }

        VarnelLookAndFeel lookAndFeel;
        ui::AnalyzerData analyzer { *processor };
        std::unique_ptr<Panel> panel = std::make_unique<Panel>(*processor, analyzer);
    };

    // A left-button mouse event on a component, as its mouse handlers receive it.
    inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, false };
    }

    // How strongly a pixel leans to the warm accents (red over blue).
    inline int warmth(juce::Colour c) { return static_cast<int>(c.getRed()) - static_cast<int>(c.getBlue()); }

    // The warmest pixel within 3 px of a point: thin lines are found without hitting their exact pixel.
    inline int warmthNear(const juce::Image& image, juce::Point<int> at)
    {
        int best = -255;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                best = juce::jmax(best, warmth(image.getPixelAt(at.x + dx, at.y + dy)));
        return best;
    }

    // Pixels in a box light in every channel, as white or pale blue text is (the warm accents
    // and the blue areas are not).
    inline int lightPixels(const juce::Image& image, juce::Rectangle<int> box)
    {
        int count = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                count += juce::jmin(c.getRed(), c.getGreen(), c.getBlue()) > 140 ? 1 : 0;
            }
        return count;
    }
}
