#include "processor/GlimmerhainProcessor.h"

// Tonbalance (module 2). Not built yet: the slot passes the signal unchanged.

void GlimmerhainProcessor::prepareToneBalance() {}

void GlimmerhainProcessor::processToneBalance(float*, float*, int) {}
