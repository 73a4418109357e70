#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/StereoPair.h"

#include <array>
#include <cmath>
#include <cstring>

namespace ms
{
namespace
{

// Loudness a histogram bin stands for: its centre, in float as the bins are defined.
float binCentre (int j) noexcept
{
    // Bin 0 gives -69.95 LUFS and bin 759 gives 5.95.
    return (static_cast<float> (j) + 0.5f) * 0.1f - 70.0f;
}

// Mean-square power of each bin centre. Built once at load time so that the step ends
// on the audio thread do table look-ups instead of 1520 pow calls.
const std::array<double, LoudnessMeter::kBins> kBinPower = []
{
    std::array<double, LoudnessMeter::kBins> table {};
    for (int j = 0; j < LoudnessMeter::kBins; ++j)
        table[(size_t) j] = dbToPower (static_cast<double> (binCentre (j)) + 0.691);
    return table;
}();

// The range is tested before the cast, because converting an out-of-range double to int is
// undefined. The negated comparison also sends NaN to bin 0; anything louder than the scale lands
// in the last bin.
int clampBin (double index) noexcept
{
    if (! (index >= 0.0))
        return 0;
    if (index >= LoudnessMeter::kBins - 1)
        return LoudnessMeter::kBins - 1;
    return static_cast<int> (index);
}

int loudnessBin (float lufs) noexcept
{
    // -23 LUFS gives (-23 + 70) * 10 = 470, the bin that runs from -23.0 to -22.9.
    return clampBin (std::floor ((static_cast<double> (lufs) + 70.0) * 10.0));
}

// Bin of the relative gate that lies gateLu below the mean power of the histogram.
int relativeGateBin (double meanPower, double gateLu) noexcept
{
    if (! (meanPower > 0.0))
        return 0;
    return clampBin (std::floor ((-0.691 + powerToDb (meanPower) - gateLu + 70.0) * 10.0));
}

// Mean power over the bins from `first` up (0 when nothing was counted there).
double meanPower (const int* histogram, int first = 0) noexcept
{
    double sum = 0.0;
    long long count = 0;
    for (int j = first; j < LoudnessMeter::kBins; ++j)
    {
        sum += histogram[j] * kBinPower[(size_t) j];
        count += histogram[j];
    }
    return sum / static_cast<double> (count > 0 ? count : 1);
}

float toLufs (double meanSquare) noexcept
{
    return meanSquare > 0.0 ? static_cast<float> (-0.691 + powerToDb (meanSquare)) : -120.0f;
}

bool isStable (const double* c) noexcept
{
    for (int i = 0; i < 5; ++i)
        if (! std::isfinite (c[i]))
            return false;
    // The stability triangle of a second-order section: both poles lie inside the unit circle
    // exactly when |a2| < 1 and |a1| < 1 + a2.
    return std::abs (c[4]) < 1.0 && std::abs (c[3]) < 1.0 + c[4];
}

} // namespace

//==============================================================================
TruePeakDetector::TruePeakDetector()
{
    for (int p = 0; p < kPhases; ++p)
    {
        for (int t = 0; t < kTaps; ++t)
        {
            // n walks one 48-point prototype from -24 to 23, in quarter samples from the sinc's
            // centre. Phase 0 meets the centre at t = 6 and the sinc's zeros elsewhere, so it is
            // in effect a pure delay of 6 samples; phase 1 peaks at a delay of 5.75. The window
            // would reach zero at n = 25 or -25, just outside the taps.
            const int n = 4 * t + p - 24;
            const double x = n / 4.0;
            const double sinc = std::abs (x) < 1e-9 ? 1.0 : std::sin (kPi * x) / (kPi * x);
            const double window = 0.5 + 0.5 * std::cos (kPi * n / 25.0);
            taps[p][t] = static_cast<float> (sinc * window);
        }
    }
    clear();
}

void TruePeakDetector::pushBlock (const float* x, int n, float* peaks) noexcept
{
    typedef float Lanes __attribute__ ((vector_size (16)));
    constexpr int kChunk = 64;
    constexpr int kOlder = kTaps - 1;

    Lanes tap[kPhases][kTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int t = 0; t < kTaps; ++t)
            tap[p][t] = Lanes { taps[p][t], taps[p][t], taps[p][t], taps[p][t] };

    // The window as one line: the eleven samples before the chunk, then the chunk.
    float line[kOlder + kChunk];
    // The full window starts at history[position]; its oldest sample is left out, since the first
    // new sample pushes it out.
    for (int k = 0; k < kOlder; ++k)
        line[k] = history[position + 1 + k];

    for (int start = 0; start < n; start += kChunk)
    {
        const int m = n - start < kChunk ? n - start : kChunk;
        for (int j = 0; j < m; ++j)
        {
            line[kOlder + j] = x[start + j];
            // The history is kept in step although the sums below read from line, so next, phase
            // or another pushBlock can follow.
            push (x[start + j]);
        }

        int j = 0;
        for (; j + 4 <= m; j += 4)
        {
            Lanes y0 {}, y1 {}, y2 {}, y3 {};
            for (int t = 0; t < kTaps; ++t)
            {
                Lanes h;
                // Lane q gets the sample t places before x[start + j + q]. The lowest index read
                // is j, at t = 11, so the load stays inside line; memcpy allows any alignment.
                std::memcpy (&h, line + kOlder + j - t, sizeof (h));
                y0 += tap[0][t] * h;
                y1 += tap[1][t] * h;
                y2 += tap[2][t] * h;
                y3 += tap[3][t] * h;
            }
            const Lanes zero {};
            Lanes top {};
            for (const Lanes y : { y0, y1, y2, y3 })
            {
                const Lanes a = y < zero ? -y : y;
                // A NaN compares false and leaves top as it was, as in peakOfWindow.
                top = a > top ? a : top;
            }
            std::memcpy (peaks + start + j, &top, sizeof (top));
        }

        for (; j < m; ++j)
            peaks[start + j] = peakOfWindow (line + kOlder + j);

        // Carries the last eleven samples to the front for the next chunk. Copying upwards is
        // right even when m is under eleven and the ranges overlap, because each source lies ahead
        // of its target.
        for (int k = 0; k < kOlder; ++k)
            line[k] = line[m + k];
    }
}

void TruePeakDetector::clear() noexcept
{
    for (float& h : history)
        h = 0.0f;
    position = 0;
}

//==============================================================================
LoudnessMeter::LoudnessMeter() noexcept
{
    prepare (48000.0);
}

void LoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    const double fs = newSampleRate;

    // High shelf of the K-weighting (about +4 dB above 1.7 kHz).
    {
        const double K = std::tan (5284.078578647628 / fs);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        pre[0] = (Vh + Vb * K / Q + K * K) / a0;
        pre[1] = 2.0 * (K * K - Vh) / a0;
        pre[2] = (Vh - Vb * K / Q + K * K) / a0;
        pre[3] = 2.0 * (K * K - 1.0) / a0;
        pre[4] = (1.0 - K / Q + K * K) / a0;
    }

    // RLB high pass (38 Hz). The numerator stays 1, -2, 1 as the standard gives it.
    {
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double d = 1.0 + K / Q + K * K;
        rlb[0] = 1.0;
        rlb[1] = -2.0;
        rlb[2] = 1.0;
        rlb[3] = 2.0 * (K * K - 1.0) / d;
        rlb[4] = (1.0 - K / Q + K * K) / d;
    }

    // A rate of 0, a negative or non-finite rate, or one so low that the shelf lies
    // above Nyquist would give NaN or unstable filters: such a meter reads nothing.
    usable = fs > 0.0 && std::isfinite (fs) && isStable (pre) && isStable (rlb);

    const double steps = usable ? std::round (0.1 * fs) : 1.0;
    // At 48 kHz a step is 4800 samples. The lower bound of 1 keeps the division in endStep valid,
    // and the upper one keeps the cast within int.
    blockSize = steps < 2.0 ? 1 : (steps > 1.0e9 ? 1000000000 : static_cast<int> (steps));

    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (double& z : state)
        z = 0.0;
    leftPeak.clear();
    rightPeak.clear();
    samplesInBlock = 0;
    blockCount = 0;
    gatedBlocks = 0;
    blockSum = 0.0;
    for (double& p : stepPowers)
        p = 0.0;
    for (int j = 0; j < kBins; ++j)
    {
        momentaryHistogram[j] = 0;
        shortTermHistogram[j] = 0;
    }
    momentary = -120.0f;
    shortTerm = -120.0f;
    integrated = -120.0f;
    loudnessRange = 0.0f;
    truePeak = 0.0f;
}

void LoudnessMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || ! usable)
        return;

    using Pair = StereoPair;
    constexpr int kChunk = 128;

    // Both K-weighting stages in transposed direct form II, the two channels in one
    // lane pair, coefficients and states held in registers over the block.
    const Pair p0 = bothLanes (pre[0]), p1 = bothLanes (pre[1]), p2 = bothLanes (pre[2]);
    const Pair p3 = bothLanes (pre[3]), p4 = bothLanes (pre[4]);
    const Pair r0 = bothLanes (rlb[0]), r1 = bothLanes (rlb[1]), r2 = bothLanes (rlb[2]);
    const Pair r3 = bothLanes (rlb[3]), r4 = bothLanes (rlb[4]);
    // Lane 0 is left and lane 1 right, while state keeps each channel's four values together,
    // hence the index pairs four apart.
    Pair pz1 = stereoPair (state[0], state[4]), pz2 = stereoPair (state[1], state[5]);
    Pair rz1 = stereoPair (state[2], state[6]), rz2 = stereoPair (state[3], state[7]);

    float l[kChunk], r[kChunk], pl[kChunk], pr[kChunk];
    double sum = blockSum;
    int inBlock = samplesInBlock;
    float top = truePeak;

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int m = numSamples - start < kChunk ? numSamples - start : kChunk;

        // A NaN or infinity would poison the filter states for good: it counts as
        // silence instead.
        for (int j = 0; j < m; ++j)
        {
            l[j] = std::isfinite (left[start + j]) ? left[start + j] : 0.0f;
            r[j] = std::isfinite (right[start + j]) ? right[start + j] : 0.0f;
        }

        leftPeak.pushBlock (l, m, pl);
        rightPeak.pushBlock (r, m, pr);
        for (int j = 0; j < m; ++j)
        {
            if (pl[j] > top)
                top = pl[j];
            if (pr[j] > top)
                top = pr[j];
        }

        for (int j = 0; j < m; ++j)
        {
            const Pair x = stereoPair ((double) l[j], (double) r[j]);
            // u is the shelf's output and the high pass's input. Each first state must be updated
            // before its second, because it needs the second's value from the previous sample.
            const Pair u = p0 * x + pz1;
            pz1 = p1 * x - p3 * u + pz2;
            pz2 = p2 * x - p4 * u;
            const Pair y = r0 * u + rz1;
            rz1 = r1 * u - r3 * y + rz2;
            rz2 = r2 * u - r4 * y;
            const Pair e = y * y;
            // The channels' powers are added, not averaged, so the same signal on both sides reads
            // about 3 dB above one side alone.
            sum += e[0] + e[1];

            if (++inBlock >= blockSize)
            {
                // endStep works on the members, so the local sum is handed over first and the
                // cleared values are fetched back. This can happen in mid-chunk, and several times
                // when steps are short.
                blockSum = sum;
                endStep();
                sum = blockSum;
                inBlock = samplesInBlock;
            }
        }
    }

    blockSum = sum;
    samplesInBlock = inBlock;
    truePeak = top;
    state[0] = pz1[0];
    state[1] = pz2[0];
    state[2] = rz1[0];
    state[3] = rz2[0];
    state[4] = pz1[1];
    state[5] = pz2[1];
    state[6] = rz1[1];
    state[7] = rz2[1];
}

void LoudnessMeter::endStep() noexcept
{
    const int n = blockCount;
    // blockCount still counts only the earlier steps here, so n is this step's index and n %
    // kRingSteps replaces the oldest entry once the ring is full.
    stepPowers[n % kRingSteps] = blockSum / blockSize;
    const int D = n + 1;
    blockCount = D;
    blockSum = 0.0;
    samplesInBlock = 0;

    // Windows that have not filled yet count their missing steps as silence.
    auto windowSum = [this, n, D] (int steps)
    {
        double sum = 0.0;
        const int available = D < steps ? D : steps;
        // n - k cannot go negative, because available is at most n + 1.
        for (int k = 0; k < available; ++k)
            sum += stepPowers[(n - k) % kRingSteps];
        return sum;
    };

    momentary = toLufs (0.25 * windowSum (4));
    shortTerm = toLufs (windowSum (kRingSteps) / kRingSteps);

    // Counting starts with the fourth step, when the 400 ms window is first full. A new window
    // follows every 100 ms, so neighbours overlap by 75%, and those at or below the absolute gate
    // of -70 LUFS are left out.
    if (n >= 3 && momentary > -70.0f)
    {
        ++momentaryHistogram[loudnessBin (momentary)];
        ++gatedBlocks;

        // The relative gate moves with the mean of everything counted so far, so it is found anew
        // and the histogram averaged again from there. Blocks once below it can count later.
        const int gate = relativeGateBin (meanPower (momentaryHistogram), 10.0);
        integrated = toLufs (meanPower (momentaryHistogram, gate));
    }

    if (n >= kRingSteps - 1)
    {
        if (shortTerm > -70.0f)
            ++shortTermHistogram[loudnessBin (shortTerm)];

        // The range is refreshed once a second, first at step 30; the histogram itself grows with
        // every step.
        if (D % 10 == 0)
        {
            const double mean = meanPower (shortTermHistogram);
            if (mean > 0.0)
            {
                const int gate = relativeGateBin (mean, 20.0);
                long long J = 0;
                for (int j = gate; j < kBins; ++j)
                    J += shortTermHistogram[j];

                if (J >= 2)
                {
                    // Ranks of the 10th and 95th percentiles, counted from 1: for J = 45 they are
                    // 5 and 43.
                    const double lowRank = std::ceil (0.1 * static_cast<double> (J));
                    const double highRank = std::ceil (0.95 * static_cast<double> (J));
                    float low = binCentre (kBins - 1);
                    float high = binCentre (kBins - 1);
                    bool lowFound = false;
                    long long running = 0;
                    for (int j = gate; j < kBins; ++j)
                    {
                        running += shortTermHistogram[j];
                        // The low rank must be tested before the high one: if both fall in the
                        // same bin, the break would otherwise leave low at the top of the scale.
                        // Here that case gives a range of 0.
                        if (! lowFound && static_cast<double> (running) >= lowRank)
                        {
                            low = binCentre (j);
                            lowFound = true;
                        }
                        if (static_cast<double> (running) >= highRank)
                        {
                            high = binCentre (j);
                            break;
                        }
                    }
                    loudnessRange = high - low;
                }
            }
        }
    }
}

} // namespace ms
