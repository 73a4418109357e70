#include "processor/dsp/Maximizer.h"

#include <algorithm>
#include <cmath>

namespace ms
{

namespace
{
// Indexed by the clamped mode: release scale and the soft clipper's limit above
// the ceiling (99 dB: mode 0 never clips).
constexpr float kModeRelease[4] { 1.6f, 1.0f, 0.45f, 0.12f };
constexpr float kClipHeadroomDb[4] { 99.0f, 2.5f, 1.2f, 0.3f };

double envelopeCoefficient (double seconds, double rate)
{
    return std::exp (-1.0 / (seconds * rate));
}
} // namespace

Maximizer::Maximizer()
{
    prepare (44100.0);
}

void Maximizer::prepare (double rate)
{
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? rate : 44100.0;
    lookAhead = std::max (8, static_cast<int> (std::round (0.0015 * sampleRate)));
    delayLength = lookAhead + kCentreDelay;
    counter = 0;
    gainReductionDb = 0.0f;

    const auto queueSize = static_cast<size_t> (lookAhead + 2);
    const auto boxSize = static_cast<size_t> (lookAhead + 1);

    for (auto& c : channels)
    {
        c.delay.assign (static_cast<size_t> (delayLength), 0.0f);
        c.minValues.assign (queueSize, 1.0f);
        c.minPositions.assign (queueSize, 0);
        c.boxcar.assign (boxSize, 1.0f);
        std::fill (std::begin (c.centre), std::end (c.centre), 0.0f);
        c.head = 0;
        c.tail = 0;
        c.envelope = 1.0;
        c.boxSum = static_cast<double> (boxSize);
        c.interpolator.clear();
        c.fastAttack = envelopeCoefficient (0.0007, sampleRate);
        c.slowAttack = envelopeCoefficient (0.028, sampleRate);
        c.release = envelopeCoefficient (0.090, sampleRate);
        c.fastEnv = 0.0;
        c.slowEnv = 0.0;
        c.transientDb = 0.0f;
    }
}

void Maximizer::process (float* left, float* right, int numSamples, const MaximizerSettings& s) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
    {
        gainReductionDb = 0.0f;
        return;
    }

    const float ceilLin = std::pow (10.0f, 0.05f * std::min (s.ceiling, 0.0f));
    const float targetGain = s.enabled ? std::pow (10.0f, 0.05f * s.gain) : 1.0f;

    const int m = std::clamp (s.mode, 0, 3);
    const double releaseMs = kModeRelease[m] * 3.0 * std::pow (200.0, s.character / 10.0);
    const double cR = std::exp (-1.0 / (std::max (releaseMs, 0.01) * 0.001 * sampleRate));
    const double cS = std::exp (-1.0 / (std::max (4.0 * releaseMs, 0.01) * 0.001 * sampleRate));

    const float link = std::clamp (s.stereoLink / 100.0f, 0.0f, 1.0f);
    const double trans = std::clamp (s.transients / 100.0f, 0.0f, 1.0f) * 0.6;
    const bool transientOn = trans > 0.0 && s.enabled;
    const bool clipOn = s.mode > 0 && s.enabled;

    const float clipLimit = ceilLin * std::pow (10.0f, 0.05f * kClipHeadroomDb[m]);
    const float knee = 0.7f * clipLimit;
    const float clipSpan = clipLimit - knee;

    const int boxSize = lookAhead + 1;
    const int queueSize = lookAhead + 2;
    const std::int64_t window = boxSize;

    // Ring positions follow the frame counter; kept as running indices so the
    // sample loop needs no division.
    int centreIndex = static_cast<int> (counter % kCentreDelay);
    int boxIndex = static_cast<int> (counter % boxSize);
    int delayIndex = static_cast<int> (counter % delayLength);

    float* io[2] { left, right };
    double smallestGain = 1.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // In float the glide stalls a few 1e-5 short of its target; land on it then,
        // so a switched-off Maximizer returns to an exact delay.
        const float glided = smoothedGain + (targetGain - smoothedGain) * 0.002f;
        smoothedGain = glided == smoothedGain ? targetGain : glided;

        float x[2];
        float required[2];

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = channels[ch];
            float v = io[ch][i] * smoothedGain;

            // A NaN or infinity would stick in the transient envelopes and leave the
            // output unclamped: it counts as silence, like in the meters.
            if (! std::isfinite (v))
                v = 0.0f;

            if (transientOn)
            {
                const double a = std::abs (static_cast<double> (v));
                c.fastEnv = (a > c.fastEnv ? c.fastAttack : c.release) * (c.fastEnv - a) + a;
                c.slowEnv = (a > c.slowEnv ? c.slowAttack : c.release) * (c.slowEnv - a) + a;
                const double db = std::clamp (20.0 * std::log10 ((c.fastEnv + 1e-9) / (c.slowEnv + 1e-9)) * trans * 1.2,
                                              -12.0, 12.0);
                c.transientDb = static_cast<float> (db);
                if (db > 0.0)
                    v *= static_cast<float> (std::pow (10.0, db / 20.0));
                if (! std::isfinite (v))
                    v = 0.0f;
            }

            if (clipOn)
            {
                const float a = std::abs (v);
                if (a > knee)
                {
                    const float shaped = knee + clipSpan * std::tanh ((a - knee) / clipSpan);
                    v = v < 0.0f ? -shaped : shaped;
                }
            }

            const float centre = c.centre[centreIndex];
            c.centre[centreIndex] = v;
            c.interpolator.push (v);

            float peak = std::abs (centre);
            if (s.truePeak)
                peak = std::max (peak, c.interpolator.peak());

            required[ch] = (s.enabled && peak > ceilLin) ? ceilLin / peak : 1.0f;
            x[ch] = v;
        }

        const float lowest = std::min (required[0], required[1]);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = channels[ch];
            const float g = required[ch] + (lowest - required[ch]) * link;

            // Sliding minimum over the last L + 1 frames. Expired entries leave
            // before the push, so the queue never holds more than L + 1 of its
            // L + 2 slots and head == tail can only mean empty.
            while (c.head != c.tail && c.minPositions[static_cast<size_t> (c.head)] <= counter - window)
                c.head = c.head + 1 == queueSize ? 0 : c.head + 1;

            while (c.head != c.tail)
            {
                const int last = c.tail == 0 ? queueSize - 1 : c.tail - 1;
                if (c.minValues[static_cast<size_t> (last)] < g)
                    break;
                c.tail = last;
            }

            c.minValues[static_cast<size_t> (c.tail)] = g;
            c.minPositions[static_cast<size_t> (c.tail)] = counter;
            c.tail = c.tail + 1 == queueSize ? 0 : c.tail + 1;

            const double minimum = c.minValues[static_cast<size_t> (c.head)];

            if (c.envelope > minimum)
                c.envelope = minimum;
            else
                c.envelope = minimum + (c.envelope - minimum) * (c.envelope < 0.7 ? cS : cR);

            // The running sum adds exactly the value it will later subtract, so it
            // never drifts away from the ring's true sum.
            const float stored = static_cast<float> (c.envelope);
            c.boxSum += static_cast<double> (stored) - c.boxcar[static_cast<size_t> (boxIndex)];
            c.boxcar[static_cast<size_t> (boxIndex)] = stored;
            const double gain = std::min (c.boxSum / boxSize, 1.0);

            float out = static_cast<float> (c.delay[static_cast<size_t> (delayIndex)] * gain);
            c.delay[static_cast<size_t> (delayIndex)] = x[ch];
            if (s.enabled)
                out = std::clamp (out, -ceilLin, ceilLin);
            io[ch][i] = out;

            smallestGain = std::min (smallestGain, gain);
        }

        ++counter;
        centreIndex = centreIndex + 1 == kCentreDelay ? 0 : centreIndex + 1;
        boxIndex = boxIndex + 1 == boxSize ? 0 : boxIndex + 1;
        delayIndex = delayIndex + 1 == delayLength ? 0 : delayIndex + 1;
    }

    gainReductionDb = smallestGain <= 0.0
                          ? -60.0f
                          : static_cast<float> (std::max (20.0 * std::log10 (smallestGain), -60.0));
}

} // namespace ms
