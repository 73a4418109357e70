#pragma once

#include "processor/dsp/SpectrumAccumulator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>

// What the Match-EQ takes of a reference file: its third-octave spectrum and its integrated
// loudness, measured at the file's own rate over at most its first 600 s.
struct MatchReferenceAnalysis
{
    std::array<float, ms::kThirdOctaveBands> spectrum {};
    float lufs = -120.0f;
};

// False when the reader has no samples, claims what no file of fileBytes holds, fails, or
// shouldStop() turned true between blocks.
bool analyseMatchReference(juce::AudioFormatReader& reader, juce::int64 fileBytes,
                           MatchReferenceAnalysis& out, const std::function<bool()>& shouldStop);

// The 31-value text of the "MATCH" child: two decimals, single blanks. Reading takes the
// leading number of each blank-separated token (0 when there is none), at most 31 of them;
// a number that is no level (not finite, beyond ±1000 dB) reads as 0.
juce::String arrayToText(const std::array<float, ms::kThirdOctaveBands>& values);
std::array<float, ms::kThirdOctaveBands> textToArray(const juce::String& text);
