#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class GlimmerhainProcessor;

// The shared form of the editor's overlays: the area below the header dimmed, a centred panel
// of fixed size with its accent strip, a title and a close button. An overlay whose content
// has not landed yet shows just that.
class OverlayPanel : public juce::Component
{
public:
    OverlayPanel(GlimmerhainProcessor& processor, const juce::String& title, int panelWidth, int panelHeight);
    ~OverlayPanel() override;

    // Re-reads what the overlay shows; repaints only on change.
    void refresh();

    void paint(juce::Graphics&) override;
    void resized() override;

    // The dim, the panel gradient, the accent strip and the outline of every overlay.
    static void paintBackdrop(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Rectangle<float> panel);

    std::function<void()> onClose;
    GlimmerhainProcessor& processor;
    juce::Rectangle<float> panel;
    juce::TextButton closeButton;

private:
    const juce::String title;
    const int panelWidth;
    const int panelHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OverlayPanel)
};
