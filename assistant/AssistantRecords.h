#pragma once

#include "processor/dsp/ThirdOctaves.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The three plain records the mastering assistant's planning works on: what the user chose,
// what was heard, and what the planner decided. Value types, message thread only.
namespace assistant
{
    // The user's choices.
    struct Options
    {
        int loudness = 1;                 // LoudnessTarget, "ast_loud"
        int tone = 0;                     // ToneTarget, "ast_tone"
        float intensity = 0.6f;           // 0..1, "ast_intensity" / 100
        bool hasReference = false;        // the Match-EQ reference spectrum is valid
        float referenceThirdsDb[ms::kThirdOctaveBands] {};   // Match-EQ reference, dB per third-octave band
        float referenceLufs = -11.0f;
        bool hasCurve = false;            // an active target curve is set
        float curveDb[ms::kThirdOctaveBands] {};             // the active curve as a target, dB; -140 where its songs measured nothing
        float curveLufs = -11.0f;
        juce::String curveName;
    };

    // Measurements of the music heard while the assistant listened.
    struct Analysis
    {
        float thirdsDb[ms::kThirdOctaveBands] {};            // pink-noise-flat band levels, -140 where nothing was measured
        float lufs = 0.0f;                // integrated loudness, LUFS
        float peak = 0.0f;                // sample peak, dBFS, never below -120
        float rms = 0.0f;                 // mean power level of both channels, dB
        float sideToMid[3] {};            // dB: below 150 Hz, 150 Hz to 3 kHz, above 3 kHz
        double durationSeconds = 0.0;
    };

    // The planner's result.
    struct Plan
    {
        // Parameter ID and plain value, in the order pushed; the last value of an ID wins.
        std::vector<std::pair<juce::String, float>> params;
        juce::StringArray report;         // German report lines, one per planning step
        float targetLufs = -11.0f;        // already limited to -20..-6
        float balanceDb[ms::kThirdOctaveBands] {};
        float eqResponseDb[ms::kThirdOctaveBands] {};
        float deviationDb[ms::kThirdOctaveBands] {};
    };
}
