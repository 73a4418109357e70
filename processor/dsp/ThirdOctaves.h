#pragma once

namespace ms
{
// Third-octave grid: band i (0..30) centred at 1000·2^((i − 17)/3) Hz. Spectra, target curves
// and corrections hold one dB value per band, in every subsystem.
inline constexpr int kThirdOctaveBands = 31;
} // namespace ms
