#include "editor/ReferenceOverlay.h"

ReferenceOverlay::ReferenceOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, juce::String::fromUTF8("REFERENZ-PLAYER"), { 900, 600, 26.0f, 20.0f, 166, 52 })
{
}

ReferenceOverlay::~ReferenceOverlay() = default;
