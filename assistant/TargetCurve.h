#pragma once

#include "processor/dsp/ThirdOctaves.h"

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
        float thirdsDb[ms::kThirdOctaveBands] {};            // absolute mid-signal level per third-octave band, dB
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
        float curveDb[ms::kThirdOctaveBands] {};             // mean relative level of the used songs per band
        float spreadDb[ms::kThirdOctaveBands] {};            // their standard deviation per band
        float lufs = -11.0f;
        float lra = 0.0f;
        float truePeak = -1.0f;
        float crest = 0.0f;
        float sideToMid[3] {};
        int songCount = 0;

        // Derives the song count, both band arrays and the medians from the used songs. Without
        // songs, or with none used, the arrays are zero and the medians keep their values.
        void recompute();

        // The curve as a tone target, 31 values into out: its levels where a used song measured
        // the band, -140 (no target) where none did, so that a band filled from a neighbour for
        // the display is compared with nothing. Without used songs, the levels as they stand.
        void targetDb(float* out) const;

        // The JSON object of a curve file (without "songs_anzahl").
        juce::var toVar() const;

        // Reads any value: missing or ill-typed keys give defaults. With songs present every
        // figure is derived from them; otherwise the stored figures and "songs_anzahl" are taken.
        static Curve fromVar(const juce::var& json);
    };

    // The copy of the active curve in the plug-in state: the file form on one line, with the
    // song count under "songs_anzahl" after "songs".
    juce::String toStateText(const Curve& curve);

    // Reads such a text into `out`; false, with `out` untouched, when it is no JSON object
    // (not JSON at all, or nested deeper than a curve ever is).
    bool fromStateText(const juce::String& text, Curve& out);

    // The folder of the curve files: "Zielkurven" in the product folder.
    juce::File curveFolder();

    // The file name of a curve: JUCE's legal file name with every "." made "_", plus ".json".
    juce::String fileNameFor(const juce::String& name);

    // Replaces the curve's file as a whole: the old file stays unless the new one was written
    // completely. False when the curve is not on disk afterwards.
    bool save(const Curve& curve);

    // The non-empty "name" of every readable curve file directly in the folder, natural order.
    juce::StringArray savedNames();

    // Loads the file fileNameFor(name); true (and `out` set) when it holds a curve with a name.
    bool load(const juce::String& name, Curve& out);

    // The name a curve learned from a folder or file called baseName gets: trimmed, at most
    // 40 characters, "Meine Zielkurve" when empty, followed by " 2", " 3", ... while a saved
    // curve has that name (ignoring case) or its file name is taken.
    juce::String newCurveName(const juce::String& baseName);
}
