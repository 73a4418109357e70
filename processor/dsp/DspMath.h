#pragma once

#include <algorithm>
#include <cmath>

// What every DSP block shares: π and the decibel conversions, each in the one form the blocks
// compute it (so that moving a block onto them changes no sample).
namespace ms
{
inline constexpr double kPi = 3.14159265358979323846;

// An amplitude ratio in dB, and back (the float form the gain stages use).
inline double gainToDb(double gain) noexcept { return 20.0 * std::log10(gain); }
inline float dbToGain(float db) noexcept { return std::pow(10.0f, 0.05f * db); }

// A power ratio in dB, and back.
inline double powerToDb(double power) noexcept { return 10.0 * std::log10(power); }
inline double dbToPower(double db) noexcept { return std::pow(10.0, db / 10.0); }

// The sum of squares of a stereo chunk of n frames, and whether a chunk of that energy is a
// pause (a mean power below -60 dB): the assistant does not listen to a pause, and the curve
// builder does not hear it in a song.
inline double chunkEnergy(const float* left, const float* right, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) left[i] * left[i] + (double) right[i] * right[i];
    return sum;
}

inline bool isPause(double energy, int n) noexcept
{
    return powerToDb(std::max(energy / (2.0 * n), 1e-20)) < -60.0;
}
} // namespace ms
