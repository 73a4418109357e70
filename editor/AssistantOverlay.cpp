#include "editor/AssistantOverlay.h"

AssistantOverlay::AssistantOverlay(GlimmerhainProcessor& p) : OverlayPanel(p, juce::String::fromUTF8("MASTERING-ASSISTENT"), 640, 500) {}

AssistantOverlay::~AssistantOverlay() = default;
