#pragma once

#include "editor/OverlayPanel.h"

// The editor's overlay for the AI bridge ("KI-Brücke"): a 860 × 600 panel below the header.
class BridgeOverlay : public OverlayPanel
{
public:
    explicit BridgeOverlay(GlimmerhainProcessor& processor);
    ~BridgeOverlay() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BridgeOverlay)
};
