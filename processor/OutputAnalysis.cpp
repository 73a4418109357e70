#include "processor/GlimmerhainProcessor.h"

// Output analysis for the AI bridge and the target-curve overlay. Not built yet: nothing is measured or published.

void GlimmerhainProcessor::prepareOutputAnalysis() {}

void GlimmerhainProcessor::analyseOutput(const float*, const float*, int) {}

void GlimmerhainProcessor::publishOutputAnalysis(int) {}
