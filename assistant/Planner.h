#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/ToneRules.h"

#include <array>

// The mastering assistant's rules: what was heard and what the user chose become one complete
// setting of the nine modules plus a German report. Pure: no input or output, no lock, no state;
// the same inputs always give the same plan.
namespace assistant
{
    Plan makePlan(const Analysis& analysis, const Options& options, double sampleRate);

    // Report numbers: exactly one decimal with a point ("-14.2", "11.0"; a value that rounds
    // to zero reads "0.0"), and whole numbers with halves to the even neighbour ("-68", "24").
    juce::String oneDecimal(float value);
    juce::String wholeNumber(float value);

    namespace detail
    {
        inline constexpr int kMaxBells = 6;

        struct Bell
        {
            int band = 0;
            float freq = 0.0f;
            float gainDb = 0.0f;   // unrounded; the plan pushes it to the nearest tenth
            float q = 0.0f;
        };

        // Greedy bell placement against the residual still to be corrected: each bell takes the
        // usable band (2..30) with the largest residual above 0.8 dB and spans its neighbours of
        // the same sign above half of it. Each bell's response is taken off the residual and
        // added to the response. Returns the number of bells.
        int placeBells(Thirds& residual, const std::array<bool, ms::kThirdOctaveBands>& usable, double sampleRate,
                       Thirds& response, std::array<Bell, kMaxBells>& bells);

        // A bell gain as the plan pushes it: the nearest tenth of a dB, halves away from zero.
        float roundedGain(float gainDb) noexcept;
    }
}
