#include "ui/ChainStrip.h"

#include "assistant/Vocabulary.h"
#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

#include <algorithm>

namespace ui
{
namespace chain
{
// Neighbouring boxes meet in the middle of the gap: at width 498 a card is 50 px and the pitch 56
// px, so slot 1 takes x from 53 up to, but not including, 109. A y outside the strip skips the
// loop, so x = 60 then gives slot 8.
int slotAt(const Geometry& geometry, juce::Point<float> pos)
{
    if (pos.y >= 0.0f && pos.y < geometry.height)
        for (int i = 0; i < kSlots; ++i)
            if (pos.x >= geometry.cardX(i) - 3.0f && pos.x < geometry.cardX(i + 1) - 3.0f)
                return i;

    return pos.x < 0.0f ? 0 : kSlots - 1;
}

int dropSlotAt(const Geometry& geometry, juce::Point<float> pos)
{
    // The y limit stays half a pixel inside because slotAt excludes the lower edge; the inner jmax
    // keeps the upper limit from falling below zero.
    return slotAt(geometry, { pos.x, juce::jlimit(0.0f, juce::jmax(0.0f, geometry.height - 0.5f), pos.y) });
}

bool isDrag(juce::Point<float> pressPos, juce::Point<float> pos)
{
    return pressPos.getDistanceFrom(pos) > kDragThreshold;
}

std::array<int, kSlots> moveModule(const std::array<int, kSlots>& order, int from, int to)
{
    auto result = order;
    if (from < 0 || from >= kSlots || to < 0 || to >= kSlots || from == to)
        return result;

    // Rotating just the span between both slots shifts the cards in it by one and leaves the
    // others alone: from a b c d, moving slot 1 to 3 gives a c d b, and 3 to 1 gives a d b c.
    if (from < to)
        std::rotate(result.begin() + from, result.begin() + from + 1, result.begin() + to + 1);
    else
        std::rotate(result.begin() + to, result.begin() + from, result.begin() + from + 1);
    return result;
}

float dropMarkerX(const Geometry& geometry, int dropSlot, int pressSlot)
{
    // A card moved right lands behind the target card, one moved left lands before it: at width
    // 498 and target slot 3 the marker stands at 221 or 165.
    const float mx = dropSlot > pressSlot ? geometry.cardX(dropSlot) + geometry.cardWidth() + 3.0f
                                          : geometry.cardX(dropSlot) - 3.0f;
    return juce::jlimit(1.5f, juce::jmax(1.5f, geometry.width - 1.5f), mx);
}
}

//==============================================================================
ChainStrip::ChainStrip(GlimmerhainProcessor& p) : processor(p)
{
    setTooltip(juce::String::fromUTF8("Klick: Modul öffnen · Punkt: ein/aus · Ziehen: Reihenfolge ändern"));
}

ChainStrip::~ChainStrip() = default;

chain::Geometry ChainStrip::geometry() const
{
    return { static_cast<float>(getWidth()), static_cast<float>(getHeight()) };
}

std::array<int, chain::kSlots> ChainStrip::currentOrder() const
{
    std::array<int, chain::kSlots> o {};
    // The limit keeps every entry usable as an index into moduleOn, whatever the processor holds.
    for (size_t i = 0; i < o.size(); ++i)
        o[i] = juce::jlimit(0, chain::kSlots - 1, processor.order[i].load());
    return o;
}

int ChainStrip::slotAt(juce::Point<float> pos) const
{
    return chain::slotAt(geometry(), pos);
}

void ChainStrip::mouseDown(const juce::MouseEvent& e) { pressAt(e.position); }
void ChainStrip::mouseDrag(const juce::MouseEvent& e) { dragTo(e.position); }
void ChainStrip::mouseUp(const juce::MouseEvent& e) { releaseAt(e.position); }

void ChainStrip::mouseMove(const juce::MouseEvent& e)
{
    // The box is 26 px wide around a painted dot of 12 px, and releaseAt tests the same box, so
    // the hand cursor matches what a click does.
    const auto g = geometry();
    const bool overDot = g.dotBox(chain::slotAt(g, e.position)).contains(e.position);
    setMouseCursor(overDot ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ChainStrip::pressAt(juce::Point<float> pos)
{
    pressSlot = dropSlot = slotAt(pos);
    pressPos = pos;
    dragging = false;
}

void ChainStrip::dragTo(juce::Point<float> pos)
{
    if (pressSlot < 0)
        return;
    // The threshold only starts a drag. Coming back near the press point does not make it a click
    // again; ending on the pressed slot leaves the order as it was.
    if (!dragging && !chain::isDrag(pressPos, pos))
        return;

    dragging = true;
    dropSlot = chain::dropSlotAt(geometry(), pos);
    repaint();
}

void ChainStrip::releaseAt(juce::Point<float> pos)
{
    if (pressSlot < 0)
        return;

    // Read at the release, so the action meets the module that stands in the slot now, even if the
    // order changed during the press.
    const auto order = currentOrder();
    const int module = order[static_cast<size_t>(pressSlot)];

    if (dragging)
    {
        if (dropSlot >= 0 && dropSlot != pressSlot)
            processor.setOrder(chain::moveModule(order, pressSlot, dropSlot));
    }
    else if (geometry().dotBox(pressSlot).contains(pos))
    {
        toggleModule(module);
    }
    else
    {
        selected = module;
        repaint();
        if (onSelect)
            onSelect(module);
    }

    dragging = false;
    pressSlot = -1;
    dropSlot = -1;
    repaint();
}

void ChainStrip::toggleModule(int module)
{
    const bool on = processor.moduleOn[static_cast<size_t>(module)]->load() > 0.5f;
    processor.setParam(juce::String(kModuleKeys[module]) + "_on", on ? 0.0f : 1.0f);
}

void ChainStrip::refresh()
{
    auto& state = shown.next();
    state.addAll(currentOrder()).add(selected).add(dragging).add(pressSlot).add(dropSlot).add(getWidth()).add(getHeight());
    for (const auto* on : processor.moduleOn)
        state.add(on->load() > 0.5f);
    if (shown.changed())
        repaint();
}

void ChainStrip::paint(juce::Graphics& g)
{
    const auto geo = geometry();
    const auto order = currentOrder();
    const float cw = geo.cardWidth();
    const float h = geo.height;

    for (int i = 0; i < chain::kSlots; ++i)
    {
        const int m = order[static_cast<size_t>(i)];
        const float x = geo.cardX(i);
        const float cy = (dragging && i == pressSlot) ? 3.0f : 0.0f;
        const bool isSel = m == selected;
        const bool on = processor.moduleOn[static_cast<size_t>(m)]->load() > 0.5f;

        g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(isSel ? 0xff395986 : 0xff12386e), cy,
                                                         juce::Colour(0xff061430), cy + h));
        g.fillRoundedRectangle(x, cy, cw, h, 9.0f);

        g.setColour(juce::Colour(isSel ? 0xff2aa7ff : 0xff1d3b66));
        g.drawRoundedRectangle(x + 0.5f, cy + 0.5f, cw - 1.0f, h - 1.0f, 9.0f, isSel ? 1.6f : 1.0f);

        if (isSel)
        {
            g.setGradientFill(juce::ColourGradient::horizontal(juce::Colour(0xffffcf3f), x,
                                                               juce::Colour(0xffff7a2a), x + cw));
            g.fillRoundedRectangle(x + 10.0f, cy + h - 3.5f, cw - 20.0f, 2.5f, 1.25f);
        }

        const juce::Point<float> dot { x + 16.0f, cy + h * 0.5f };
        g.setColour(juce::Colour(on ? 0xffffcf3f : 0xff061430));
        g.fillEllipse(dot.x - 6.0f, dot.y - 6.0f, 12.0f, 12.0f);
        g.setColour(on ? juce::Colour(0xffff7a2a) : varnel::cardLine2);
        g.drawEllipse(dot.x - 6.0f, dot.y - 6.0f, 12.0f, 12.0f, 1.2f);
        if (on)
        {
            g.setColour(juce::Colour(0x40ffcf3f));
            g.drawEllipse(dot.x - 8.0f, dot.y - 8.0f, 16.0f, 16.0f, 2.0f);
        }

        g.setFont(varnel::font(13.0f, varnel::bold));
        g.setColour(on ? juce::Colours::white : varnel::cardText);
        g.drawText(moduleName(m), juce::Rectangle<float>(x + 28.0f, cy + 2.0f, juce::jmax(0.0f, cw - 32.0f), h - 2.0f),
                   juce::Justification::centredLeft, true);

        g.setFont(varnel::font(9.5f, varnel::regular));
        g.setColour(juce::Colour(0x99a9bbd6));
        g.drawText(juce::String(i + 1), juce::Rectangle<float>(x + 6.0f, cy + 4.0f, cw - 12.0f, h - 8.0f),
                   juce::Justification::topRight, false);
    }

    // Same condition as in releaseAt, so the marker appears only when letting go would move the
    // card.
    if (dragging && dropSlot >= 0 && dropSlot != pressSlot)
    {
        const float mx = chain::dropMarkerX(geo, dropSlot, pressSlot);
        g.setColour(juce::Colour(0xffffcf3f));
        g.fillRoundedRectangle(mx - 1.5f, 2.0f, 3.0f, h - 4.0f, 1.5f);
    }
}
}
