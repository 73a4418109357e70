/*
 * Lays out and paints the frame that concrete overlays build on, and offers them shared helpers
 * for cards and wrapped text. resized() centres the panel from the sizes in the frame, and paint()
 * and headingArea() then work from that rectangle, so a subclass that overrides resized() has to
 * call this one before it places its own children. The close button only forwards to onClose;
 * hiding the overlay is left to whoever sets that callback.
 */
#include "editor/OverlayPanel.h"

#include "ui/VarnelLookAndFeel.h"

OverlayPanel::OverlayPanel(GlimmerhainProcessor& p, const juce::String& overlayTitle, const Frame& overlayFrame)
    : processor(p), title(overlayTitle), frame(overlayFrame)
{
    closeButton.setButtonText(juce::String::fromUTF8("Schließen"));
    closeButton.onClick = [this]
    {
        // onClose may be unset, and calling an empty std::function would throw.
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);
}

OverlayPanel::~OverlayPanel() = default;

void OverlayPanel::refresh() {}

void OverlayPanel::paintBackdrop(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Rectangle<float> p)
{
    g.setColour(juce::Colour(0xb8061430));
    g.fillRect(bounds);

    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff12386e), p.getY(), juce::Colour(0xff061430), p.getBottom()));
    g.fillRoundedRectangle(p, 16.0f);

    // The strip stops short of the rounded corners; its colours still span the whole panel.
    juce::ColourGradient accent(juce::Colour(0xffffcf3f), p.getX(), 0.0f, varnel::softBlue, p.getRight(), 0.0f, false);
    accent.addColour(0.5, juce::Colour(0xffff7a2a));
    g.setGradientFill(accent);
    g.fillRoundedRectangle({ p.getX() + 16.0f, p.getY(), p.getWidth() - 32.0f, 3.0f }, 1.5f);

    g.setColour(varnel::cardLine2);
    g.drawRoundedRectangle(p.reduced(0.5f), 16.0f, 1.0f);
}

juce::Rectangle<float> OverlayPanel::paintCard(juce::Graphics& g, juce::Rectangle<float> card, const juce::String& caption)
{
    ui::paintCard(g, card);
    auto content = card.reduced(16.0f, 12.0f);
    ui::heading(g, caption, content.removeFromTop(16.0f));
    return content;
}

namespace
{
    juce::TextLayout layoutOf(const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
    {
        juce::AttributedString attributed;
        attributed.setWordWrap(juce::AttributedString::byWord);
        attributed.setJustification(juce::Justification::topLeft);
        attributed.append(text, font, colour);
        juce::TextLayout layout;
        // A narrow or collapsed area can give a width of zero or less, so the layout gets at least
        // 1 px to wrap in.
        layout.createLayout(attributed, juce::jmax(1.0f, width));
        return layout;
    }
}

float OverlayPanel::wrappedHeight(const juce::String& text, const juce::Font& font, float width)
{
    if (text.isEmpty())
        return 0.0f;
    // Rounded up so that stacked text never gets less room than it needs: a layout 31.2 px high
    // reports 32.
    return std::ceil(layoutOf(text, font, juce::Colours::white, width).getHeight());
}

void OverlayPanel::drawWrapped(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                               juce::Colour colour, juce::Rectangle<float> area)
{
    if (text.isNotEmpty())
        layoutOf(text, font, colour, area.getWidth()).draw(g, area);
}

void OverlayPanel::drawTitle(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height)
{
    g.setColour(juce::Colours::white);
    g.setFont(varnel::font(height, varnel::bold));
    g.drawText(text, area, juce::Justification::centredLeft, true);
}

juce::Rectangle<float> OverlayPanel::headingArea() const
{
    return panel.reduced(frame.textInsetX, frame.textInsetY).withHeight(16.0f);
}

void OverlayPanel::paint(juce::Graphics& g)
{
    paintBackdrop(g, getLocalBounds().toFloat(), panel);
    ui::heading(g, title, headingArea());
}

void OverlayPanel::resized()
{
    // The panel may sit on a half pixel: 900 px centred in 1101 starts at 100.5.
    panel = { (static_cast<float>(getWidth()) - static_cast<float>(frame.panelWidth)) * 0.5f,
              (static_cast<float>(getHeight()) - static_cast<float>(frame.panelHeight)) * 0.5f,
              static_cast<float>(frame.panelWidth), static_cast<float>(frame.panelHeight) };
    // Pixel positions are the panel's edges cut toward zero.
    const int right = static_cast<int>(panel.getRight());
    const int bottom = static_cast<int>(panel.getBottom());
    // With the default offsets, the 140 × 32 button ends 26 px from the panel's right edge and 20
    // px from its bottom, matching the text insets.
    closeButton.setBounds(right - frame.closeFromRight, bottom - frame.closeFromBottom, 140, 32);
}
