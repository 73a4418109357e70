#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/ThirdOctaves.h"

#include <array>
#include <cstdint>

namespace ms
{

//==============================================================================
// Third-octave grid (ThirdOctaves.h).

// Mid range used to make spectra relative: centres 250 Hz .. 4 kHz.
inline constexpr int kMidFirstBand = 11;
inline constexpr int kMidLastBand = 23;

// Level of a band with nothing measured, and the floor below which a band
// does not count towards the mid-range mean.
inline constexpr float kSilentBandDb = -140.0f;
inline constexpr float kShapeFloorDb = -130.0f;

double thirdOctaveCentre (int band) noexcept;

// Mean of the mid-range bands above −130 dB (0 when there is none).
float midMeanDb (const float* spectrum) noexcept;

// The spectrum minus its mid-range mean; out may equal spectrum.
void shapeOf (const float* spectrum, float* out) noexcept;
std::array<float, kThirdOctaveBands> shapeOf (const std::array<float, kThirdOctaveBands>& spectrum) noexcept;

// The band-pass (Q 4.32, unity at its centre) of third-octave band i, centred
// at min(fc, 0.45·fs) but not below 5 Hz.
eq::Section thirdOctaveSection (int band, double sampleRate) noexcept;

//==============================================================================
// Octave grid of the Tonbalance and the tone presets.
inline constexpr int kOctaveBands = 10;
inline constexpr int kToneTargets = 7;

inline constexpr double kOctaveCentres[kOctaveBands] = { 31.5, 63.0, 125.0, 250.0, 500.0,
                                                         1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

// dB at the octave centres, one row per tone target.
inline constexpr float kTargets[kToneTargets][kOctaveBands] = {
    { 2.0f, 4.0f, 3.0f, 1.0f, 0.0f, 0.0f, -1.0f, -2.5f, -4.0f, -8.0f },     // Ausgewogen
    { 3.0f, 5.0f, 4.0f, 2.0f, 0.0f, -0.5f, -2.0f, -3.5f, -5.5f, -10.0f },   // Warm
    { 1.0f, 3.0f, 2.0f, 0.0f, 0.0f, 0.5f, 0.5f, -1.0f, -2.0f, -6.0f },      // Hell & modern
    { 4.0f, 7.0f, 4.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.5f, -2.5f, -6.0f },   // Elektronisch
    { 5.0f, 8.0f, 5.0f, 1.0f, -1.0f, -1.0f, -1.5f, -2.0f, -3.5f, -8.0f },   // Hip-Hop
    { 0.0f, 3.0f, 3.0f, 1.5f, 0.0f, 0.5f, 0.0f, -1.5f, -3.0f, -8.0f },      // Rock
    { -1.0f, 1.0f, 2.0f, 1.5f, 0.0f, -0.5f, -1.5f, -3.0f, -5.0f, -10.0f },  // Akustik & Klassik
};

// The band-pass (Q 1.414, unity at its centre) of the Tonbalance's octave k, centred at
// min(kOctaveCentres[k], 0.49·fs).
eq::Section octaveDetectorSection (int octave, double sampleRate) noexcept;

// Pink-noise calibrations at one rate, in dB: each band filter's power on a log-frequency axis
// from 5 Hz to 0.4999·fs, relative to the ideal band of its nominal edges (third-octave bands
// at their designed centres, octave detectors at their nominal ones).
struct BandCalibration
{
    std::array<float, kThirdOctaveBands> thirdsDb {};
    std::array<float, kOctaveBands> octavesDb {};
};

// Computed once per rate and shared by every accumulator in the program, so that preparing
// again, or preparing a second instance, costs a copy. Safe from any thread at once; never
// allocates. Preparation is its only caller.
BandCalibration bandCalibration (double sampleRate) noexcept;

//==============================================================================
// Energy of a mono signal in the 31 third-octave bands, calibrated so that
// pink noise reads the same level in every band. Owners feed it on one thread
// and read it on another only after the feeding stopped; it has no lock.
struct SpectrumAccumulator
{
    SpectrumAccumulator() noexcept;

    // Designs the band filters and their calibration, and clears the measurement.
    void prepare (double newSampleRate) noexcept;

    // Starts a new measurement: states, energies and count to zero; filters stay.
    void clear() noexcept;

    // Adds n mono samples.
    void accumulate (const float* mono, int n) noexcept;

    // Adds n samples of (left + right)/2.
    void accumulate (const float* left, const float* right, int n) noexcept;

    // Calibrated level of band i in dB; −140 above 0.45·fs or with no samples.
    float levelDb (int band) const noexcept;

    // All 31 levels.
    void levelsDb (float* out) const noexcept;

    double sampleRate = 48000.0;
    std::array<eq::Section, kThirdOctaveBands> bands {};
    std::array<std::array<double, 2>, kThirdOctaveBands> state {};
    std::array<double, kThirdOctaveBands> energy {};
    std::array<float, kThirdOctaveBands> normDb {};
    int64_t sampleCount = 0;
};

} // namespace ms
