#include "processor/GlimmerhainProcessor.h"

// Impact (module 5). Not built yet: the slot passes the signal unchanged.

void GlimmerhainProcessor::prepareImpact() {}

void GlimmerhainProcessor::processImpact(float*, float*, int) {}
