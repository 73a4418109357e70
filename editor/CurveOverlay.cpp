#include "editor/CurveOverlay.h"

CurveOverlay::CurveOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, juce::String::fromUTF8("EIGENE ZIELKURVEN"), { 980, 620, 26.0f, 20.0f, 166, 50 })
{
}

CurveOverlay::~CurveOverlay() = default;
