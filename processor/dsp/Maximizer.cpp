#include "processor/dsp/Maximizer.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadMath.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The transient boosts of a stretch: 10^(dB/20) of 20·log10(ratio)·exponent dB, capped at
// +12 dB, is ratio^exponent capped at 10^0.6. Only the samples whose ratio exceeds 1 are
// lifted; the others get an unused value.
GLIM_HOT_LOOP
void transientBoosts (const double* ratio, double exponent, int n, double* boost) noexcept
{
    constexpr double kTopLog = 0.6 * 2.302585092994045684;
    constexpr size_t K = 4;
    for (int j = 0; j < n; j += 4 * (int) K)
    {
        quad::Quad x[K];
        for (int k = 0; k < 4 * (int) K; ++k)
            x[k / 4][k % 4] = j + k < n && ratio[j + k] > 1.0 ? ratio[j + k] : 1.0;
        // One register after another; inlined, their chains overlap.
        for (auto& v : x)
            v = quad::log (v);
        for (auto& v : x)
        {
            v = v * exponent;
            v = v < kTopLog ? v : kTopLog;
        }
        for (auto& v : x)
            v = quad::exp (v);
        for (int k = 0; k < 4 * (int) K && j + k < n; ++k)
            boost[j + k] = x[k / 4][k % 4];
    }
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
    fineLookAhead = delayLength - FinePeakDetector::kDelay;
    fineHold = std::clamp (fineLookAhead / 4, 0, 6);
    activeRamp = lookAhead;
    counter = 0;
    gainReductionDb = 0.0f;

    fastAttack = envelopeCoefficient (0.0007, sampleRate);
    slowAttack = envelopeCoefficient (0.028, sampleRate);
    release = envelopeCoefficient (0.090, sampleRate);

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
        c.fine.clear();
        c.lastFinePeak = 0.0f;
        c.fastEnv = 0.0;
        c.slowEnv = 0.0;
    }
}

void Maximizer::process (float* left, float* right, int numSamples, const MaximizerSettings& s) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
    {
        gainReductionDb = 0.0f;
        return;
    }

    const float ceilLin = dbToGain (std::min (s.ceiling, 0.0f));
    const float targetGain = s.enabled ? dbToGain (s.gain) : 1.0f;

    const int m = std::clamp (s.mode, 0, 3);
    const double releaseMs = kModeRelease[m] * 3.0 * std::pow (200.0, s.character / 10.0);
    const double cR = std::exp (-1.0 / (std::max (releaseMs, 0.01) * 0.001 * sampleRate));
    const double cS = std::exp (-1.0 / (std::max (4.0 * releaseMs, 0.01) * 0.001 * sampleRate));

    const float link = std::clamp (s.stereoLink / 100.0f, 0.0f, 1.0f);
    const double trans = std::clamp (s.transients / 100.0f, 0.0f, 1.0f) * 0.6;
    const bool transientOn = trans > 0.0 && s.enabled;
    const bool clipOn = s.mode > 0 && s.enabled;

    const float clipLimit = ceilLin * dbToGain (kClipHeadroomDb[m]);
    const float knee = 0.7f * clipLimit;
    const float clipSpan = clipLimit - knee;

    const bool fine = usesFineEstimate (s.truePeak);
    const int reach = reachFrames (s.truePeak);
    const int ramp = rampFrames (s.truePeak);
    if (ramp != activeRamp)
        changeRamp (ramp);

    const int boxSize = ramp + 1;
    const int queueSize = lookAhead + 2;   // the queue's ring holds the longer window
    const std::int64_t window = reach + 1;
    const bool enabled = s.enabled;
    const bool truePeak = s.truePeak;

    // Ring positions follow the frame counter; kept as running indices so the
    // sample loop needs no division.
    int centreIndex = static_cast<int> (counter % kCentreDelay);
    int boxIndex = static_cast<int> (counter % boxSize);
    int delayIndex = static_cast<int> (counter % delayLength);
    std::int64_t frame = counter;
    float gain = smoothedGain;

    // The channel state in locals over the block: the float stores into the audio
    // could otherwise alias every member and force it back to memory each sample.
    struct Lane
    {
        float* io;
        float* delay;
        float* minValues;
        std::int64_t* minPositions;
        float* boxcar;
        float* centre;
        int head, tail;
        double envelope, boxSum, fastEnv, slowEnv;
    };

    Lane lanes[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        lanes[ch] = { ch == 0 ? left : right, c.delay.data(), c.minValues.data(), c.minPositions.data(),
                      c.boxcar.data(), c.centre, c.head, c.tail, c.envelope, c.boxSum, c.fastEnv, c.slowEnv };
    }

    // Switched off with the input gain back at 1 and the limiter released so far that
    // its stored gains are all exactly 1, every frame of the call passes its sample
    // through with a gain of exactly 1 and leaves the limiter as it is, but for the
    // envelope's last approach to 1: the call is the bare delay and that approach.
    // The queue may keep its entry of 1: any later push of a gain replaces it.
    bool pureDelay = ! enabled && gain == 1.0f;
    for (const auto& c : lanes)
    {
        const bool queueAtOne = c.head == c.tail || c.minValues[c.head] >= 1.0f;
        pureDelay = pureDelay && queueAtOne && static_cast<float> (c.envelope) == 1.0f && c.boxSum >= boxSize
                    && std::all_of (c.boxcar, c.boxcar + boxSize, [] (float b) { return b == 1.0f; });
    }

    // The stages before the limiter do not depend on its gain: they run over a chunk
    // first, channel by channel, so the true-peak sums can take four frames at once.
    constexpr int kChunk = 64;
    float gains[kChunk];
    float x[2][kChunk];
    float peaks[kChunk];
    float required[2][kChunk];
    double smallestGain = 1.0;

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);

        for (int j = 0; j < n; ++j)
        {
            // In float the glide stalls a few 1e-5 short of its target; land on it then,
            // so a switched-off Maximizer returns to an exact delay.
            const float glided = gain + (targetGain - gain) * 0.002f;
            gain = glided == gain ? targetGain : glided;
            gains[j] = gain;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = lanes[ch];
            const float* in = c.io + start;
            float* v = x[ch];

            for (int j = 0; j < n; ++j)
            {
                const float product = in[j] * gains[j];
                // A NaN or infinity would stick in the transient envelopes and leave the
                // output unclamped: it counts as silence, like in the meters.
                v[j] = std::isfinite (product) ? product : 0.0f;
            }

            if (transientOn)
            {
                // The envelopes follow the unboosted signal, so they run first over the
                // stretch; the boosts then take four samples at once.
                // The fast and the slow envelope side by side in one lane pair: the attack or
                // release choice, which follows the music, is a mask and never a jump.
                const double exponent = trans * 1.2;
                StereoPair env = stereoPair (c.fastEnv, c.slowEnv);
                double ratio[kChunk];
                const StereoPair attack = stereoPair (fastAttack, slowAttack), decay = bothLanes (release);
                for (int j = 0; j < n; ++j)
                {
                    const StereoPair a = bothLanes (std::abs (static_cast<double> (v[j])));
                    env = (a > env ? attack : decay) * (env - a) + a;
                    ratio[j] = (env[0] + 1e-9) / (env[1] + 1e-9);
                }
                const double fastEnv = env[0], slowEnv = env[1];

                double boost[kChunk];
                transientBoosts (ratio, exponent, n, boost);
                for (int j = 0; j < n; ++j)
                {
                    if (ratio[j] > 1.0)
                    {
                        const float boosted = v[j] * static_cast<float> (boost[j]);
                        v[j] = std::isfinite (boosted) ? boosted : 0.0f;
                    }
                }
                c.fastEnv = fastEnv;
                c.slowEnv = slowEnv;
            }

            if (clipOn)
            {
                for (int j = 0; j < n; ++j)
                {
                    const float a = std::abs (v[j]);
                    if (a > knee)
                    {
                        const float shaped = knee + clipSpan * std::tanh ((a - knee) / clipSpan);
                        v[j] = v[j] < 0.0f ? -shaped : shaped;
                    }
                }
            }

            auto& detector = channels[ch].interpolator;
            auto& fineDetector = channels[ch].fine;
            if (! enabled)
            {
                // Switched off, nothing reads the estimate: the windows only move on.
                // The fine peak of the call's last frame is still taken, since the
                // first frame after switching on limits by it too.
                if (fine && start + n == numSamples)
                {
                    fineDetector.push (v, n - 1);
                    fineDetector.pushBlock (v + n - 1, 1, peaks + n - 1);
                }
                else if (fineLookAhead >= 8)
                    fineDetector.push (v, n);
                else
                    for (int j = 0; j < n; ++j)
                        detector.push (v[j]);
            }
            else if (fine)
                fineDetector.pushBlock (v, n, peaks);
            else if (truePeak)
                detector.pushBlock (v, n, peaks);
            else if (fineLookAhead >= 8)
                fineDetector.push (v, n);
            else
                for (int j = 0; j < n; ++j)
                    detector.push (v[j]);

            int index = centreIndex;
            float* need = required[ch];
            if (! enabled)
            {
                for (int j = 0; j < n; ++j)
                {
                    c.centre[index] = v[j];
                    index = index + 1 == kCentreDelay ? 0 : index + 1;
                    need[j] = 1.0f;
                }
                if (fine && start + n == numSamples)
                    channels[ch].lastFinePeak = peaks[n - 1];
                continue;
            }

            float before = channels[ch].lastFinePeak;
            for (int j = 0; j < n; ++j)
            {
                const float centre = c.centre[index];
                c.centre[index] = v[j];
                index = index + 1 == kCentreDelay ? 0 : index + 1;

                float peak = std::abs (centre);
                if (fine)
                {
                    // The crest between two samples limits both of them: the gain
                    // still moves a little from one sample to the next.
                    peak = std::max (peaks[j], before);
                    before = peaks[j];
                }
                else if (truePeak)
                    peak = std::max (peak, peaks[j]);
                need[j] = (enabled && peak > ceilLin) ? ceilLin / peak : 1.0f;
            }
            channels[ch].lastFinePeak = before;
        }

        centreIndex = static_cast<int> ((centreIndex + n) % kCentreDelay);

        if (pureDelay)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = lanes[ch];
                int index = delayIndex;
                double envelope = c.envelope;
                for (int j = 0; j < n; ++j)
                {
                    c.io[start + j] = c.delay[index];
                    c.delay[index] = x[ch][j];
                    index = index + 1 == delayLength ? 0 : index + 1;
                    envelope = 1.0 + (envelope - 1.0) * cR;   // as the limiter releases
                }
                c.envelope = envelope;
            }
            frame += n;
            boxIndex = static_cast<int> ((boxIndex + n) % boxSize);
            delayIndex = static_cast<int> ((delayIndex + n) % delayLength);
            continue;
        }

        for (int j = 0; j < n; ++j)
        {
            const float lowest = std::min (required[0][j], required[1][j]);

            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = lanes[ch];
                const float g = required[ch][j] + (lowest - required[ch][j]) * link;

                // Sliding minimum over the last L + 1 frames. Expired entries leave
                // before the push, so the queue never holds more than L + 1 of its
                // L + 2 slots and head == tail can only mean empty.
                int head = c.head, tail = c.tail;
                while (head != tail && c.minPositions[head] <= frame - window)
                    head = head + 1 == queueSize ? 0 : head + 1;

                while (head != tail)
                {
                    const int last = tail == 0 ? queueSize - 1 : tail - 1;
                    if (c.minValues[last] < g)
                        break;
                    tail = last;
                }

                c.minValues[tail] = g;
                c.minPositions[tail] = frame;
                tail = tail + 1 == queueSize ? 0 : tail + 1;
                c.head = head;
                c.tail = tail;

                const double minimum = c.minValues[head];

                if (c.envelope > minimum)
                    c.envelope = minimum;
                else
                    c.envelope = minimum + (c.envelope - minimum) * (c.envelope < 0.7 ? cS : cR);

                // The running sum adds exactly the value it will later subtract, so it
                // never drifts away from the ring's true sum.
                const float stored = static_cast<float> (c.envelope);
                c.boxSum += static_cast<double> (stored) - c.boxcar[boxIndex];
                c.boxcar[boxIndex] = stored;
                const double limiterGain = std::min (c.boxSum / boxSize, 1.0);

                float out = static_cast<float> (c.delay[delayIndex] * limiterGain);
                c.delay[delayIndex] = x[ch][j];
                if (enabled)
                    out = std::clamp (out, -ceilLin, ceilLin);
                c.io[start + j] = out;

                smallestGain = std::min (smallestGain, limiterGain);
            }

            ++frame;
            boxIndex = boxIndex + 1 == boxSize ? 0 : boxIndex + 1;
            delayIndex = delayIndex + 1 == delayLength ? 0 : delayIndex + 1;
        }
    }

    counter = frame;
    smoothedGain = gain;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        const auto& l = lanes[ch];
        c.head = l.head;
        c.tail = l.tail;
        c.envelope = l.envelope;
        c.boxSum = l.boxSum;
        c.fastEnv = l.fastEnv;
        c.slowEnv = l.slowEnv;
    }

    gainReductionDb = smallestGain <= 0.0
                          ? -60.0f
                          : static_cast<float> (std::max (gainToDb (smallestGain), -60.0));
}

void Maximizer::changeRamp (int ramp) noexcept
{
    // The boxcar restarts at the gain it has reached, so the switch makes no step.
    const int oldSize = activeRamp + 1;
    const int newSize = ramp + 1;
    for (auto& c : channels)
    {
        const auto level = static_cast<float> (std::min (c.boxSum / oldSize, 1.0));
        std::fill (c.boxcar.begin(), c.boxcar.begin() + newSize, level);
        c.boxSum = static_cast<double> (level) * newSize;
    }
    activeRamp = ramp;
}

} // namespace ms
