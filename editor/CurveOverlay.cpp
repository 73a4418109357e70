#include "editor/CurveOverlay.h"

CurveOverlay::CurveOverlay(GlimmerhainProcessor& p) : OverlayPanel(p, juce::String::fromUTF8("EIGENE ZIELKURVEN"), 980, 620) {}

CurveOverlay::~CurveOverlay() = default;
