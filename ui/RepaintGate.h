#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace ui
{
    // What a component, or one region of it, would draw now: the values, texts, positions and
    // generation counts its paint reads, as one row of numbers. The 30 Hz polls build it anew and
    // repaint only when it differs from the row of the last repaint: JUCE's software renderer
    // costs the same whether or not a pixel changes, so a window where nothing moves must not paint.
    class DrawnState
    {
    public:
        DrawnState& add(juce::int64 value)
        {
            row.push_back(value);
            return *this;
        }

        DrawnState& add(int value) { return add(static_cast<juce::int64>(value)); }
        DrawnState& add(bool value) { return add(static_cast<juce::int64>(value ? 1 : 0)); }

        // A value that is drawn as it is: its exact bits.
        DrawnState& add(float value)
        {
            juce::int32 bits = 0;
            std::memcpy(&bits, &value, sizeof(bits));
            return add(static_cast<juce::int64>(bits));
        }

        DrawnState& add(double value)
        {
            juce::int64 bits = 0;
            std::memcpy(&bits, &value, sizeof(bits));
            return add(bits);
        }

        // A value as fine as `step`: a level that decays for ever stops counting as a change
        // once its steps no longer reach the picture.
        DrawnState& add(float value, float step)
        {
            const double steps = std::round(static_cast<double>(value) / static_cast<double>(step));
            if (! std::isfinite(steps) || std::abs(steps) > 1.0e15)
                return add(value);
            return add(static_cast<juce::int64>(steps));
        }

        // A drawn coordinate at the renderer's resolution: edges land on 1/256 px.
        DrawnState& position(float pixels) { return add(pixels, 1.0f / 256.0f); }

        DrawnState& add(const juce::String& text)
        {
            add(static_cast<juce::int64>(text.length()));
            return add(text.hashCode64());
        }

        template <typename Values>
        DrawnState& addAll(const Values& values)
        {
            for (const auto& value : values)
                add(value);
            return *this;
        }

        void clear() { row.clear(); }
        bool operator==(const DrawnState& other) const { return row == other.row; }
        bool operator!=(const DrawnState& other) const { return row != other.row; }

    private:
        std::vector<juce::int64> row;
    };

    // Keeps the row a component (or a region of it) was last repainted for.
    class RepaintGate
    {
    public:
        // The row of this poll, empty, to be filled.
        DrawnState& next()
        {
            candidate.clear();
            return candidate;
        }

        // Whether the row just filled differs from the last repaint's; if so it becomes the
        // shown one and the caller repaints.
        bool changed()
        {
            if (known && candidate == shown)
                return false;
            std::swap(shown, candidate);
            known = true;
            return true;
        }

        // The next poll repaints whatever it finds (the picture changed by other means).
        void forget() { known = false; }

    private:
        DrawnState shown;
        DrawnState candidate;
        bool known = false;
    };
}
