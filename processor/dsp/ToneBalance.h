#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <array>

namespace ms
{
// Tonbalance: ten octave band-passes measure the music continuously, and ten bells steer its
// octave balance toward a target, within limits and at a chosen speed. Feed-forward: it
// measures its own input, so it cannot run away.
struct ToneBalance
{
    double sampleRate = 48000.0;
    double coefficient = 0.0;                        // one-pole coefficient of the octave energies
    float strength = 0.0f;                           // 0..1
    float clarity = 0.0f;                            // 0..1
    std::array<eq::Section, kOctaveBands> detectors {};
    std::array<eq::Section, kOctaveBands> bells {};
    std::array<double, kOctaveBands> bellTangents {};   // each bell's, for its redesigns at new gains
    double detectorState[kOctaveBands][2] {};
    double bellState[2][kOctaveBands][2] {};         // [channel][octave][ic1, ic2]
    double energy[kOctaveBands] {};
    float gainDb[kOctaveBands] {};
    float targetDb[kOctaveBands] {};                 // relative to the mean of octaves 3..8
    float levelDb[kOctaveBands] {};                  // relative to the mean of octaves 3..8
    float normDb[kOctaveBands] {};                   // makes pink noise read flat
    int counter = 0;                                 // samples since the last gain update

    // Designs the detectors and their calibration; clears energies, states, gains and the counter.
    void prepare(double newSampleRate) noexcept;

    // Once per chunk: amount and clarity in %, speed 0..2, the ten octave targets in dB and
    // the tilt in dB per octave around 1 kHz.
    void set(float amount, int speed, const float* targets, float tilt, float clarityPercent) noexcept;

    // Both channels in place.
    void process(float* left, float* right, int numSamples) noexcept;
};

// The octave targets as the Tonbalance aims for them: tilted by `tilt` dB per octave around
// 1 kHz and made relative to the mean of octaves 3..8 (250 Hz .. 8 kHz).
void balanceTargetShape(const float* targets, float tilt, float* out) noexcept;

// Octave value of a 31-band spectrum: the power mean of the bands within about half an
// octave of the centre, counting only bands above the floor; 0 dB when none qualifies.
void foldToOctaves(const float* spectrum, float floorDb, float* out) noexcept;
} // namespace ms
