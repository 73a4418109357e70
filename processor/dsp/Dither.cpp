/*
 * Adds triangular noise to the samples and rounds them to a 24 or 16 bit grid. One generator
 * serves the left stretch and then the right, so the noise a channel gets depends on the stretch
 * length. The shaped mode also carries each channel's error into the next call.
 */
#include "processor/dsp/Dither.h"

#include <algorithm>
#include <cmath>

namespace
{
    // 48-bit linear congruential generator; one draw gives a value in [0, 1).
    double nextUniform(std::uint64_t& state)
    {
        state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1ull);
        // The upper 32 of the 48 state bits, scaled by 2^-32, so 1.0 is never reached.
        return (double) (std::uint32_t) (state >> 16) * (1.0 / 4294967296.0);
    }

    double roundHalfAway(double x) { return std::round(x); }

    float clampToLsbRange(double q, double lsb)
    {
        if (q < -1.0)
            return -1.0f;
        // Positive full scale has no code: in 16 bits the top is 32767/32768.
        return (float) std::min(q, 1.0 - lsb);
    }
}

namespace ms
{
void applyDither(int mode, std::uint64_t& state, double* error, float* left, float* right, int numSamples) noexcept
{
    if (mode != dither24 && mode != dither16 && mode != dither16Shaped)
        return;

    float* channels[2] = { left, right };

    if (mode == dither16Shaped)
    {
        constexpr double lsb = 1.0 / 32768.0;
        for (int c = 0; c < 2; ++c)
        {
            double e = error[c];
            float* x = channels[c];
            for (int i = 0; i < numSamples; ++i)
            {
                const double u1 = nextUniform(state);
                const double u2 = nextUniform(state);
                const double v = (double) x[i] - e;
                const double y = (u1 - u2) * lsb + v;
                const double q = roundHalfAway(y * 32768.0) / 32768.0;
                x[i] = clampToLsbRange(q, lsb);
                // Taken before the clamp and with the dither in it, so clipping cannot build it
                // up: it stays within 1.5 LSB.
                e = q - v;
            }
            error[c] = e;
        }
        return;
    }

    const double lsb = mode == dither24 ? 1.0 / 8388608.0 : 1.0 / 32768.0;
    for (int c = 0; c < 2; ++c)
    {
        float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const double u1 = nextUniform(state);
            const double u2 = nextUniform(state);
            const double in = (double) x[i];
            const double q = roundHalfAway((in + (u1 - u2) * lsb) / lsb) * lsb;
            x[i] = clampToLsbRange(q, lsb);
            // Not read in this loop; a later shaped call starts from it.
            if (i == numSamples - 1)
                error[c] = q - in;
        }
    }
}
} // namespace ms
