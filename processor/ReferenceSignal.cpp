#include "processor/GlimmerhainProcessor.h"

// The reference signal for A/B listening (song file or side chain). Not built yet: the
// reference is silence.

void GlimmerhainProcessor::fillReference(float* refLeft, float* refRight, int numSamples, const float*, const float*)
{
    std::fill(refLeft, refLeft + numSamples, 0.0f);
    std::fill(refRight, refRight + numSamples, 0.0f);
}
