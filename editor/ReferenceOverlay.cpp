#include "editor/ReferenceOverlay.h"

ReferenceOverlay::ReferenceOverlay(GlimmerhainProcessor& p) : OverlayPanel(p, juce::String::fromUTF8("REFERENZ-PLAYER"), 900, 600) {}

ReferenceOverlay::~ReferenceOverlay() = default;
