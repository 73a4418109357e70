#include "processor/GlimmerhainProcessor.h"

// Bassfokus (module 4). Not built yet: the slot passes the signal unchanged.

void GlimmerhainProcessor::prepareBassfokus() {}

void GlimmerhainProcessor::processBassfokus(float*, float*, int) {}
