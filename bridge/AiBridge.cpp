#include "bridge/AiBridge.h"

AiBridge::AiBridge(GlimmerhainProcessor& processor) : owner(processor) {}
AiBridge::~AiBridge() = default;
void AiBridge::setEnabled(bool shouldBeOn) { enabled = shouldBeOn; }
