#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/HotLoop.h"
#include "processor/dsp/QuadLanes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ms
{
namespace
{
constexpr double kThirdOctaveK = 0.23148148148148145; // Q 4.32
constexpr double kOctaveDetectorK = 0.7072135785007072; // Q 1.414
constexpr int kCalibrationSteps = 4000;

double designedThirdFrequency (int band, double sampleRate) noexcept
{
    const double f = std::min (thirdOctaveCentre (band), 0.45 * sampleRate);
    return f < 5.0 ? 5.0 : f;
}
} // namespace

double thirdOctaveCentre (int band) noexcept
{
    return 1000.0 * std::pow (2.0, (band - 17) / 3.0);
}

float midMeanDb (const float* spectrum) noexcept
{
    double sum = 0.0;
    int count = 0;

    for (int i = kMidFirstBand; i <= kMidLastBand; ++i)
    {
        if (spectrum[i] > kShapeFloorDb)
        {
            sum += spectrum[i];
            ++count;
        }
    }

    return count > 0 ? (float) (sum / count) : 0.0f;
}

void shapeOf (const float* spectrum, float* out) noexcept
{
    const float mean = midMeanDb (spectrum);

    for (int i = 0; i < kThirdOctaveBands; ++i)
        out[i] = spectrum[i] - mean;
}

std::array<float, kThirdOctaveBands> shapeOf (const std::array<float, kThirdOctaveBands>& spectrum) noexcept
{
    std::array<float, kThirdOctaveBands> out {};
    shapeOf (spectrum.data(), out.data());
    return out;
}

eq::Section thirdOctaveSection (int band, double sampleRate) noexcept
{
    const double g = std::tan (kPi * designedThirdFrequency (band, sampleRate) / sampleRate);
    // Band-pass output: unity gain at the centre.
    return eq::svfSection (g, kThirdOctaveK, 0.0, kThirdOctaveK, 0.0);
}

eq::Section octaveDetectorSection (int octave, double sampleRate) noexcept
{
    const double f = std::min (kOctaveCentres[octave], 0.49 * sampleRate);
    return eq::svfSection (std::tan (kPi * f / sampleRate), kOctaveDetectorK, 0.0, kOctaveDetectorK, 0.0);
}

namespace
{
// The calibration's frequency axis at one rate: the same 4000 log-spaced midpoints serve every
// band, so their tangents are computed once instead of once per band.
struct PinkAxis
{
    double step = 0.0;
    double top = 0.0;
    std::array<double, kCalibrationSteps> tangents {};

    void build (double sampleRate) noexcept
    {
        top = 0.4999 * sampleRate;
        step = std::log (top / 5.0) / kCalibrationSteps;

        for (int n = 0; n < kCalibrationSteps; ++n)
        {
            const double f = std::min (5.0 * std::exp ((n + 0.5) * step), top);
            tangents[(size_t) n] = eq::responseTangent (f, sampleRate);
        }
    }

    // Pink noise has equal power per unit of ln f: integrate |H|² over ln f and compare with
    // an ideal band of the same edges (the upper one capped at the axis' top).
    float normDb (const eq::Section& s, double lowerEdge, double upperEdge) const noexcept
    {
        double power = 0.0;

        for (const double t : tangents)
            power += std::norm (eq::responseAtTangent (s, t)) * step;

        const double upper = std::min (top, upperEdge);
        const double width = upper > lowerEdge ? std::log (upper / lowerEdge) : 1e-9;

        return (float) powerToDb (std::max (power, 1e-12) / width);
    }
};

void computeCalibration (double sampleRate, PinkAxis& axis, BandCalibration& out) noexcept
{
    axis.build (sampleRate);

    for (int i = 0; i < kThirdOctaveBands; ++i)
    {
        const double f = designedThirdFrequency (i, sampleRate);
        out.thirdsDb[(size_t) i] = axis.normDb (thirdOctaveSection (i, sampleRate),
                                                f * 0.8908987181403393, f * 1.122462048309373);
    }

    for (int k = 0; k < kOctaveBands; ++k)
    {
        const double c = kOctaveCentres[k];
        out.octavesDb[(size_t) k] = axis.normDb (octaveDetectorSection (k, sampleRate),
                                                 c * 0.7071067811865476, c * 1.4142135623730951);
    }
}

// A few recent rates are plenty: a host runs at one, and changes it rarely.
struct CalibrationCache
{
    struct Entry
    {
        double sampleRate = 0.0;
        BandCalibration values;
    };

    std::mutex lock;
    std::array<Entry, 8> entries {};
    size_t next = 0;
    PinkAxis axis; // scratch, used under the lock
};
} // namespace

BandCalibration bandCalibration (double sampleRate) noexcept
{
    static CalibrationCache cache;

    // One instance computes a new rate while any other that wants it waits, then copies.
    const std::lock_guard<std::mutex> sl (cache.lock);

    for (const auto& entry : cache.entries)
        if (entry.sampleRate == sampleRate && sampleRate > 0.0)
            return entry.values;

    BandCalibration values;
    computeCalibration (sampleRate, cache.axis, values);

    // An unusable rate gives unusable numbers: handed out, never kept.
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
    {
        cache.entries[cache.next] = { sampleRate, values };
        cache.next = (cache.next + 1) % cache.entries.size();
    }

    return values;
}

//==============================================================================
SpectrumAccumulator::SpectrumAccumulator() noexcept
{
    prepare (sampleRate);
}

void SpectrumAccumulator::prepare (double newSampleRate) noexcept
{
    // A rate of 0 would give NaN filters; keep a usable design instead.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const auto calibration = bandCalibration (sampleRate);

    for (int i = 0; i < kThirdOctaveBands; ++i)
    {
        bands[(size_t) i] = thirdOctaveSection (i, sampleRate);
        normDb[(size_t) i] = calibration.thirdsDb[(size_t) i];
    }

    clear();
}

void SpectrumAccumulator::clear() noexcept
{
    for (auto& s : state)
        s = { 0.0, 0.0 };

    energy.fill (0.0);
    sampleCount = 0;
}

namespace
{
constexpr int kSlice = 256;

// The 31 bands four to a register over a stretch of the mono signal: each lane meets exactly
// the arithmetic of eq::tickSvf, so the sums are bit for bit those of a band-by-band run.
GLIM_HOT_LOOP
void accumulateBands (const eq::Section* sections, double (*state)[2], double* energy, const double* mono, int n) noexcept
{
    bandEnergies (sections, state, energy, kThirdOctaveBands, mono, n,
                  [] (Quad& e, const Quad& y) __attribute__ ((always_inline)) { e += y * y; });
}

// The accumulator's arrays as the band loop takes them, and back.
void accumulateSlice (SpectrumAccumulator& acc, const double* mono, int n) noexcept
{
    double state[kThirdOctaveBands][2];
    for (int i = 0; i < kThirdOctaveBands; ++i)
    {
        state[i][0] = acc.state[(size_t) i][0];
        state[i][1] = acc.state[(size_t) i][1];
    }

    accumulateBands (acc.bands.data(), state, acc.energy.data(), mono, n);

    for (int i = 0; i < kThirdOctaveBands; ++i)
        acc.state[(size_t) i] = { state[i][0], state[i][1] };
}
} // namespace

void SpectrumAccumulator::accumulate (const float* mono, int n) noexcept
{
    if (n <= 0)
        return;

    double slice[kSlice];
    for (int start = 0; start < n; start += kSlice)
    {
        const int m = std::min (kSlice, n - start);
        for (int j = 0; j < m; ++j)
            slice[j] = (double) mono[start + j];
        accumulateSlice (*this, slice, m);
    }
    sampleCount += n;
}

void SpectrumAccumulator::accumulate (const float* left, const float* right, int n) noexcept
{
    double mono[kSlice];

    for (int start = 0; start < n; start += kSlice)
    {
        const int m = std::min (kSlice, n - start);

        for (int j = 0; j < m; ++j)
            mono[j] = 0.5 * ((double) left[start + j] + (double) right[start + j]);

        accumulateSlice (*this, mono, m);
    }

    if (n > 0)
        sampleCount += n;
}

float SpectrumAccumulator::levelDb (int band) const noexcept
{
    if (band < 0 || band >= kThirdOctaveBands || sampleCount < 1
        || thirdOctaveCentre (band) >= 0.45 * sampleRate)
        return kSilentBandDb;

    const double mean = energy[(size_t) band] / (double) sampleCount;
    return (float) powerToDb (std::max (mean, 1e-14)) - normDb[(size_t) band];
}

void SpectrumAccumulator::levelsDb (float* out) const noexcept
{
    for (int i = 0; i < kThirdOctaveBands; ++i)
        out[i] = levelDb (i);
}

} // namespace ms
