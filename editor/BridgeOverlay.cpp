#include "editor/BridgeOverlay.h"

BridgeOverlay::BridgeOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, juce::String::fromUTF8("KI-BRÜCKE"), { 860, 600, 26.0f, 20.0f, 166, 52 })
{
}

BridgeOverlay::~BridgeOverlay() = default;
