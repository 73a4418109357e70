#include "editor/OverlayPanel.h"

#include "ui/VarnelLookAndFeel.h"

OverlayPanel::OverlayPanel(GlimmerhainProcessor& p, const juce::String& overlayTitle, int width, int height)
    : processor(p), title(overlayTitle), panelWidth(width), panelHeight(height)
{
    closeButton.setButtonText(juce::String::fromUTF8("Schließen"));
    closeButton.onClick = [this]
    {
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

    // The accent strip follows the panel's rounded top edge.
    {
        juce::Graphics::ScopedSaveState state(g);
        juce::Path clip;
        clip.addRoundedRectangle(p, 16.0f);
        g.reduceClipRegion(clip);
        juce::ColourGradient accent(juce::Colour(0xffffcf3f), p.getX(), 0.0f, juce::Colour(0xff2aa7ff), p.getRight(), 0.0f, false);
        accent.addColour(0.5, juce::Colour(0xffff7a2a));
        g.setGradientFill(accent);
        g.fillRect(p.withHeight(3.0f));
    }

    g.setColour(juce::Colour(0xff2f5f9e));
    g.drawRoundedRectangle(p, 16.0f, 1.0f);
}

void OverlayPanel::paint(juce::Graphics& g)
{
    paintBackdrop(g, getLocalBounds().toFloat(), panel);
    ui::heading(g, title, { panel.getX() + 26.0f, panel.getY() + 22.0f, panel.getWidth() - 52.0f, 20.0f });
}

void OverlayPanel::resized()
{
    panel = { (static_cast<float>(getWidth()) - static_cast<float>(panelWidth)) * 0.5f,
              (static_cast<float>(getHeight()) - static_cast<float>(panelHeight)) * 0.5f,
              static_cast<float>(panelWidth), static_cast<float>(panelHeight) };
    const auto p = panel.toNearestInt();
    closeButton.setBounds(p.getRight() - 26 - 130, p.getBottom() - 22 - 30, 130, 30);
}
