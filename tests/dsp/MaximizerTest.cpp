#include "processor/dsp/Maximizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left, right;
};

// Deterministic white noise in -1..1.
struct Noise
{
    std::uint32_t state = 0x12345678u;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 2147483648.0f - 1.0f;
    }
};

// A loud master-like mix: dark noise bed, a kick every half second, snare-like noise
// bursts on the off-beats and, in the last third, a quarter-rate sine at 45 degrees
// whose peaks fall between the samples.
Stereo loudMix (double fs, double seconds)
{
    const int n = static_cast<int> (fs * seconds);
    Stereo s { std::vector<float> (static_cast<size_t> (n)), std::vector<float> (static_cast<size_t> (n)) };
    Noise noise;
    float bedL = 0.0f, bedR = 0.0f;
    const int beat = static_cast<int> (fs * 0.5);

    for (int i = 0; i < n; ++i)
    {
        bedL = 0.9f * bedL + 0.1f * noise.next();
        bedR = 0.9f * bedR + 0.1f * noise.next();
        const double tBeat = static_cast<double> (i % beat) / fs;
        const double kick = 0.8 * std::exp (-tBeat * 18.0) * std::sin (2.0 * kPi * 55.0 * tBeat);
        const int off = (i + beat / 2) % beat;
        const double snare = off < static_cast<int> (0.08 * fs) ? 0.5 * std::exp (-off / (0.02 * fs)) : 0.0;
        float l = 0.9f * bedL + static_cast<float> (kick) + static_cast<float> (snare) * noise.next();
        float r = 0.9f * bedR + static_cast<float> (kick) + static_cast<float> (snare) * noise.next();
        if (i > 2 * n / 3)
        {
            const float isp = 0.5f * static_cast<float> (std::sin (kPi / 2.0 * i + kPi / 4.0));
            l += isp;
            r -= isp;
        }
        s.left[static_cast<size_t> (i)] = l;
        s.right[static_cast<size_t> (i)] = r;
    }
    return s;
}

// Runs a whole signal through in host-sized blocks; returns the deepest reported
// reduction of any block.
float run (ms::Maximizer& m, Stereo& s, const ms::MaximizerSettings& settings, int block = 512)
{
    float deepest = 0.0f;
    const int n = static_cast<int> (s.left.size());
    for (int i = 0; i < n; i += block)
    {
        const int len = std::min (block, n - i);
        m.process (s.left.data() + i, s.right.data() + i, len, settings);
        deepest = std::min (deepest, m.getGainReductionDb());
    }
    return deepest;
}

float samplePeak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max (p, std::abs (v));
    return p;
}

float truePeakDb (const std::vector<float>& x)
{
    ms::TruePeakDetector d;
    float p = 0.0f;
    for (float v : x)
        p = std::max (p, d.next (v));
    for (int i = 0; i < ms::TruePeakDetector::kTaps; ++i)
        p = std::max (p, d.next (0.0f));
    return 20.0f * std::log10 (p);
}

ms::MaximizerSettings settingsFor (int mode, float gainDb, float ceilingDb, bool truePeak)
{
    ms::MaximizerSettings s;
    s.mode = mode;
    s.gain = gainDb;
    s.ceiling = ceilingDb;
    s.truePeak = truePeak;
    return s;
}

// out[i] == in[i - delay] for every sample, zeros before.
void expectExactDelay (const std::vector<float>& in, const std::vector<float>& out, int delay, size_t from = 0)
{
    for (size_t i = from; i < out.size(); ++i)
    {
        const float expected = i >= static_cast<size_t> (delay) ? in[i - static_cast<size_t> (delay)] : 0.0f;
        ASSERT_EQ (out[i], expected) << "at sample " << i;
    }
}

const double kRates[] { 44100.0, 48000.0, 96000.0 };

// An outside judge, independent of the Maximizer's own detectors: 16x interpolation
// with a 64-tap Kaiser-windowed sinc per phase, cut off at the input's Nyquist
// frequency. Returns, per sample, the largest magnitude from it to the next one.
std::vector<double> finePeaks (const std::vector<float>& x)
{
    constexpr int kFactor = 16, kTaps = 64, kHalf = kTaps / 2;
    constexpr double kBeta = 10.0;
    auto i0 = [] (double v)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }
        return sum;
    };

    std::vector<double> taps (static_cast<size_t> (kFactor * kTaps));
    for (int p = 0; p < kFactor; ++p)
        for (int t = 0; t < kTaps; ++t)
        {
            const double tau = (kHalf - t) - static_cast<double> (p) / kFactor;
            const double r = tau / kHalf;
            const double w = i0 (kBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (kBeta);
            const double sinc = std::abs (tau) < 1e-12 ? 1.0 : std::sin (kPi * tau) / (kPi * tau);
            taps[static_cast<size_t> (p * kTaps + t)] = sinc * w;
        }

    std::vector<double> padded (x.size() + 2 * kTaps, 0.0);
    std::copy (x.begin(), x.end(), padded.begin() + kTaps);
    std::vector<double> peaks (x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (int p = 0; p < kFactor; ++p)
        {
            const double* h = taps.data() + p * kTaps;
            const size_t newest = i + kTaps + kHalf;
            double y = 0.0;
            for (int t = 0; t < kTaps; ++t)
                y += h[t] * padded[newest - static_cast<size_t> (t)];
            peaks[i] = std::max (peaks[i], std::abs (y));
        }
    return peaks;
}

// The largest of finePeaks over [from, to), in dB.
double largestDb (const std::vector<double>& peaks, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < std::min (to, peaks.size()); ++i)
        peak = std::max (peak, peaks[i]);
    return 20.0 * std::log10 (peak);
}

// Material that shows a limiter's inter-sample overs, each stereo and full of peaks.
Stereo loudNoise (double fs, double seconds)
{
    const auto n = static_cast<size_t> (fs * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    Noise noise;
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = 0.7f * noise.next();
        s.right[i] = 0.7f * noise.next();
    }
    return s;
}

// Forty partials spread up to 19 kHz over a kick and a snare: a dense master.
Stereo denseMusic (double fs, double seconds)
{
    Stereo s = loudMix (fs, seconds);
    Noise noise;
    for (int k = 0; k < 40; ++k)
    {
        const double f = 60.0 * std::pow (19000.0 / 60.0, k / 39.0);
        const double phaseL = kPi * (noise.next() + 1.0), phaseR = kPi * (noise.next() + 1.0);
        const float amp = 0.04f * (1.0f + 0.5f * noise.next());
        for (size_t i = 0; i < s.left.size(); ++i)
        {
            const double w = 2.0 * kPi * f * static_cast<double> (i) / fs;
            s.left[i] += amp * static_cast<float> (std::sin (w + phaseL));
            s.right[i] += amp * static_cast<float> (std::sin (w + phaseR));
        }
    }
    return s;
}

// Short sine bursts between 0.40 and 0.48 of the sample rate at random phases, the
// hardest case for an interpolator, with a low tone beneath.
Stereo nyquistBursts (double fs, double seconds)
{
    const auto n = static_cast<size_t> (fs * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    Noise noise;
    const auto burst = static_cast<size_t> (0.004 * fs);
    for (size_t start = 0; start + burst < n; start += burst + static_cast<size_t> (0.003 * fs))
    {
        const double f = (0.44 + 0.04 * noise.next()) * fs;
        const double phase = kPi * (noise.next() + 1.0);
        for (size_t i = 0; i < burst; ++i)
        {
            const double env = 0.5 - 0.5 * std::cos (2.0 * kPi * static_cast<double> (i) / static_cast<double> (burst));
            const auto v = static_cast<float> (0.9 * env * std::sin (2.0 * kPi * f * static_cast<double> (i) / fs + phase));
            s.left[start + i] += v;
            s.right[start + i] -= 0.8f * v;
        }
    }
    for (size_t i = 0; i < n; ++i)
    {
        const auto low = static_cast<float> (0.3 * std::sin (2.0 * kPi * 110.0 * static_cast<double> (i) / fs));
        s.left[i] += low;
        s.right[i] += low;
    }
    return s;
}

// A bright electronic master: cymbal-like bursts of noise tilted towards the top
// octave, a saw-like synth chord with every harmonic up to the Nyquist frequency, and
// chirps sweeping 15 to 21 kHz, over a kick. Its crests are made of the 8 to 20 kHz
// content, where the samples tell least about what lies between them.
Stereo brightMix (double fs, double seconds)
{
    const auto n = static_cast<size_t> (fs * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    Noise noise;

    // Cymbals: a hit every eighth of a second, first differences of noise (rising
    // 6 dB per octave) decaying over 60 ms.
    const auto hit = static_cast<size_t> (fs / 8.0);
    float lastL = 0.0f, lastR = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float l = noise.next(), r = noise.next();
        const auto env = static_cast<float> (0.35 * std::exp (-static_cast<double> (i % hit) / (0.06 * fs)));
        s.left[i] += env * (l - lastL);
        s.right[i] += env * (r - lastR);
        lastL = l;
        lastR = r;
    }

    // The synth: three saw voices with harmonics at 1/k up to the Nyquist frequency,
    // each harmonic a phasor turned sample by sample.
    for (const double f0 : { 220.0, 277.2, 329.6 })
    {
        const double phaseL = kPi * (noise.next() + 1.0), phaseR = kPi * (noise.next() + 1.0);
        for (int k = 1; k * f0 < 0.5 * fs; ++k)
        {
            const auto step = std::polar (1.0, 2.0 * kPi * k * f0 / fs);
            auto l = std::polar (0.12 / k, k * phaseL), r = std::polar (0.12 / k, k * phaseR);
            for (size_t i = 0; i < n; ++i)
            {
                s.left[i] += static_cast<float> (l.imag());
                s.right[i] += static_cast<float> (r.imag());
                l *= step;
                r *= step;
            }
        }
    }

    // Chirps: 30 ms sweeps from 15 to 21 kHz (scaled below the Nyquist frequency of
    // low rates) every 90 ms, with a kick beneath every half second.
    const double top = std::min (21000.0, 0.48 * fs);
    const auto chirp = static_cast<size_t> (0.03 * fs), every = static_cast<size_t> (0.09 * fs);
    const auto beat = static_cast<size_t> (0.5 * fs);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t at = i % every;
        if (at < chirp)
        {
            const double f = 15000.0 + (top - 15000.0) * static_cast<double> (at) / static_cast<double> (chirp);
            phase += 2.0 * kPi * f / fs;
            const double env = std::sin (kPi * static_cast<double> (at) / static_cast<double> (chirp));
            const auto v = static_cast<float> (0.25 * env * std::sin (phase));
            s.left[i] += v;
            s.right[i] -= 0.7f * v;
        }
        const double t = static_cast<double> (i % beat) / fs;
        const auto kick = static_cast<float> (0.6 * std::exp (-t * 18.0) * std::sin (2.0 * kPi * 55.0 * t));
        s.left[i] += kick;
        s.right[i] += kick;
    }
    return s;
}

} // namespace

TEST (Maximizer, LookAheadAndReportedLatencyFollowTheSampleRate)
{
    struct Row { double fs; int lookAhead; int latency; };
    const Row rows[] {
        { 44100.0, 66, 72 }, { 48000.0, 72, 78 }, { 96000.0, 144, 150 },
        { 4000.0, 8, 14 },   // the minimum look-ahead
        { 0.0, 66, 72 },     // an unusable rate falls back to 44.1 kHz instead of dividing by 0
    };
    for (const auto& row : rows)
    {
        ms::Maximizer m;
        m.prepare (row.fs);
        EXPECT_EQ (m.getLookAhead(), row.lookAhead) << row.fs;
        EXPECT_EQ (m.getLatencySamples(), row.latency) << row.fs;
    }
}

TEST (Maximizer, EveryModeDelaysTheSignalByExactlyTheReportedLatency)
{
    // Material below the ceiling and below every clipper knee leaves the limiter
    // idle: what comes out must be the input, moved by exactly D samples.
    for (double fs : kRates)
        for (int mode = 0; mode < 4; ++mode)
        {
            const int n = 4096;
            Stereo in { std::vector<float> (n), std::vector<float> (n) };
            Noise noise;
            for (int i = 0; i < n; ++i)
            {
                in.left[static_cast<size_t> (i)] = 0.3f * noise.next();
                in.right[static_cast<size_t> (i)] = 0.3f * noise.next();
            }
            in.left[1000] = 0.6f;   // an impulse to see the position by eye

            ms::Maximizer m;
            m.prepare (fs);
            Stereo out = in;
            const float gr = run (m, out, settingsFor (mode, 0.0f, -1.0f, true), 333);

            SCOPED_TRACE (testing::Message() << "fs " << fs << " mode " << mode);
            EXPECT_EQ (gr, 0.0f);
            expectExactDelay (in.left, out.left, m.getLatencySamples());
            expectExactDelay (in.right, out.right, m.getLatencySamples());
        }
}

TEST (Maximizer, HoldsItsTrueCeilingOnALoudMixInEveryMode)
{
    const float ceilingDb = -1.0f;
    const float ceilLin = std::pow (10.0f, 0.05f * ceilingDb);

    for (double fs : kRates)
        for (int mode = 0; mode < 4; ++mode)
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << " mode " << mode);
            Stereo s = loudMix (fs, 6.0);
            const float inputTp = std::max (truePeakDb (s.left), truePeakDb (s.right));

            ms::Maximizer m;
            m.prepare (fs);
            const float gr = run (m, s, settingsFor (mode, 12.0f, ceilingDb, true));

            EXPECT_LE (samplePeak (s.left), ceilLin);
            EXPECT_LE (samplePeak (s.right), ceilLin);
            // Measured the way the meters measure: at 4x between the samples.
            EXPECT_LE (truePeakDb (s.left), ceilingDb + 0.05f);
            EXPECT_LE (truePeakDb (s.right), ceilingDb + 0.05f);
            // It limits hard and still delivers a loud master, not a quiet one (in
            // modes 1 to 3 the soft clipper takes part of the reduction).
            EXPECT_LT (gr, -3.0f);
            EXPECT_GT (inputTp + 12.0f, ceilingDb + 6.0f);
            EXPECT_GT (truePeakDb (s.left), ceilingDb - 0.5f);
        }
}

TEST (Maximizer, TruePeakStaysUnderTheCeilingMeasuredFinerThanItsOwnDetector)
{
    // Pushed 10 dB into a -1 dB ceiling and judged at 16x: at most 0.05 dB over in
    // every mode, also on bright material whose crests are made of the top octave.
    // Switching true peak on and off every quarter second keeps that in every stretch
    // where it is on.
    const float ceilingDb = -1.0f;
    struct Material { const char* name; Stereo (*make) (double, double); };
    const Material materials[] { { "loud noise", loudNoise }, { "dense music", denseMusic },
                                 { "bursts near Nyquist", nyquistBursts }, { "bright mix", brightMix } };

    for (double fs : kRates)
        for (const auto& material : materials)
        {
            const Stereo source = material.make (fs, 2.0);
            for (int mode = 0; mode < 4; ++mode)
                for (bool toggling : { false, true })
                {
                    if (toggling && mode != 1)
                        continue;
                    SCOPED_TRACE (testing::Message() << material.name << " fs " << fs << " mode " << mode
                                                     << (toggling ? " toggling" : ""));
                    Stereo s = source;
                    ms::Maximizer m;
                    m.prepare (fs);
                    auto settings = settingsFor (mode, 10.0f, ceilingDb, true);
                    const int block = 512;
                    const auto quarter = static_cast<size_t> (fs / 4);
                    float deepest = 0.0f;
                    for (size_t i = 0; i < s.left.size(); i += block)
                    {
                        settings.truePeak = ! toggling || (i / quarter) % 2 == 0;
                        const int len = static_cast<int> (std::min<size_t> (block, s.left.size() - i));
                        m.process (s.left.data() + i, s.right.data() + i, len, settings);
                        deepest = std::min (deepest, m.getGainReductionDb());
                    }

                    // Each stretch starts once the first block with true peak on has
                    // come out of the delay. The judge reads the last samples against
                    // the silence it pads with, a cut the music never makes: they are left out.
                    const auto d = static_cast<size_t> (m.getLatencySamples());
                    const auto left = finePeaks (s.left), right = finePeaks (s.right);
                    const size_t last = s.left.size() - 32;
                    double tp = -100.0;
                    for (size_t q = 0; q * quarter < last; q += toggling ? 2 : 1)
                    {
                        const size_t first = q == 0 ? 0 : (q * quarter + block - 1) / block * block + d;
                        const size_t end = std::min ((q + 1) * quarter, last);
                        tp = std::max ({ tp, largestDb (left, first, end), largestDb (right, first, end) });
                    }
                    EXPECT_LE (tp, ceilingDb + 0.05);
                    // Still a limiter at work: loud, and not far under the ceiling.
                    EXPECT_LT (deepest, -3.0f);
                    EXPECT_GT (tp, ceilingDb - 0.5);
                }
        }
}

TEST (Maximizer, SamplePeakModeKeepsEverySampleBelowTheCeiling)
{
    // A full-scale square of amplitude 2; ceilings above 0 dB count as 0 dB.
    struct Row { float ceilingDb; float limit; };
    const Row rows[] { { -1.0f, 0.8912509f }, { 3.0f, 1.0f }, { -6.0f, 0.5011872f } };

    for (const auto& row : rows)
        for (int mode : { 0, 3 })
        {
            SCOPED_TRACE (testing::Message() << "ceiling " << row.ceilingDb << " mode " << mode);
            const int n = 44100;
            Stereo s { std::vector<float> (n), std::vector<float> (n) };
            for (int i = 0; i < n; ++i)
                s.left[static_cast<size_t> (i)] = s.right[static_cast<size_t> (i)] = (i / 50) % 2 ? 2.0f : -2.0f;

            ms::Maximizer m;
            m.prepare (44100.0);
            run (m, s, settingsFor (mode, 0.0f, row.ceilingDb, false));

            EXPECT_LE (samplePeak (s.left), row.limit);
            EXPECT_LE (samplePeak (s.right), row.limit);
            EXPECT_GE (samplePeak (s.left), 0.99f * row.limit);
        }
}

TEST (Maximizer, SwitchedOffItIsAPureDelayAlsoAfterItWasLimiting)
{
    ms::Maximizer m;
    m.prepare (48000.0);
    const int d = m.getLatencySamples();

    ms::MaximizerSettings off = settingsFor (2, 12.0f, -1.0f, true);
    off.enabled = false;
    off.transients = 100.0f;

    // Off from the start: the gain of 12 dB and the transient lift are not applied.
    {
        Stereo in = loudMix (48000.0, 1.0);
        Stereo out = in;
        EXPECT_EQ (run (m, out, off), 0.0f);
        expectExactDelay (in.left, out.left, d);
        expectExactDelay (in.right, out.right, d);
    }

    // On with 12 dB of gain, then off: once gain and envelope have glided home the
    // output is again the bare delayed input, sample for sample.
    {
        Stereo loud = loudMix (48000.0, 2.0);
        ms::MaximizerSettings on = off;
        on.enabled = true;
        EXPECT_LT (run (m, loud, on), -6.0f);

        Stereo in = loudMix (48000.0, 4.0);
        Stereo out = in;
        run (m, out, off);
        EXPECT_EQ (m.getGainReductionDb(), 0.0f);
        const size_t settled = static_cast<size_t> (3 * 48000);
        expectExactDelay (in.left, out.left, d, settled);
        expectExactDelay (in.right, out.right, d, settled);
    }

    // On again in the middle of a loud song, without gain so that it limits at once:
    // its estimate kept up with the music while it was off, so the ceiling holds from
    // the first samples that entered after the switch.
    {
        ms::MaximizerSettings on = off;
        on.enabled = true;
        on.gain = 0.0f;
        Stereo s = brightMix (48000.0, 1.0);
        const int half = static_cast<int> (s.left.size() / 2) + 100;
        m.process (s.left.data(), s.right.data(), half, off);
        m.process (s.left.data() + half, s.right.data() + half, static_cast<int> (s.left.size()) - half, on);
        const auto left = finePeaks (s.left), right = finePeaks (s.right);
        const auto first = static_cast<size_t> (half + d), last = s.left.size() - 32;
        EXPECT_LE (std::max (largestDb (left, first, last), largestDb (right, first, last)), -1.0 + 0.05);
    }
}

TEST (Maximizer, StereoLinkDecidesWhetherAPeakOnOneSideDucksTheOther)
{
    // Loud bursts on the left only, a quiet steady tone on the right.
    const int n = 48000;
    Stereo in { std::vector<float> (n), std::vector<float> (n) };
    for (int i = 0; i < n; ++i)
    {
        in.left[static_cast<size_t> (i)] = (i % 4800) < 480 ? 1.8f * static_cast<float> (std::sin (0.05 * i)) : 0.0f;
        in.right[static_cast<size_t> (i)] = 0.2f * static_cast<float> (std::sin (0.01 * i));
    }

    for (float link : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (testing::Message() << "link " << link);
        ms::Maximizer m;
        m.prepare (48000.0);
        ms::MaximizerSettings s = settingsFor (0, 0.0f, -1.0f, true);
        s.stereoLink = link;
        Stereo out = in;
        EXPECT_LT (run (m, out, s), -3.0f);

        const auto d = static_cast<size_t> (m.getLatencySamples());
        if (link == 0.0f)
        {
            expectExactDelay (in.right, out.right, static_cast<int> (d));
        }
        else
        {
            // Both sides carry the same gain: compare out/in where the input is not tiny.
            double deepestRight = 1.0;
            for (size_t i = d; i < static_cast<size_t> (n); ++i)
            {
                const float l = in.left[i - d], r = in.right[i - d];
                if (std::abs (l) > 0.05f && std::abs (r) > 0.05f)
                    ASSERT_NEAR (out.left[i] / l, out.right[i] / r, 1e-4) << i;
                if (std::abs (r) > 0.05f)
                    deepestRight = std::min (deepestRight, static_cast<double> (out.right[i] / r));
            }
            EXPECT_LT (deepestRight, 0.6);
        }
    }
}

TEST (Maximizer, ClipperCharacterLeavesItsHeadroomToTheLimiter)
{
    // A sustained level of 4 (12 dB over full scale) at a ceiling of -1 dB: the
    // soft clipper takes it down to its limit, the limiter does the rest. Mode 0
    // has no clipper; the reported reduction stops at -60 dB.
    struct Row { int mode; float level; float expectedDb; };
    const Row rows[] {
        { 0, 4.0f, -13.0412f },   // 20 log10 (0.8913 / 4)
        { 1, 4.0f, -2.5f },
        { 2, 4.0f, -1.2f },
        { 3, 4.0f, -0.3f },
        { 0, 1.0e4f, -60.0f },
    };
    for (const auto& row : rows)
    {
        ms::Maximizer m;
        m.prepare (44100.0);
        Stereo s { std::vector<float> (8192, row.level), std::vector<float> (8192, row.level) };
        run (m, s, settingsFor (row.mode, 0.0f, -1.0f, false));
        EXPECT_NEAR (m.getGainReductionDb(), row.expectedDb, 0.01f) << "mode " << row.mode;
    }

    // Mode 3 at -1 dB: limit 0.923, knee 0.646. Below the knee nothing is touched.
    ms::Maximizer m;
    m.prepare (44100.0);
    Stereo in { std::vector<float> (2048), std::vector<float> (2048) };
    for (size_t i = 0; i < in.left.size(); ++i)
        in.left[i] = in.right[i] = 0.64f * static_cast<float> (std::sin (0.02 * static_cast<double> (i)));
    Stereo out = in;
    EXPECT_EQ (run (m, out, settingsFor (3, 0.0f, -1.0f, false)), 0.0f);
    expectExactDelay (in.left, out.left, m.getLatencySamples());
}

TEST (Maximizer, ReleaseTimeFollowsModeAndCharacter)
{
    // Limit a sustained level, then go silent, and watch the gain envelope come
    // back: it recovers as a one-pole with the release time t of mode and
    // character, and with 4 t while more than about 3 dB are still reduced.
    struct Row { int mode; float character; float level; double tauMs; };
    const Row rows[] {
        { 1, 5.0f, 1.0f, 42.43 },
        { 1, 0.0f, 1.0f, 3.0 },
        { 1, 10.0f, 1.0f, 600.0 },
        { 0, 5.0f, 1.0f, 67.88 },
        { 2, 5.0f, 1.0f, 19.09 },
        { 0, 5.0f, 3.0f, 4.0 * 67.88 },   // deep reduction: the slow branch
    };
    const double fs = 48000.0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "mode " << row.mode << " character " << row.character);
        ms::Maximizer m;
        m.prepare (fs);
        ms::MaximizerSettings s = settingsFor (row.mode, 0.0f, -1.0f, false);
        s.character = row.character;

        std::vector<float> l (24000, row.level), r (24000, row.level);
        m.process (l.data(), r.data(), static_cast<int> (l.size()), s);

        // Sample by sample through the silence; keep the envelope.
        std::vector<double> env;
        float zl = 0.0f, zr = 0.0f;
        const int frames = static_cast<int> (fs * row.tauMs * 0.002) + 1000;
        for (int i = 0; i < frames; ++i)
        {
            zl = zr = 0.0f;
            m.process (&zl, &zr, 1, s);
            env.push_back (m.channels[0].envelope);
        }
        // Release starts once the last loud sample has left the look-ahead window.
        size_t start = 1;
        while (start < env.size() && env[start] <= env[start - 1])
            ++start;
        ASSERT_LT (start, env.size());
        const double e0 = env[start - 1];
        const auto k = static_cast<size_t> (0.5 * row.tauMs * 0.001 * fs);
        ASSERT_LT (start - 1 + k, env.size());
        const double ek = env[start - 1 + k];
        const double tauMs = static_cast<double> (k) / std::log ((1.0 - e0) / (1.0 - ek)) / fs * 1000.0;
        EXPECT_NEAR (tauMs, row.tauMs, 0.02 * row.tauMs);
    }
}

TEST (Maximizer, TransientEmphasisLiftsOnsetsAndNeverAttenuates)
{
    const int n = 48000;
    std::vector<float> burst (n, 0.0f);
    for (int i = 12000; i < n; ++i)
        burst[static_cast<size_t> (i)] = 0.1f * static_cast<float> (std::sin (0.07 * i));

    struct Row { float transients; bool enabled; bool lifts; };
    const Row rows[] { { 100.0f, true, true }, { 0.0f, true, false }, { 100.0f, false, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "transients " << row.transients << " on " << row.enabled);
        ms::Maximizer m;
        m.prepare (48000.0);
        ms::MaximizerSettings s = settingsFor (0, 0.0f, 0.0f, true);
        s.transients = row.transients;
        s.enabled = row.enabled;
        Stereo out { burst, burst };
        run (m, out, s);

        const auto d = static_cast<size_t> (m.getLatencySamples());
        float liftMax = 1.0f;
        for (size_t i = d; i < static_cast<size_t> (n); ++i)
        {
            const float x = burst[i - d];
            if (std::abs (x) > 0.01f)
            {
                const float lift = out.left[i] / x;
                ASSERT_GE (lift, 1.0f - 1e-6f) << i;
                liftMax = std::max (liftMax, lift);
            }
        }
        if (row.lifts)
        {
            EXPECT_GT (liftMax, 2.0f);                   // several dB on the onset
            EXPECT_LE (liftMax, 3.9811f);                // at most +12 dB
        }
        else
        {
            EXPECT_EQ (liftMax, 1.0f);
            EXPECT_EQ (m.channels[0].fastEnv, 0.0);      // the stage did not even run
            EXPECT_EQ (m.channels[0].slowEnv, 0.0);
        }
    }
}

TEST (Maximizer, SlidingMinimumMatchesItsWindowAndNeverOverflows)
{
    // Long stretches of steadily falling level make the required gain rise every
    // frame, the case that fills the queue to L + 1 entries; random stretches in
    // between. After each frame the queue's head must be the minimum of the last
    // L + 1 required gains, and it must hold no more than L + 1 entries.
    for (double fs : { 4000.0, 44100.0 })
    {
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        ms::Maximizer m;
        m.prepare (fs);
        const int window = m.getLookAhead() + 1;
        const int slots = m.getLookAhead() + 2;
        ms::MaximizerSettings s = settingsFor (0, 0.0f, -1.0f, false);
        s.stereoLink = 0.0f;
        const float ceilLin = std::pow (10.0f, 0.05f * -1.0f);

        Noise noise;
        std::vector<float> input;
        std::vector<float> required;   // required gain by frame
        for (int i = 0; i < 6000; ++i)
        {
            const int phase = i % 1000;
            float x = phase < 600 ? 3.0f - 0.004f * phase : 2.0f * noise.next();
            input.push_back (x);
            float zl = x, zr = 0.0f;
            m.process (&zl, &zr, 1, s);

            // The limiter judges the sample that entered six frames ago.
            const float centre = i >= 6 ? std::abs (input[static_cast<size_t> (i - 6)]) : 0.0f;
            required.push_back (centre > ceilLin ? ceilLin / centre : 1.0f);
            float expected = 1.0f;
            for (int j = std::max (0, i - window + 1); j <= i; ++j)
                expected = std::min (expected, required[static_cast<size_t> (j)]);

            const auto& c = m.channels[0];
            const int entries = (c.tail - c.head + slots) % slots;
            ASSERT_GE (entries, 1) << i;
            ASSERT_LE (entries, window) << i;
            ASSERT_NEAR (c.minValues[static_cast<size_t> (c.head)], expected, 1e-6f) << i;
        }
    }
}

TEST (Maximizer, ABadSampleNeitherBreaksTheCeilingNorSilencesTheTransientStage)
{
    // One NaN and one infinity in a loud mix, with the transient emphasis on: the
    // output stays finite and under the ceiling, and afterwards onsets are still lifted.
    const float ceilLin = std::pow (10.0f, 0.05f * -1.0f);
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (const float b : bad)
    {
        SCOPED_TRACE (testing::Message() << "bad sample " << b);
        ms::Maximizer m;
        m.prepare (48000.0);
        ms::MaximizerSettings s = settingsFor (2, 6.0f, -1.0f, true);
        s.transients = 100.0f;

        Stereo mix = loudMix (48000.0, 2.0);
        mix.left[5000] = b;
        mix.right[7000] = b;
        run (m, mix, s);

        for (size_t i = 0; i < mix.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (mix.left[i]) && std::isfinite (mix.right[i])) << i;
            ASSERT_LE (std::max (std::abs (mix.left[i]), std::abs (mix.right[i])), ceilLin) << i;
        }
        EXPECT_TRUE (std::isfinite (m.channels[0].fastEnv) && std::isfinite (m.channels[1].slowEnv));

        // Silence, then a quiet burst: its onset must still come out louder than it went in.
        Stereo quiet { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) };
        for (size_t i = 24000; i < quiet.left.size(); ++i)
            quiet.left[i] = quiet.right[i] = 0.05f * static_cast<float> (std::sin (0.07 * static_cast<double> (i)));
        const Stereo in = quiet;
        run (m, quiet, s);
        const auto d = static_cast<size_t> (m.getLatencySamples());
        float lift = 0.0f;
        for (size_t i = 24000 + d; i < 24000 + d + 2400; ++i)
            if (std::abs (in.left[i - d]) > 0.01f)
                lift = std::max (lift, quiet.left[i] / in.left[i - d]);
        EXPECT_GT (lift, 2.0f * std::pow (10.0f, 0.3f)); // 6 dB of gain and several dB of lift
    }
}

TEST (Maximizer, AnEmptyChunkReportsNoReduction)
{
    ms::Maximizer m;
    m.prepare (44100.0);
    Stereo s { std::vector<float> (4096, 3.0f), std::vector<float> (4096, 3.0f) };
    EXPECT_LT (run (m, s, settingsFor (0, 0.0f, -1.0f, true)), -6.0f);
    m.process (s.left.data(), s.right.data(), 0, settingsFor (0, 0.0f, -1.0f, true));
    EXPECT_EQ (m.getGainReductionDb(), 0.0f);
}

