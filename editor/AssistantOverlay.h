#pragma once

#include "editor/OverlayPanel.h"

// The editor's overlay for the mastering assistant: a 640 × 500 panel below the header.
class AssistantOverlay : public OverlayPanel
{
public:
    explicit AssistantOverlay(GlimmerhainProcessor& processor);
    ~AssistantOverlay() override;

    // Asks the editor to open the target-curve overlay.
    std::function<void()> onOpenCurves;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistantOverlay)
};
