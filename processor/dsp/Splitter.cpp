#include "processor/dsp/Splitter.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cmath>

namespace ms
{
namespace
{
constexpr double kCrossoverK = 1.0 / 0.70710678;

// The filters of a crossover, its low-pass, high-pass and all-pass SVFs, differ only in how
// they mix the integrators' outputs; their integrator coefficients are the same. The mixes
// are written out (low-pass: low; high-pass: x - k band - low; all-pass: x - 2k band)
// rather than multiplied by their zeros and ones, and every filter runs on the low-pass
// section's integrator coefficients.

// One SVF integrator step for one channel (double, eq::Section) or both at once (StereoPair,
// PairSection): the same arithmetic as eq::tickSvfOf. Returns the band output, sets low.
template <typename Coeffs, typename T>
inline T integrate (const Coeffs& c, T& ic1, T& ic2, T x, T& low) noexcept
{
    const T u = x - ic2;
    const T band = c.a1 * ic1 + c.a2 * u;
    low = ic2 + c.a2 * ic1 + c.a3 * u;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    return band;
}

template <typename Coeffs, typename T>
inline T allPassOf (const Coeffs& c, T& ic1, T& ic2, T x) noexcept
{
    T low;
    const T band = integrate (c, ic1, ic2, x, low);
    return x - (2.0 * kCrossoverK) * band;
}

// One crossover step: x becomes the part above the crossover, and the low part is returned.
// The first low-pass and high-pass passes see the same input, so one integrator pair serves
// both (see ChannelState).
template <typename Coeffs, typename T>
inline T crossover (const Coeffs& c, T* first, T* low2, T* high2, T& x) noexcept
{
    T low;
    const T band = integrate (c, first[0], first[1], x, low);
    const T highIn = x - kCrossoverK * band - low;

    T highLow;
    const T highBand = integrate (c, high2[0], high2[1], highIn, highLow);
    x = highIn - kCrossoverK * highBand - highLow;

    T lowOut;
    integrate (c, low2[0], low2[1], low, lowOut);
    return lowOut;
}
} // namespace

void Splitter::prepare (double newSampleRate) noexcept
{
    // A rate of 0 would give NaN coefficients; keep a usable design instead.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    initialised = false;
    resetStates();
}

void Splitter::resetStates() noexcept
{
    channels[0] = ChannelState {};
    channels[1] = ChannelState {};
}

void Splitter::set (int bands, const float* freqs) noexcept
{
    const int newCount = std::clamp (bands, 1, 4);

    // A crossover that comes back into use starts from rest; otherwise it would ring out
    // whatever it held when it was last used, maybe minutes ago.
    for (int c = std::max (bandCount - 1, 0); c < newCount - 1; ++c)
    {
        for (auto& ch : channels)
        {
            for (int j = 0; j < 2; ++j)
            {
                ch.firstPass[c][j] = ch.lowPass[c][j] = ch.highPass[c][j] = 0.0;
                ch.allPass[c][0][j] = ch.allPass[c][1][j] = 0.0;
            }
        }
    }

    bandCount = newCount;

    static constexpr float start[3] { 20.0f, 20.0f, 20.0f };
    const auto targets = sanitisedCrossovers (freqs, sampleRate, initialised ? targetFreqs : start);
    for (int i = 0; i < 3; ++i)
        targetFreqs[i] = targets[(size_t) i];

    for (int i = 0; i < 3; ++i)
    {
        if (! initialised)
            currentFreqs[i] = targetFreqs[i];
        else
        {
            const double lc = std::log ((double) currentFreqs[i]);
            currentFreqs[i] = (float) std::exp (lc + 0.25 * (std::log ((double) targetFreqs[i]) - lc));
        }
    }

    initialised = true;

    for (int i = 0; i < 3; ++i)
    {
        const double f = currentFreqs[i] < 5.0f ? 5.0 : std::min ((double) currentFreqs[i], 0.49 * sampleRate);
        const double g = std::tan (kPi * f / sampleRate);
        const double k = kCrossoverK;

        lowPass[i] = eq::svfSection (g, k, 0.0, 0.0, 1.0);
        highPass[i] = eq::svfSection (g, k, 1.0, -k, -1.0);
        allPass[i] = eq::svfSection (g, k, 1.0, -2.0 * k, 0.0);
    }
}

std::array<float, 3> Splitter::sanitisedCrossovers (const float* requested, double rate, const float* fallback) noexcept
{
    const float top = (float) (0.45 * rate);
    std::array<float, 3> out {};
    float previous = 0.0f;

    for (int i = 0; i < 3; ++i)
    {
        // A NaN request keeps the fallback (the last target), so one bad value cannot
        // poison the glide for good.
        float f = ! std::isnan (requested[i]) ? std::clamp (requested[i], 20.0f, top) : fallback[i];

        if (i > 0)
            f = std::max (1.12f * previous, f);

        out[(size_t) i] = f;
        previous = f;
    }
    return out;
}

void Splitter::split (int channel, double x, double* out) noexcept
{
    const int n = bandCount;

    if (n == 1)
    {
        out[0] = x;
        return;
    }

    ChannelState& st = channels[channel != 0 ? 1 : 0];

    for (int i = 0; i < n - 1; ++i)
    {
        const double low = crossover (lowPass[i], st.firstPass[i], st.lowPass[i], st.highPass[i], x);

        for (int j = 0; j < i; ++j)
            out[j] = allPassOf (lowPass[i], st.allPass[i][j][0], st.allPass[i][j][1], out[j]);

        out[i] = low;
    }

    out[n - 1] = x;
}

void Splitter::splitStereo (double left, double right, double* outLeft, double* outRight) noexcept
{
    const int n = bandCount;

    if (n == 1)
    {
        outLeft[0] = left;
        outRight[0] = right;
        return;
    }

    ChannelState& a = channels[0];
    ChannelState& b = channels[1];

    for (int i = 0; i < n - 1; ++i)
    {
        const double lowL = crossover (lowPass[i], a.firstPass[i], a.lowPass[i], a.highPass[i], left);
        const double lowR = crossover (lowPass[i], b.firstPass[i], b.lowPass[i], b.highPass[i], right);

        for (int j = 0; j < i; ++j)
        {
            outLeft[j] = allPassOf (lowPass[i], a.allPass[i][j][0], a.allPass[i][j][1], outLeft[j]);
            outRight[j] = allPassOf (lowPass[i], b.allPass[i][j][0], b.allPass[i][j][1], outRight[j]);
        }

        outLeft[i] = lowL;
        outRight[i] = lowR;
    }

    outLeft[n - 1] = left;
    outRight[n - 1] = right;
}

namespace
{
using Pair = StereoPair;

template <int Bands, typename Sample>
void splitBlock (Splitter& sp, const Sample* left, const Sample* right, int numSamples,
                 Splitter::BandBlock& outLeft, Splitter::BandBlock& outRight) noexcept
{
    constexpr int X = Bands - 1;
    auto& a = sp.channels[0];
    auto& b = sp.channels[1];

    // Coefficients and states in locals: nothing in the loop can alias them.
    const PairSection c[3] { PairSection (sp.lowPass[0]), PairSection (sp.lowPass[1]), PairSection (sp.lowPass[2]) };
    Pair first[3][2], low2[3][2], high2[3][2], all[3][2][2];

    for (int i = 0; i < X; ++i)
    {
        for (int k = 0; k < 2; ++k)
        {
            first[i][k] = stereoPair (a.firstPass[i][k], b.firstPass[i][k]);
            low2[i][k] = stereoPair (a.lowPass[i][k], b.lowPass[i][k]);
            high2[i][k] = stereoPair (a.highPass[i][k], b.highPass[i][k]);
            all[i][0][k] = stereoPair (a.allPass[i][0][k], b.allPass[i][0][k]);
            all[i][1][k] = stereoPair (a.allPass[i][1][k], b.allPass[i][1][k]);
        }
    }

    for (int s = 0; s < numSamples; ++s)
    {
        Pair x = stereoPair ((double) left[s], (double) right[s]);
        Pair out[4];

        for (int i = 0; i < X; ++i)
        {
            const Pair lowBand = crossover (c[i], first[i], low2[i], high2[i], x);

            for (int j = 0; j < i; ++j)
                out[j] = allPassOf (c[i], all[i][j][0], all[i][j][1], out[j]);

            out[i] = lowBand;
        }
        out[X] = x;

        for (int k = 0; k < Bands; ++k)
        {
            outLeft[k][s] = out[k][0];
            outRight[k][s] = out[k][1];
        }
    }

    for (int i = 0; i < X; ++i)
    {
        for (int k = 0; k < 2; ++k)
        {
            a.firstPass[i][k] = first[i][k][0];
            b.firstPass[i][k] = first[i][k][1];
            a.lowPass[i][k] = low2[i][k][0];
            b.lowPass[i][k] = low2[i][k][1];
            a.highPass[i][k] = high2[i][k][0];
            b.highPass[i][k] = high2[i][k][1];
            a.allPass[i][0][k] = all[i][0][k][0];
            b.allPass[i][0][k] = all[i][0][k][1];
            a.allPass[i][1][k] = all[i][1][k][0];
            b.allPass[i][1][k] = all[i][1][k][1];
        }
    }
}

template <typename Sample>
void splitAny (Splitter& sp, const Sample* left, const Sample* right, int numSamples,
               Splitter::BandBlock& outLeft, Splitter::BandBlock& outRight) noexcept
{
    numSamples = std::clamp (numSamples, 0, Splitter::kBlock);

    switch (sp.getBands())
    {
        case 2: splitBlock<2> (sp, left, right, numSamples, outLeft, outRight); break;
        case 3: splitBlock<3> (sp, left, right, numSamples, outLeft, outRight); break;
        case 4: splitBlock<4> (sp, left, right, numSamples, outLeft, outRight); break;
        default:
            for (int s = 0; s < numSamples; ++s)
            {
                outLeft[0][s] = (double) left[s];
                outRight[0][s] = (double) right[s];
            }
            break;
    }
}
} // namespace

void Splitter::splitStereo (const float* left, const float* right, int numSamples, BandBlock& outLeft, BandBlock& outRight) noexcept
{
    splitAny (*this, left, right, numSamples, outLeft, outRight);
}

void Splitter::splitStereo (const double* left, const double* right, int numSamples, BandBlock& outLeft, BandBlock& outRight) noexcept
{
    splitAny (*this, left, right, numSamples, outLeft, outRight);
}

} // namespace ms
