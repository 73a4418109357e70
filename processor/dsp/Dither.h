#pragma once

#include <cstdint>

namespace ms
{
// The dither modes, in the order of the "Dither" choices.
enum DitherMode { ditherOff = 0, dither24 = 1, dither16 = 2, dither16Shaped = 3 };

// Both channels in place: TPDF dither and rounding to 24 or 16 bits, the shaped mode with
// first-order error feedback. `state` is the noise generator's, `error` the two channels'
// last quantisation errors; any other mode leaves everything as it is.
void applyDither(int mode, std::uint64_t& state, double* error, float* left, float* right, int numSamples) noexcept;
} // namespace ms
