#pragma once

#include "processor/dsp/SpectrumAccumulator.h"

#include <array>

// The Match-EQ's correction: 31 bell gains (dB, the bells of ms::MatchBells) whose
// sum follows the smoothed difference between the shapes of a reference and a source
// spectrum. Plain C++, no JUCE; pure, for the message thread.
namespace ms
{
using ThirdOctaveArray = std::array<float, kThirdOctaveBands>;

// ref and src: absolute band levels in dB (−140 where nothing was measured). amountPercent
// and smoothPercent: "match_amount" and "match_smooth" (0..100). Bands at or above
// 0.45 × sampleRate get no bell, so they read 0 and take no part in the model.
ThirdOctaveArray designMatchCorrection (const ThirdOctaveArray& ref, const ThirdOctaveArray& src,
                                        float amountPercent, float smoothPercent, double sampleRate) noexcept;

// What the bells of `gains` add up to at the centre of each band, as the design models it.
ThirdOctaveArray matchModelResponseDb (const ThirdOctaveArray& gains, double sampleRate) noexcept;
} // namespace ms
