#include "editor/AssistantOverlay.h"

AssistantOverlay::AssistantOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, juce::String::fromUTF8("MASTERING-ASSISTENT"), { 640, 500, 28.0f, 22.0f, 168, 52 })
{
}

AssistantOverlay::~AssistantOverlay() = default;
