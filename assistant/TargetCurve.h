#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A target curve ("Zielkurve"): the mean tone shape and loudness figures of a set of songs.
namespace targets
{
    // One analysed song.
    struct Song
    {
        juce::String name;                // file name without extension
        juce::String path;                // full path of the audio file
        float thirdsDb[31] {};            // absolute mid-signal level per third-octave band, dB
        float lufs = -70.0f;
        float lra = 0.0f;
        float truePeak = -120.0f;         // dBTP
        float crest = 0.0f;               // dB
        float sideToMid[3] {};            // dB: 20-150 Hz, 150-3000 Hz, 3000-20000 Hz
        bool used = true;                 // takes part in the curve
    };

    // The learned curve.
    struct Curve
    {
        juce::String name;                // also the stem of its file name
        std::vector<Song> songs;          // in the order they were analysed
        float curveDb[31] {};             // mean relative level of the used songs per band
        float spreadDb[31] {};            // their standard deviation per band
        float lufs = -11.0f;
        float lra = 0.0f;
        float truePeak = -1.0f;
        float crest = 0.0f;
        float sideToMid[3] {};
        int songCount = 0;
    };
}
