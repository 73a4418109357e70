#include "processor/dsp/FinePeakDetector.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ms
{

namespace
{
constexpr int kInner = FinePeakDetector::kFactor - 1;   // phases strictly between two samples
constexpr int kOlder = FinePeakDetector::kTaps - 1;
constexpr int kChunk = 64;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Eight frames side by side; without AVX the compiler runs each as two halves of four.
typedef float Lanes __attribute__ ((vector_size (32)));

// Helpers take and give vectors by reference: passed by value, an eight-float vector
// would change the calling convention between the AVX2 and the plain build.
void broadcast (Lanes& lanes, float v) noexcept
{
    for (int k = 0; k < 8; ++k)
        lanes[k] = v;
}

// taps[t][p] weighs the sample t pushes before the newest for the point (p + 1) / 6
// of a sample after the centre, in every lane. Each phase sums to 1, so DC
// passes exactly.
struct Taps
{
    Lanes taps[FinePeakDetector::kTaps][kInner];
};

const Taps kTapsTable = []
{
    constexpr double kBeta = 5.0;
    Taps table {};
    for (int p = 0; p < kInner; ++p)
    {
        double h[FinePeakDetector::kTaps];
        double sum = 0.0;
        for (int t = 0; t < FinePeakDetector::kTaps; ++t)
        {
            const double tau = (FinePeakDetector::kDelay - t) - (p + 1.0) / FinePeakDetector::kFactor;
            const double r = tau / FinePeakDetector::kDelay;
            const double window = besselI0 (kBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (kBeta);
            h[t] = std::sin (kPi * tau) / (kPi * tau) * window;
            sum += h[t];
        }
        for (int t = 0; t < FinePeakDetector::kTaps; ++t)
        {
            const auto v = static_cast<float> (h[t] / sum);
            broadcast (table.taps[t][p], v);
        }
    }
    return table;
}();

void magnitude (Lanes& y) noexcept
{
    const Lanes zero {};
    y = y < zero ? -y : y;
}

// The vertex of the parabola through a crest and its neighbours: between the 6x
// points a crest can stand up to 0.3 dB higher, the parabola brings that below
// 0.02 dB.
void raiseToVertex (const Lanes& before, Lanes& at, const Lanes& after) noexcept
{
    const Lanes zero {};
    const Lanes minusOne = zero - 1.0f;
    const Lanes curve = before - at - at + after;
    const auto isCrest = (at >= before) & (at >= after) & (curve < zero);
    const Lanes slope = before - after;
    const Lanes lift = slope * slope / (isCrest ? curve : minusOne) * -0.125f;
    at = isCrest ? at + lift : at;
}
// The meters' 4x phases between two samples, in every lane: the estimate also
// covers what the output meter will read, so the two never disagree about the ceiling.
struct MeterTaps
{
    static constexpr int kPhases = TruePeakDetector::kPhases;
    static constexpr int kTaps = TruePeakDetector::kTaps;
    Lanes taps[kPhases][kTaps];
};

const MeterTaps kMeterTaps = []
{
    const TruePeakDetector meter;
    MeterTaps table {};
    for (int p = 1; p < MeterTaps::kPhases; ++p)
        for (int t = 0; t < MeterTaps::kTaps; ++t)
        {
            const float v = meter.taps[p][t];
            broadcast (table.taps[p][t], v);
        }
    return table;
}();

// The meter's window for a centre sample ends this many samples after it.
constexpr int kMeterLead = TruePeakDetector::kDelay;
static_assert (kMeterLead <= FinePeakDetector::kDelay, "the meter's window must fit in the line");
} // namespace

GLIM_HOT_LOOP
void FinePeakDetector::pushBlock (const float* x, int n, float* peaks) noexcept
{
    // The window as one line: the older samples, then the chunk. The chunk's tail is
    // padded with zeros that never reach the history.
    constexpr int kGroup = 8;
    float line[kOlder + kChunk + kGroup];
    std::memcpy (line, history, sizeof (history));

    // Per frame of the chunk, the magnitude a sixth of a sample before its centre;
    // the first comes from the frame before the chunk.
    float lastInners[kChunk + kGroup + 1];
    lastInners[0] = lastInner;

    for (int start = 0; start < n; start += kChunk)
    {
        const int m = n - start < kChunk ? n - start : kChunk;
        std::memcpy (line + kOlder, x + start, sizeof (float) * (size_t) m);
        for (int k = m; k < kChunk + kGroup; ++k)
            line[kOlder + k] = 0.0f;

        for (int j = 0; j < m; j += kGroup)
        {
            Lanes y[kInner] {};
            for (int t = 0; t < kTaps; ++t)
            {
                Lanes h;
                std::memcpy (&h, line + kOlder + j - t, sizeof (h));
                const Lanes* tap = kTapsTable.taps[t];
                for (int p = 0; p < kInner; ++p)
                    y[p] += tap[p] * h;
            }

            Lanes centre, next;
            std::memcpy (&centre, line + kOlder + j - kDelay, sizeof (centre));
            std::memcpy (&next, line + kOlder + j - kDelay + 1, sizeof (next));

            Lanes a[kInner + 2];
            a[0] = centre;
            for (int p = 0; p < kInner; ++p)
                a[p + 1] = y[p];
            a[kInner + 1] = next;
            for (Lanes& v : a)
                magnitude (v);

            // The point a sixth of a sample before the centre is the last inner
            // point of the frame before: a crest right beside the centre sample is
            // refined here, whichever side it lies on.
            std::memcpy (lastInners + j + 1, &a[kInner], sizeof (a[kInner]));
            Lanes beforeCentre;
            std::memcpy (&beforeCentre, lastInners + j, sizeof (beforeCentre));

            Lanes top = a[0];
            for (int p = 1; p < kInner + 2; ++p)
                top = a[p] > top ? a[p] : top;
            // Only the highest point is refined, with its own neighbours. The next
            // sample is refined by the next window, as its centre.
            const auto atCentre = a[0] == top;
            Lanes before = atCentre ? beforeCentre : top, after = atCentre ? a[1] : top;
            for (int p = 1; p <= kInner; ++p)
            {
                const auto highest = a[p] == top;
                before = highest ? a[p - 1] : before;
                after = highest ? a[p + 1] : after;
            }
            raiseToVertex (before, top, after);

            // Summed in the meter's order, so its reading is matched exactly.
            for (int p = 1; p < MeterTaps::kPhases; ++p)
            {
                Lanes y4 {};
                for (int t = 0; t < MeterTaps::kTaps; ++t)
                {
                    Lanes h;
                    std::memcpy (&h, line + kOlder + j - kDelay + kMeterLead - t, sizeof (h));
                    y4 += kMeterTaps.taps[p][t] * h;
                }
                magnitude (y4);
                top = y4 > top ? y4 : top;
            }

            float out[kGroup];
            std::memcpy (out, &top, sizeof (out));
            for (int k = 0; k < kGroup && j + k < m; ++k)
                peaks[start + j + k] = out[k];
        }

        std::memmove (line, line + m, sizeof (float) * kOlder);
        lastInners[0] = lastInners[m];
    }

    std::memcpy (history, line, sizeof (history));
    lastInner = lastInners[0];
}

void FinePeakDetector::push (const float* x, int n) noexcept
{
    if (n <= 0)
        return;

    // The last inner point of the window that ends at the sample before the newest,
    // summed in pushBlock's order. With a single sample pushed, the oldest sample of
    // that window has already left the history and counts as zero.
    float y = 0.0f;
    for (int t = 0; t < kTaps; ++t)
    {
        const int at = n - 2 + (kTaps - 1 - t);   // in the history followed by x
        const float v = at < 0 ? 0.0f : (at < kOlder ? history[at] : x[at - kOlder]);
        y += kTapsTable.taps[t][kInner - 1][0] * v;
    }
    lastInner = std::abs (y);

    if (n >= kOlder)
    {
        std::memcpy (history, x + n - kOlder, sizeof (history));
        return;
    }
    std::memmove (history, history + n, sizeof (float) * (size_t) (kOlder - n));
    std::memcpy (history + kOlder - n, x, sizeof (float) * (size_t) n);
}

void FinePeakDetector::clear() noexcept
{
    for (float& h : history)
        h = 0.0f;
    lastInner = 0.0f;
}

} // namespace ms
