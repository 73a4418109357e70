#pragma once

#include "assistant/AssistantRecords.h"
#include "processor/dsp/ThirdOctaves.h"

#include <cstdint>

// What the control timer does with the assistant's measurements: the record of what was heard,
// the parameters a new plan leaves alone, and each loudness correction. Pure, no state.
namespace assistant
{
    // The listening accumulators as the audio thread left them.
    struct Listening
    {
        float thirdsDb[ms::kThirdOctaveBands] {};          // band levels of the spectrum accumulator
        float integratedLufs = -120.0f; // of the listening meter
        double peak = 0.0;              // largest absolute sample
        double sumSquares = 0.0;        // of L² + R²
        std::int64_t samples = 0;       // sample frames
        double midEnergy[3] {};
        double sideEnergy[3] {};
        double sampleRate = 48000.0;
    };

    // The measurements the planner works on. Loudness that the meter could not gate (at or
    // below -70 LUFS) is estimated from the mean power.
    Analysis analysisOf(const Listening& heard);

    // Whether a new plan keeps this parameter as the user set it: Match-EQ use, gain staging,
    // dither, listening and display choices, and the assistant's own choices.
    bool keptOnReset(const juce::String& parameterId);

    // One look at the fine-tuning measurement. Fewer than 40 gated steps: wait. Within 0.3 LU of
    // the target, after three corrections, or with no music measured: done, with the report line.
    // Otherwise a new Maximizer gain.
    struct FineTuneStep
    {
        enum Kind { wait, done, correct };
        Kind kind = wait;
        float progress = 0.0f;
        float newGain = 0.0f;
        juce::String line;
    };
    FineTuneStep fineTuneStep(int blocks, float measuredLufs, float targetLufs, float gainDb, int rounds);
}
