#pragma once

#include "processor/dsp/Splitter.h"

namespace ms
{
// Dynamik: one band's compressor with a stereo-linked 5 ms power detector, a 6 dB soft knee,
// attack/release smoothing of the gain reduction and make-up gain.
struct CompressorBand
{
    double sampleRate = 48000.0;
    double envelope = 0.0;          // stereo-linked power, 5 ms
    double detectorCoeff = 0.0;
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float attackMs = 20.0f;
    float releaseMs = 150.0f;
    float makeupDb = 0.0f;
    double gainReductionDb = 0.0;   // <= 0
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;

    // The detector for the rate; envelope and gain reduction cleared.
    void prepare(double newSampleRate) noexcept;

    // Once per chunk: threshold in dB, ratio, attack and release in ms, make-up gain in dB.
    void set(float threshold, float newRatio, float attack, float release, float makeup) noexcept;
};

// Both channels in place through the splitter's bands, each compressed by its band of `bands`,
// the compressed sum mixed with the plain one by `mix` (0..1). chunkGrDb[k] receives each band's
// deepest gain reduction in the stretch (0 for bands not in use).
void compressBands(Splitter& splitter, CompressorBand* bands, double mix, float* chunkGrDb,
                   float* left, float* right, int numSamples) noexcept;
} // namespace ms
