#pragma once

#include "processor/Modules.h"

#include <juce_core/juce_core.h>

// German display name of a module ("Equalizer" ... "Maximizer"); empty outside 0..8.
juce::String moduleName(int module);

namespace assistant
{
    // Index of a tone target ("Klangziel"), 0..8: shared by "ast_tone", Options::tone and "bal_target".
    using ToneTarget = int;

    inline constexpr int kNumToneTargets = 9;
    inline constexpr ToneTarget kToneReference = 7;   // the Match-EQ reference spectrum
    inline constexpr ToneTarget kToneCurve     = 8;   // the active target curve

    // UTF-8 texts of the nine tone targets, in index order.
    inline constexpr const char* kToneNames[kNumToneTargets] = {
        "Ausgewogen", "Warm", "Hell & modern", "Elektronisch", "Hip-Hop",
        "Rock", "Akustik & Klassik", "Wie Referenz", "Eigene Zielkurve"
    };

    // The nine tone-target texts as a new array, built on every call.
    juce::StringArray toneNames();

    // Index of a loudness target ("Lautheit"), 0..5: shared by "ast_loud" and Options::loudness.
    using LoudnessTarget = int;

    inline constexpr int kNumLoudnessTargets = 6;
    inline constexpr LoudnessTarget kLoudnessReference = 4;   // take the reference's loudness
    inline constexpr LoudnessTarget kLoudnessCurve     = 5;   // take the active curve's loudness

    // UTF-8 texts of the six loudness targets.
    inline constexpr const char* kLoudnessNames[kNumLoudnessTargets] = {
        "Streaming (-14 LUFS)",
        "Ausgewogen (-11 LUFS)",
        "Laut (-9 LUFS)",
        "Sehr laut (-7 LUFS)",
        "Wie Referenz",
        "Wie eigene Zielkurve"
    };

    // Integrated loudness (LUFS) of each target; for 4 and 5 the fallback when the source is missing.
    inline constexpr float kLoudnessTargets[kNumLoudnessTargets] = { -14.0f, -11.0f, -9.0f, -7.0f, -11.0f, -11.0f };

    // Per-band parameter ID of a multiband module: ("dyn", 0, "thresh") gives "dyn_k1_thresh".
    juce::String bandParam(const char* prefix, int band, const char* name);

    // Equalizer band parameter ID: (0, "freq") gives "eq_b1_freq".
    juce::String eqId(int band, const char* suffix);
}
