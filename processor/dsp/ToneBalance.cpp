#include "processor/dsp/ToneBalance.h"

#include "processor/dsp/DspMath.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/Chunk.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kOctaves = ms::kOctaveBands;
    using ms::kMaxChunk;

    // Octaves 3..8 (250 Hz .. 8 kHz) carry the reference level of targets and readings.
    constexpr int kMeanFirst = 3;
    constexpr int kMeanLast = 8;

    // Octaves 5..8 (1 .. 8 kHz) are the ones the clarity lifts.
    constexpr int kClarityFirst = 5;

    // Samples between two gain updates.
    constexpr int kUpdatePeriod = 32;
}

namespace ms
{
void ToneBalance::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    const auto calibration = bandCalibration(sampleRate);

    for (int k = 0; k < kOctaves; ++k)
    {
        detectors[(size_t) k] = octaveDetectorSection(k, sampleRate);
        // Calibrated so that pink noise reads the same in every octave.
        normDb[k] = calibration.octavesDb[(size_t) k];

        bells[(size_t) k] = eq::Section {};
        bellTangents[(size_t) k] = correctionTangent(kOctaveCentres[k], sampleRate);
        detectorState[k][0] = detectorState[k][1] = 0.0;
        for (auto& channel : bellState)
            channel[k][0] = channel[k][1] = 0.0;
        energy[k] = 0.0;
        gainDb[k] = 0.0f;
        levelDb[k] = 0.0f;
    }
    counter = 0;
}

void ToneBalance::set(float amount, int speed, const float* targets, float tilt, float clarityPercent) noexcept
{
    // BalanceSpeed "Langsam", "Mittel", "Schnell".
    static constexpr double times[3] = { 3000.0, 900.0, 250.0 };
    const double t = times[std::clamp(speed, 0, 2)];
    coefficient = std::exp(-1.0 / (std::max(t, 0.01) * 0.001 * sampleRate));

    strength = std::clamp(amount / 100.0f, 0.0f, 1.0f);
    clarity = std::clamp(clarityPercent / 100.0f, 0.0f, 1.0f);

    balanceTargetShape(targets, tilt, targetDb);
}

void balanceTargetShape(const float* targets, float tilt, float* out) noexcept
{
    float tilted[kOctaves];
    float mean = 0.0f;
    for (int k = 0; k < kOctaves; ++k)
        tilted[k] = targets[k] + tilt * (float) (k - 5);
    for (int k = kMeanFirst; k <= kMeanLast; ++k)
        mean += tilted[k];
    mean /= (float) (kMeanLast - kMeanFirst + 1);

    for (int k = 0; k < kOctaves; ++k)
        out[k] = tilted[k] - mean;
}

void ToneBalance::process(float* left, float* right, int numSamples) noexcept
{
    numSamples = std::min(numSamples, kMaxChunk);

    double l[kMaxChunk], r[kMaxChunk], m[kMaxChunk];
    for (int j = 0; j < numSamples; ++j)
    {
        l[j] = left[j];
        r[j] = right[j];
        m[j] = 0.5 * (l[j] + r[j]);
    }

    // The detectors measure the input and the bells never feed back into them, so the chunk is
    // worked through in stretches between two gain updates: detectors up to and including the
    // update sample, then the bells with the old gains up to just before it. Each stretch runs
    // octave by octave; the samples are the same as going sample by sample.
    auto runDetectors = [this, &m](int from, int to)
    {
        smoothEnergies(detectors.data(), detectorState, energy, kOctaves, coefficient, m + from, to - from);
    };

    auto runBells = [this, &l, &r](int from, int to)
    {
        const eq::Section* sections[kOctaves];
        double* stateLeft[kOctaves];
        double* stateRight[kOctaves];
        int count = 0;
        for (int k = 0; k < kOctaves; ++k)
        {
            if (std::abs(gainDb[k]) < 0.01f)
                continue;
            sections[count] = &bells[(size_t) k];
            stateLeft[count] = bellState[0][k];
            stateRight[count] = bellState[1][k];
            ++count;
        }
        runSeries(sections, stateLeft, stateRight, count, l + from, r + from, to - from);
    };

    auto updateGains = [this]()
    {
        float absolute[kOctaves];
        float mean = 0.0f;
        for (int k = 0; k < kOctaves; ++k)
            absolute[k] = (float) powerToDb(std::max(energy[k], 1e-14)) - normDb[k];
        for (int k = kMeanFirst; k <= kMeanLast; ++k)
            mean += absolute[k];
        mean /= (float) (kMeanLast - kMeanFirst + 1);

        for (int k = 0; k < kOctaves; ++k)
        {
            levelDb[k] = absolute[k] - mean;
            const float e = levelDb[k] - targetDb[k];

            // In silence the correction returns to 0 dB instead of lifting the noise.
            float c = (mean < -85.0f || absolute[k] < -100.0f) ? 0.0f : -e * strength;
            float upper = 3.0f;
            if (k >= kClarityFirst && k <= kMeanLast && e < 0.0f)
            {
                upper += 3.0f * clarity;
                c += 0.8f * clarity * std::min(-e, 3.0f);
            }

            gainDb[k] += 0.05f * (std::clamp(c, -6.0f, upper) - gainDb[k]);
            bells[(size_t) k] = correctionBell(kOctaveCentres[k], 1.0f, gainDb[k], sampleRate, bellTangents[(size_t) k]);
        }
    };

    int detectorFrom = 0;
    int bellFrom = 0;
    while (detectorFrom < numSamples)
    {
        // The update comes on the sample that finds the counter at 31 or more.
        const int update = detectorFrom + std::max(0, kUpdatePeriod - 1 - counter);
        if (update >= numSamples)
        {
            runDetectors(detectorFrom, numSamples);
            counter += numSamples - detectorFrom;
            break;
        }

        runDetectors(detectorFrom, update + 1);
        runBells(bellFrom, update);
        updateGains();
        counter = 0;
        bellFrom = update;
        detectorFrom = update + 1;
    }
    runBells(bellFrom, numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        left[j] = (float) l[j];
        right[j] = (float) r[j];
    }
}

void foldToOctaves(const float* spectrum, float floorDb, float* out) noexcept
{
    for (int o = 0; o < kOctaves; ++o)
    {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            const double ratio = ms::thirdOctaveCentre(i) / ms::kOctaveCentres[o];
            if (ratio > 0.7 && ratio < 1.42 && spectrum[i] > floorDb)
            {
                sum += dbToPower(spectrum[i]);
                ++count;
            }
        }
        out[o] = count > 0 ? (float) powerToDb(sum / count) : 0.0f;
    }
}
} // namespace ms
