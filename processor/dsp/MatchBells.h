#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <array>

namespace ms
{
// The Q of every Match-EQ bell; the correction design models the same bells.
inline constexpr float kMatchBellQ = 2.15f;

// Match-EQ: the 31 correction bells at the third-octave centres and their filter memory.
struct MatchBells
{
    double sampleRate = 48000.0;
    std::array<eq::Section, kThirdOctaveBands> bells {};
    std::array<double, kThirdOctaveBands> tangents {};   // each bell's, for its redesigns at new gains
    double tangentRate = 0.0;                            // the rate they are for
    double state[2][kThirdOctaveBands][2] {};  // [channel][band][ic1, ic2]

    // Clears the filter memory and marks every bell in designedDb for design in the next chunk.
    void prepare(double newSampleRate, float* designedDb) noexcept;

    // Once per chunk: glideDb moves toward curveDb, the bells that moved are redesigned
    // (designedDb keeps the gains they were designed for), and the bells that act filter both
    // channels in place.
    void process(const float* curveDb, float* glideDb, float* designedDb,
                 float* left, float* right, int numSamples) noexcept;
};
} // namespace ms
