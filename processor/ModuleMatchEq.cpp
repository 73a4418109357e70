#include "processor/GlimmerhainProcessor.h"

// Match-EQ (module 1): learning at its slot and the correction bells. Not built yet: the slot passes the signal unchanged.

void GlimmerhainProcessor::prepareMatchEq() {}

void GlimmerhainProcessor::learnMatchEq(const float*, const float*, int) {}

void GlimmerhainProcessor::processMatchEq(float*, float*, int) {}
