#pragma once

#include "processor/dsp/EqDesign.h"

#include <cstddef>

namespace ms
{
// The correction bell of the Match-EQ and the Tonbalance: the first section of an eq::design
// bell at `centre` (at most 0.45 × the rate) with the given Q and gain.
eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate) noexcept;

// Both channels of a stretch of samples through `count` SVF sections in series, each with its
// own two state doubles per channel (stateLeft[i], stateRight[i]). The sections are worked as a
// wavefront so that their chains overlap; every sample meets exactly the arithmetic of passing
// through one section after the other.
void runSeries(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
               int count, double* left, double* right, int numSamples) noexcept;

// The energies of `Group` independent band filters on one signal: each band's output squared
// into a one-pole average with coefficient c. The bands of the group interleave instead of
// waiting on one chain; each meets exactly the arithmetic of a run of its own.
template <size_t Group>
void smoothEnergies(const eq::Section* sections, double (*state)[2], double* energy, double c,
                    const double* x, int numSamples) noexcept
{
    double ic1[Group], ic2[Group], e[Group];
    for (size_t b = 0; b < Group; ++b)
    {
        ic1[b] = state[b][0];
        ic2[b] = state[b][1];
        e[b] = energy[b];
    }

    for (int j = 0; j < numSamples; ++j)
    {
        const double v = x[j];
        for (size_t b = 0; b < Group; ++b)
        {
            const double y = eq::tickSvf(sections[b], ic1[b], ic2[b], v);
            const double y2 = y * y;
            e[b] = y2 + c * (e[b] - y2);
        }
    }

    for (size_t b = 0; b < Group; ++b)
    {
        state[b][0] = ic1[b];
        state[b][1] = ic2[b];
        energy[b] = e[b];
    }
}
} // namespace ms
