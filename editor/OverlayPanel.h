#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class GlimmerhainProcessor;

// The shared form of the editor's overlays: the area below the header dimmed, a centred panel
// of fixed size with its accent strip, a title and a close button.
class OverlayPanel : public juce::Component
{
public:
    // Where an overlay puts its panel, its text and its close button.
    struct Frame
    {
        int panelWidth = 0;
        int panelHeight = 0;
        float textInsetX = 26.0f;      // the title block sits inside the panel reduced by these
        float textInsetY = 20.0f;
        int closeFromRight = 166;      // the close button's left and top edges, from the panel's right and bottom
        int closeFromBottom = 52;
    };

    OverlayPanel(GlimmerhainProcessor& processor, const juce::String& title, const Frame& frame);
    ~OverlayPanel() override;

    // Re-reads what the overlay shows; repaints only on change.
    virtual void refresh();

    void paint(juce::Graphics&) override;
    void resized() override;

    // The dim, the panel gradient, the accent strip and the outline of every overlay.
    static void paintBackdrop(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Rectangle<float> panel);

    // A card of an overlay: the panel card with its caption in its top 16 px (inside 16 and 12);
    // returns the content area below the caption.
    static juce::Rectangle<float> paintCard(juce::Graphics& g, juce::Rectangle<float> card, const juce::String& caption);

    // Text wrapped at word boundaries to `width`: its height, and the text drawn top-left in `area`.
    static float wrappedHeight(const juce::String& text, const juce::Font& font, float width);
    static void drawWrapped(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                            juce::Colour colour, juce::Rectangle<float> area);

    // The title under the caption: white, 22 or 24 bold, centred-left with an ellipsis.
    static void drawTitle(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height = 22.0f);

    // The strip at the top of the title block that holds the overlay's caption.
    juce::Rectangle<float> headingArea() const;

    std::function<void()> onClose;
    GlimmerhainProcessor& processor;
    juce::Rectangle<float> panel;
    juce::TextButton closeButton;

private:
    const juce::String title;
    const Frame frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OverlayPanel)
};
