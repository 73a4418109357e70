#pragma once

#include "editor/OverlayPanel.h"

// The editor's overlay for the target curves ("Zielkurven"): a 980 × 620 panel below the header.
class CurveOverlay : public OverlayPanel
{
public:
    explicit CurveOverlay(GlimmerhainProcessor& processor);
    ~CurveOverlay() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CurveOverlay)
};
