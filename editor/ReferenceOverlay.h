#pragma once

#include "editor/OverlayPanel.h"

// The editor's overlay for the reference player: a 900 × 600 panel below the header.
class ReferenceOverlay : public OverlayPanel
{
public:
    explicit ReferenceOverlay(GlimmerhainProcessor& processor);
    ~ReferenceOverlay() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReferenceOverlay)
};
