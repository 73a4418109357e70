#pragma once

#include "processor/dsp/EqDesign.h"
#include "processor/dsp/StereoPair.h"


namespace ms
{
// The correction bell of the Match-EQ and the Tonbalance: the first section of an eq::design
// bell at `centre` (at most 0.45 × the rate) with the given Q and gain.
eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate) noexcept;

// The same with the bell's tangent given: correctionTangent(centre, sampleRate), which a caller
// that redesigns one bell at many gains keeps.
double correctionTangent(double centre, double sampleRate) noexcept;
eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate, double tangent) noexcept;

// Both channels of a stretch of samples through `count` SVF sections in series, each with its
// own two state doubles per channel (stateLeft[i], stateRight[i]). The sections are worked as a
// wavefront so that their chains overlap; every sample meets exactly the arithmetic of passing
// through one section after the other.
void runSeries(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
               int count, double* left, double* right, int numSamples) noexcept;

// Up to four SVF sections in series over both channels, worked as a wavefront like runSeries:
// for a short stretch whose samples are already pairs (left, right).
void runSeriesPairs(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
                    int count, StereoPair* x, int numSamples) noexcept;

// The energies of `count` independent band filters on one signal: each band's output squared
// into a one-pole average with coefficient c. Four bands share a register and sixteen share a
// pass over the signal; each meets exactly the arithmetic of a run of its own.
void smoothEnergies(const eq::Section* sections, double (*state)[2], double* energy, int count, double c,
                    const double* x, int numSamples) noexcept;
} // namespace ms
