#pragma once

#include "processor/dsp/EqDesign.h"

namespace eq
{
// Equalizer: one band on the audio thread. `current` glides toward `target` in
// 16-sample steps; `fade` cross-fades the band in and out.
struct BandRunner
{
    double sampleRate = 48000.0;
    BandSettings target;            // set by the caller before each process()
    BandSettings current;
    double sectionState[16] {};     // (ic1, ic2) of four sections, left channel, then right
    double detectorState[4] {};     // (ic1, ic2) of the level detector, then its right-channel twin
    double envelope = 0.0;
    float dynamicDb = 0.0f;
    float levelDb = -120.0f;
    float fade = 0.0f;
    bool initialised = false;

    // The cascade last designed and what it was designed from: a settled band is not redesigned.
    Cascade cascade;
    BandSettings designedFrom;
    float designedGainDb = 0.0f;
    bool designValid = false;
    double designTangent = 0.0;     // eq::designTangent of designTangentFreq, kept over gain changes
    float designTangentFreq = 0.0f;
    bool designTangentValid = false;

    // The level detector and envelope coefficients last derived, and what from.
    Section detector;
    double detectorAttack = 0.0;
    double detectorRelease = 0.0;
    float detectorFreq = 0.0f;
    float detectorQ = 0.0f;
    float detectorAttackMs = 0.0f;
    float detectorReleaseMs = 0.0f;
    int detectorType = -1;
    bool detectorValid = false;

    // For the rate: every memory cleared, the designs invalid, and the first process() taking
    // the target over without a glide.
    void prepare(double newSampleRate) noexcept;

    // Both channels in place, in 16-sample sub-blocks toward `target`; returns the dynamic
    // gain offset in dB after the stretch (0 while the band does not sound).
    float process(float* left, float* right, int numSamples) noexcept;
};

// `count` bands in series over both channels in place, each toward its own target: the same
// samples as calling process() band after band.
void processBands(BandRunner* bands, int count, float* left, float* right, int numSamples) noexcept;
} // namespace eq
