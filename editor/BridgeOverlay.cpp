#include "editor/BridgeOverlay.h"

BridgeOverlay::BridgeOverlay(GlimmerhainProcessor& p) : OverlayPanel(p, juce::String::fromUTF8("KI-BRÜCKE"), 860, 600) {}

BridgeOverlay::~BridgeOverlay() = default;
