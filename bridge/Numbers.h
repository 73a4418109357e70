#pragma once

// How the bridge's results write measured numbers: two decimals, and null where a meter
// measured nothing, so that an AI client never reads -120 as a level.

#include <juce_core/juce_core.h>

namespace aibridge
{

/** Two decimals, halves away from zero, rounded on the float widened to double; never -0. */
juce::var twoDecimals(float value);

/** A loudness: null at or below -69.9 LUFS (silence), else two decimals. */
juce::var loudnessOrNull(float lufs);

/** The output's highest true peak: null at or below -119 dBTP (nothing measured). */
juce::var truePeakOrNull(float dbtp);

/** Peak-to-loudness ratio: null unless both the loudness and the true peak were measured. */
juce::var plrOrNull(float truePeak, float lufs);

} // namespace aibridge
