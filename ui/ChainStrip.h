#pragma once

#include "processor/Modules.h"
#include "ui/RepaintGate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class GlimmerhainProcessor;

namespace ui
{
    // Geometry and mouse rules of the chain strip, free of any component so they can be
    // checked as tables.
    namespace chain
    {
        inline constexpr int kSlots = kNumModules;
        inline constexpr float kGap = 6.0f;
        inline constexpr float kDragThreshold = 6.0f;

        struct Geometry
        {
            float width = 0.0f;
            float height = 0.0f;

            // Cards share the width exactly: one card per slot with gaps of 6 px between.
            float cardWidth() const noexcept
            {
                return (width - static_cast<float>(kSlots - 1) * kGap) / static_cast<float>(kSlots);
            }
            float pitch() const noexcept { return cardWidth() + kGap; }
            float cardX(int slot) const noexcept { return static_cast<float>(slot) * pitch(); }
            juce::Point<float> dotCentre(int slot) const noexcept { return { cardX(slot) + 16.0f, height * 0.5f }; }
            juce::Rectangle<float> dotBox(int slot) const noexcept { return { cardX(slot) + 3.0f, height * 0.5f - 13.0f, 26.0f, 26.0f }; }
        };

        // The slot whose card (with half the gaps beside it) holds pos; outside, slot 0 for a negative
        // x, else the last.
        int slotAt(const Geometry& geometry, juce::Point<float> pos);

        // The drop target while dragging: from x alone, so a drag that drifts above or below
        // the strip still lands where the pointer is sideways.
        int dropSlotAt(const Geometry& geometry, juce::Point<float> pos);

        // A press that moved more than 6 px is a drag.
        bool isDrag(juce::Point<float> pressPos, juce::Point<float> pos);

        // The module from slot `from` taken out and put back in at slot `to`.
        std::array<int, kSlots> moveModule(const std::array<int, kSlots>& order, int from, int to);

        // Centre x of the drop marker: the gap where the card will land, kept inside the strip
        // so a move to the first or last place shows its marker too.
        float dropMarkerX(const Geometry& geometry, int dropSlot, int pressSlot);
    }

    // The row of nine module cards in processing order: click to open, dot to switch, drag to reorder.
    class ChainStrip : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit ChainStrip(GlimmerhainProcessor& processor);
        ~ChainStrip() override;

        int slotAt(juce::Point<float> pos) const;

        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void mouseMove(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;

        // Repaints when the order, a switch or the selection changed since the last repaint;
        // the editor's tick calls it, so changes made elsewhere show within a tick.
        void refresh();

        // Press handling by position, so tests and the mouse callbacks share one path.
        void pressAt(juce::Point<float> pos);
        void dragTo(juce::Point<float> pos);
        void releaseAt(juce::Point<float> pos);

        std::function<void(int)> onSelect;
        GlimmerhainProcessor& processor;
        int selected = 0;
        int pressSlot = -1;
        int dropSlot = -1;
        bool dragging = false;
        juce::Point<float> pressPos;

    private:
        chain::Geometry geometry() const;
        std::array<int, chain::kSlots> currentOrder() const;
        void toggleModule(int module);

        RepaintGate shown;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChainStrip)
    };
}
