#pragma once

#include "editor/OverlayPanel.h"
#include "ui/Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The editor's overlay for the mastering assistant: its three choices, start, evaluate now and
// cancel, the progress while it listens and fine-tunes, and its report when it is done.
class AssistantOverlay : public OverlayPanel
{
public:
    explicit AssistantOverlay(GlimmerhainProcessor& processor);
    ~AssistantOverlay() override;

    // Follows the processor's assistant state: what is shown, enabled and written.
    void refresh() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // Asks the editor to open the target-curve overlay.
    std::function<void()> onOpenCurves;

    ui::Choice loudnessChoice;
    ui::Choice toneChoice;
    juce::Label intensityLabel;
    juce::Slider intensitySlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> intensityAttachment;
    juce::TextButton startButton, evaluateButton, cancelButton, curvesButton;
    int lastState = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistantOverlay)
};
