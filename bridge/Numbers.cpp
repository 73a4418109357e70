#include "bridge/Numbers.h"

#include <cmath>

namespace aibridge
{

namespace
{
constexpr float silentLufs = -69.9f;
constexpr float noTruePeak = -119.0f;
} // namespace

juce::var twoDecimals(float value)
{
    // Adding 0.0 turns a rounded -0.0 into 0, which is what a reader expects to see.
    return std::round((double) value * 100.0) / 100.0 + 0.0;
}

juce::var loudnessOrNull(float lufs)
{
    return lufs <= silentLufs ? juce::var() : twoDecimals(lufs);
}

juce::var truePeakOrNull(float dbtp)
{
    return dbtp <= noTruePeak ? juce::var() : twoDecimals(dbtp);
}

juce::var plrOrNull(float truePeak, float lufs)
{
    if (! (lufs > silentLufs && truePeak > noTruePeak))
        return {};

    return twoDecimals(truePeak - lufs);
}

} // namespace aibridge
