#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

#include "assistant/Vocabulary.h"

// The complete host parameter list of the processor: 196 parameters in 17 groups.
namespace params
{
    inline constexpr int kNumParameters = 196;
    inline constexpr int kNumGroups = 17;
    inline constexpr int kNumEqBands = 8;
    inline constexpr int kNumMultibandBands = 4;

    // Builds the layout in host order; the processor hands it to its parameter tree.
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The number typed at the start of a text, as a user types it: a decimal comma reads like
    // a point ("-1,5 dB"), and with `kilo` a "k" after it means thousands ("2,5 kHz"). Nothing
    // when the text does not start with a number.
    std::optional<double> typedNumber(const juce::String& typed, bool kilo);

    // Equalizer band field ID, band counted from 0: (0, "gain") gives "eq_b1_gain". Unchecked.
    juce::String bandId(int band, const char* field);
}
