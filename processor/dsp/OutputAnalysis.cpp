/*
 * Measures a stereo signal chunk by chunk, carrying one-pole averages from call to call. Mid and
 * side pass through the splitter into the energies per range, while the left and right samples
 * feed power and peak directly. The mid signal alone then drives the third-octave bands. prepare()
 * has to come first, since it sets the coefficients and filter designs that process() uses.
 */
#include "processor/dsp/OutputAnalysis.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/Chunk.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
    constexpr int kRanges = 3;
}

namespace ms
{
void OutputAnalysis::prepare(double newSampleRate) noexcept
{
    const double fs = newSampleRate;

    sampleRate = fs;
    // At 48 kHz each sample moves an average by about 1/144000 of its distance to the new value.
    smoothing = std::exp(-1.0 / (3.0 * fs));
    peakDecay = smoothing;

    const auto calibration = bandCalibration(fs);
    for (int i = 0; i < kBands; ++i)
    {
        bands[(size_t) i] = thirdOctaveSection(i, fs);
        normDb[i] = calibration.thirdsDb[(size_t) i];
    }

    splitter.prepare(fs);
    const float crossovers[3] = { 150.0f, 3000.0f, 10000.0f };
    splitter.set(kRanges, crossovers);

    clear();
}

void OutputAnalysis::clear() noexcept
{
    power = 0.0;
    peak = 0.0;
    for (int i = 0; i < kBands; ++i)
    {
        bandState[i][0] = bandState[i][1] = 0.0;
        bandEnergy[i] = 0.0;
    }
    splitter.resetStates();
    for (int k = 0; k < kRanges; ++k)
        midEnergy[k] = sideEnergy[k] = 0.0;
}

void OutputAnalysis::process(const float* left, const float* right, int numSamples) noexcept
{
    // Samples past kMaxChunk are dropped, because the stack buffers below hold no more.
    numSamples = std::min(numSamples, kMaxChunk);

    const double c = smoothing;
    const double decay = peakDecay;
    double pw = power, pk = peak;
    double mid[kRanges], side[kRanges];
    for (int k = 0; k < kRanges; ++k)
    {
        mid[k] = midEnergy[k];
        side[k] = sideEnergy[k];
    }

    constexpr int kBlock = Splitter::kBlock;
    double mono[kMaxChunk];
    double sideSignal[kMaxChunk];
    for (int j = 0; j < numSamples; ++j)
    {
        const double l = left[j], r = right[j];
        mono[j] = 0.5 * (l + r);
        // The halves keep the scale: left and right both 1 give mid 1 and side 0, opposite signs
        // give 0 and 1.
        sideSignal[j] = 0.5 * (l - r);
    }

    double midBands[4][kBlock], sideBands[4][kBlock];
    for (int j = 0; j < numSamples; ++j)
    {
        const double l = left[j], r = right[j];
        const int t = j % kBlock;
        // Refills both band arrays each time t returns to 0, before the loop below reads them; the
        // last block may be shorter.
        if (t == 0)
            splitter.splitStereo(mono + j, sideSignal + j, std::min(kBlock, numSamples - j), midBands, sideBands);

        for (int k = 0; k < kRanges; ++k)
        {
            const double mm = midBands[k][t] * midBands[k][t];
            const double ss = sideBands[k][t] * sideBands[k][t];
            mid[k] = mm + c * (mid[k] - mm);
            side[k] = ss + c * (side[k] - ss);
        }

        const double p = 0.5 * (l * l + r * r);
        pw = p + c * (pw - p);

        const double x = std::max(std::abs(l), std::abs(r));
        // Jumps to a louder sample at once, otherwise falls toward the current level, not toward
        // 0.
        pk = pk < x ? x : x + decay * (pk - x);
    }

    power = pw;
    peak = pk;
    for (int k = 0; k < kRanges; ++k)
    {
        midEnergy[k] = mid[k];
        sideEnergy[k] = side[k];
    }

    smoothEnergies(bands.data(), bandState, bandEnergy, kBands, c, mono, numSamples);
}
} // namespace ms
