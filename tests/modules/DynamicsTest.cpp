// Dynamik, Bassfokus and Impact driven through the real processor, each module alone.
#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/Splitter.h"
#include "tests/support/OnlyModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 512;   // one host block is one chunk of the chain

struct Stereo
{
    std::vector<float> l, r;

    explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    size_t size() const { return l.size(); }
    void append(const Stereo& other)
    {
        l.insert(l.end(), other.l.begin(), other.l.end());
        r.insert(r.end(), other.r.begin(), other.r.end());
    }
};

Stereo constant(size_t n, float value)
{
    Stereo s(n);
    std::fill(s.l.begin(), s.l.end(), value);
    std::fill(s.r.begin(), s.r.end(), value);
    return s;
}

Stereo sine(size_t n, double freq, double amplitude, double rate)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.l[i] = s.r[i] = (float) (amplitude * std::sin(2.0 * kPi * freq * (double) i / rate));
    return s;
}

// A drum-like hit every `period` seconds: a sine burst that decays with `decay` seconds.
Stereo hits(size_t n, double freq, double amplitude, double period, double decay, double rate)
{
    Stereo s(n);
    const auto every = (size_t) (period * rate);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) (i % every) / rate;
        s.l[i] = s.r[i] = (float) (amplitude * std::exp(-t / decay) * std::sin(2.0 * kPi * freq * t));
    }
    return s;
}

// Noise over the whole spectrum with loud hits, left and right different.
Stereo music(size_t n, double rate, unsigned seed = 4711)
{
    Stereo s(n);
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    float lowL = 0.0f, lowR = 0.0f;
    const auto beat = (size_t) (0.25 * rate);
    for (size_t i = 0; i < n; ++i)
    {
        lowL = 0.95f * lowL + 0.05f * uniform(rng);
        lowR = 0.95f * lowR + 0.05f * uniform(rng);
        const float hit = (i % beat) < (size_t) (0.01 * rate) ? 1.5f : 0.2f;
        s.l[i] = 0.2f * (hit * uniform(rng) + 3.0f * lowL);
        s.r[i] = 0.2f * (hit * uniform(rng) + 3.0f * lowR);
    }
    return s;
}

double db(double linear) { return 20.0 * std::log10(linear); }

double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10(sum / (double) (to - from) + 1e-30);
}

// The static curve: gain reduction for a level `over` dB above the threshold, 6 dB soft knee.
double wantedReduction(double over, double ratio)
{
    const double slope = 1.0 / std::max(ratio, 1.0) - 1.0;
    if (2.0 * over < -6.0)
        return 0.0;
    if (std::abs(2.0 * over) <= 6.0)
        return slope * (over + 3.0) * (over + 3.0) / 12.0;
    return slope * over;
}

// Magnitude of band k of an n-band splitter at freq: the high-passes below it and its own
// low-pass, each applied twice (the all-passes above it keep the magnitude).
double bandMagnitude(const ms::Splitter& splitter, int k, int n, double freq)
{
    double m = 1.0;
    for (int i = 0; i < k; ++i)
        m *= std::norm(eq::response(splitter.highPass[i], freq, splitter.sampleRate));
    if (k < n - 1)
        m *= std::norm(eq::response(splitter.lowPass[k], freq, splitter.sampleRate));
    return m;
}

// What the modules' band sum must be: a bare splitter fed the same input, set once per chunk,
// each band weighted with its gain.
Stereo weightedBandSum(const Stereo& in, double rate, int bands, const float* crossovers, const double* gains)
{
    ms::Splitter splitter;
    splitter.prepare(rate);
    Stereo out(in.size());
    double bl[4], br[4];
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (i % kBlock == 0)
            splitter.set(bands, crossovers);
        splitter.splitStereo(in.l[i], in.r[i], bl, br);
        double l = 0.0, r = 0.0;
        for (int k = 0; k < splitter.getBands(); ++k)
        {
            l += bl[k] * gains[k];
            r += br[k] * gains[k];
        }
        out.l[i] = (float) l;
        out.r[i] = (float) r;
    }
    return out;
}

class DynamicsModules : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<GlimmerhainProcessor> proc;
    double rate = 48000.0;

    void SetUp() override { fresh(48000.0); }

    // A new processor with every module off but `module` (a key such as "dyn").
    void fresh(double newRate, const char* module = nullptr)
    {
        proc = std::make_unique<GlimmerhainProcessor>();
        rate = newRate;
        glimtest::onlyModuleOn(*proc, module);
        proc->prepareToPlay(rate, kBlock);
    }

    void set(const juce::String& id, float value) { proc->setParam(id, value); }
    void setBand(const char* module, int band, const char* field, float value)
    {
        set(assistant::bandParam(module, band, field), value);
    }

    int latency() const { return proc->getLatencySamples(); }

    // Processes in place in host blocks of 512 samples.
    void run(Stereo& s)
    {
        juce::MidiBuffer midi;
        for (size_t start = 0; start < s.size(); start += kBlock)
        {
            const int n = (int) std::min<size_t>(kBlock, s.size() - start);
            float* channels[2] = { s.l.data() + start, s.r.data() + start };
            juce::AudioBuffer<float> view(channels, 2, n);
            proc->processBlock(view, midi);
        }
    }

    // Runs `in` (plus enough silence to flush the latency) and returns the output aligned to it.
    Stereo runAligned(const Stereo& in)
    {
        Stereo s = in;
        s.append(Stereo((size_t) latency()));
        run(s);
        Stereo out(in.size());
        std::copy(s.l.begin() + latency(), s.l.end(), out.l.begin());
        std::copy(s.r.begin() + latency(), s.r.end(), out.r.begin());
        return out;
    }
};

double maxDifference(const Stereo& a, const Stereo& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        worst = std::max({ worst, (double) std::abs(a.l[i] - b.l[i]), (double) std::abs(a.r[i] - b.r[i]) });
    return worst;
}
} // namespace

//==============================================================================
// Dynamik

TEST_F(DynamicsModules, DynamikHoldsItsStaticCurveWithSoftKneeAtEveryRate)
{
    struct Case { float thresh, ratio, levelDb, makeup; double gainDb; };
    const Case cases[] = {
        { -18.0f, 2.0f, -6.0f, 0.0f, -6.0 },       // over 12: above the knee
        { -18.0f, 2.0f, -15.0f, 0.0f, -1.5 },      // over 3: top of the knee, continuous
        { -18.0f, 2.0f, -16.5f, 0.0f, -0.84375 },  // inside the knee
        { -18.0f, 2.0f, -18.0f, 0.0f, -0.375 },    // at the threshold
        { -18.0f, 2.0f, -21.0f, 0.0f, 0.0 },       // foot of the knee
        { -18.0f, 2.0f, -30.0f, 0.0f, 0.0 },       // below
        { -18.0f, 4.0f, -6.0f, 0.0f, -9.0 },
        { -30.0f, 20.0f, -10.0f, 0.0f, -19.0 },
        { -40.0f, 3.0f, -39.0f, 0.0f, -0.88888889 },
        { -18.0f, 1.0f, -6.0f, 0.0f, 0.0 },        // ratio 1 never reduces
        { -18.0f, 2.0f, -6.0f, 4.0f, -2.0 },       // make-up on top
        { -60.0f, 2.0f, -30.0f, -12.0f, -27.0 },
    };

    for (double r : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            fresh(r, "dyn");
            set("dyn_bands", 1.0f);
            setBand("dyn", 0, "thresh", c.thresh);
            setBand("dyn", 0, "ratio", c.ratio);
            setBand("dyn", 0, "gain", c.makeup);

            // A steady level: DC has exactly the power of its square, and one band passes it as it is.
            const float a = (float) std::pow(10.0, c.levelDb / 20.0);
            auto s = constant((size_t) (0.5 * rate), a);
            run(s);

            EXPECT_NEAR(db(s.l.back() / a), c.gainDb, 0.005)
                << r << " Hz, threshold " << c.thresh << ", ratio " << c.ratio << ", level " << c.levelDb;
            EXPECT_FLOAT_EQ(s.l.back(), s.r.back());
            EXPECT_NEAR(proc->chain->dynChunkGrDb[0], c.gainDb - c.makeup, 0.005);
        }
}

TEST_F(DynamicsModules, DynamikCompressesEachBandWithItsOwnSettings)
{
    const float crossovers[3] = { 500.0f, 2000.0f, 8000.0f };
    const double freqs[4] = { 125.0, 1000.0, 4000.0, 14000.0 };
    const float thresholds[4] = { -20.0f, -26.0f, -32.0f, -38.0f };
    const float ratios[4] = { 2.0f, 3.0f, 5.0f, 8.0f };
    const float makeups[4] = { 0.0f, 2.0f, -3.0f, 1.0f };
    constexpr double amplitude = 0.5;

    for (int k = 0; k < 4; ++k)
    {
        fresh(48000.0, "dyn");
        set("dyn_bands", 4.0f);
        for (int x = 0; x < 3; ++x)
            set("dyn_x" + juce::String(x + 1), crossovers[x]);
        for (int b = 0; b < 4; ++b)
        {
            setBand("dyn", b, "thresh", thresholds[b]);
            setBand("dyn", b, "ratio", ratios[b]);
            setBand("dyn", b, "gain", makeups[b]);
            // Equal times make the gain the plain average of the curve over the tone's ripple.
            setBand("dyn", b, "attack", 300.0f);
            setBand("dyn", b, "release", 300.0f);
        }

        const auto in = sine((size_t) (3.0 * rate), freqs[k], amplitude, rate);
        const auto out = runAligned(in);

        // The tone's level in its band, from the splitter's own response.
        const double bandLevel = db(amplitude * bandMagnitude(proc->chain->dynSplitter, k, 4, freqs[k]) / std::sqrt(2.0));
        const double expected = wantedReduction(bandLevel - thresholds[k], ratios[k]);
        ASSERT_LT(expected, -3.0);
        EXPECT_NEAR(proc->chain->dynChunkGrDb[k], expected, 0.03) << "band " << k + 1;

        // The output is every band of the split with its own gain, make-up included.
        double gains[4];
        for (int b = 0; b < 4; ++b)
            gains[b] = std::pow(10.0, (proc->chain->dynBands[(size_t) b].gainReductionDb + makeups[b]) / 20.0);
        const auto expectedOut = weightedBandSum(in, rate, 4, proc->chain->dynSplitter.targetFreqs, gains);
        EXPECT_LT(maxDifference(out, expectedOut, in.size() - 2048), 2e-4) << "band " << k + 1;
    }
}

TEST_F(DynamicsModules, DynamikMixBlendsTheCompressedAndTheSplitSignal)
{
    // DC at -6 dB, threshold -18, ratio 2: the compressed signal is 6 dB down.
    const double g = std::pow(10.0, -6.0 / 20.0);
    for (float mix : { 0.0f, 25.0f, 50.0f, 100.0f })
    {
        fresh(48000.0, "dyn");
        set("dyn_bands", 1.0f);
        set("dyn_mix", mix);
        const float a = (float) std::pow(10.0, -6.0 / 20.0);
        auto s = constant((size_t) (0.5 * rate), a);
        run(s);
        EXPECT_NEAR(s.l.back() / a, 1.0 + mix / 100.0 * (g - 1.0), 1e-4) << "mix " << mix;
    }

    // Mix 0 gives the split-and-resummed signal whatever the bands do.
    fresh(48000.0, "dyn");
    set("dyn_bands", 4.0f);
    set("dyn_mix", 0.0f);
    for (int b = 0; b < 4; ++b)
    {
        setBand("dyn", b, "thresh", -60.0f);
        setBand("dyn", b, "ratio", 20.0f);
        setBand("dyn", b, "gain", 12.0f);
    }
    const auto in = music((size_t) rate, rate);
    const auto out = runAligned(in);
    const double unity[4] = { 1.0, 1.0, 1.0, 1.0 };
    EXPECT_LT(maxDifference(out, weightedBandSum(in, rate, 4, proc->chain->dynSplitter.targetFreqs, unity)), 1e-6);
    EXPECT_LT(proc->chain->dynChunkGrDb[0], -10.0f);   // the bands did compress
}

TEST_F(DynamicsModules, DynamikAttackAndReleaseTimesHoldAtEveryRate)
{
    // Threshold -30, ratio 4, a level of -6 dB: 18 dB of reduction; -40 dB: none.
    constexpr double full = -18.0;
    for (double r : { 44100.0, 96000.0 })
    {
        fresh(r, "dyn");
        set("dyn_bands", 1.0f);
        setBand("dyn", 0, "thresh", -30.0f);
        setBand("dyn", 0, "ratio", 4.0f);
        setBand("dyn", 0, "attack", 100.0f);
        setBand("dyn", 0, "release", 500.0f);

        const float quiet = 0.01f, loud = (float) std::pow(10.0, -6.0 / 20.0);
        const auto up = (size_t) (0.2 * rate), down = up + (size_t) (1.5 * rate);
        Stereo in = constant(up, quiet);
        in.append(constant(down - up, loud));
        in.append(constant((size_t) (1.0 * rate), quiet));
        const auto out = runAligned(in);

        auto reductionAt = [&](size_t i) { return db(out.l[i] / in.l[i]); };
        EXPECT_NEAR(reductionAt(up - 1), 0.0, 1e-4) << r;

        // One attack time after the rise about 63 % of the reduction is there, one release time
        // after the fall about 37 % is left (the 5 ms detector adds a few milliseconds).
        const double afterAttack = reductionAt(up + (size_t) (0.1 * rate)) / full;
        EXPECT_GT(afterAttack, 0.55) << r;
        EXPECT_LT(afterAttack, 0.70) << r;
        EXPECT_NEAR(reductionAt(down - 1), full, 0.01) << r;
        const double afterRelease = reductionAt(down + (size_t) (0.5 * rate)) / full;
        EXPECT_GT(afterRelease, 0.30) << r;
        EXPECT_LT(afterRelease, 0.45) << r;
    }
}

TEST_F(DynamicsModules, BandCountDecidesWhichBandsOfDynamikAndImpactWork)
{
    for (int n = 1; n <= 4; ++n)
    {
        fresh(48000.0, "dyn");
        set("imp_on", 1.0f);
        set("dyn_bands", (float) n);
        set("imp_bands", (float) n);
        for (int b = 0; b < 4; ++b)
        {
            setBand("dyn", b, "thresh", -60.0f);
            setBand("dyn", b, "ratio", 4.0f);
            setBand("imp", b, "punch", 100.0f);
        }

        auto s = music((size_t) rate, rate);
        run(s);

        EXPECT_EQ(proc->chain->dynSplitter.getBands(), n);
        EXPECT_EQ(proc->chain->impSplitter.getBands(), n);
        for (int k = 0; k < 4; ++k)
        {
            const float chunk = proc->chain->dynChunkGrDb[k];
            const float held = proc->dynGrPeakDb[(size_t) k].exchange(0.0f);
            const float punch = proc->impactGainPeakDb[(size_t) k].exchange(0.0f);
            if (k < n)
            {
                EXPECT_LT(chunk, -1.0f) << n << " bands, band " << k + 1;
                EXPECT_LE(held, chunk) << n << " bands, band " << k + 1;   // the deepest since taken
                EXPECT_GT(std::abs(punch), 1.0f) << n << " bands, band " << k + 1;
            }
            else
            {
                EXPECT_EQ(chunk, 0.0f) << n << " bands, band " << k + 1;
                EXPECT_EQ(held, 0.0f) << n << " bands, band " << k + 1;
                EXPECT_EQ(punch, 0.0f) << n << " bands, band " << k + 1;
            }
        }
        EXPECT_EQ(proc->dynGrPeakDb[0].load(), 0.0f);   // taken means reset
    }
}

//==============================================================================
// Bassfokus

TEST_F(DynamicsModules, BassfokusKeepsItsTwoCrossoversApart)
{
    struct Case { float lo, hi, c1, c2; };
    const Case cases[] = { { 100.0f, 110.0f, 88.0f, 125.0f }, { 30.0f, 120.0f, 30.0f, 120.0f }, { 200.0f, 50.0f, 40.0f, 250.0f } };
    for (const auto& c : cases)
    {
        fresh(48000.0, "bass");
        set("bass_lo", c.lo);
        set("bass_hi", c.hi);
        auto s = music(kBlock, rate);
        run(s);
        EXPECT_NEAR(proc->chain->bassSplitter.targetFreqs[0], c.c1, 1e-3) << c.lo << ", " << c.hi;
        EXPECT_NEAR(proc->chain->bassSplitter.targetFreqs[1], c.c2, 1e-3) << c.lo << ", " << c.hi;
        EXPECT_EQ(proc->chain->bassSplitter.getBands(), 3);
    }
}

TEST_F(DynamicsModules, BassfokusWithoutContrastGivesTheBassBandOnlyItsStaticGain)
{
    fresh(48000.0, "bass");
    set("bass_lo", 40.0f);
    set("bass_hi", 300.0f);
    set("bass_contrast", 0.0f);
    set("bass_gain", 6.0f);

    const auto in = music((size_t) rate, rate);
    const auto out = runAligned(in);

    EXPECT_FLOAT_EQ(proc->chain->bassSplitter.targetFreqs[0], 40.0f);
    EXPECT_FLOAT_EQ(proc->chain->bassSplitter.targetFreqs[1], 300.0f);
    const double gains[3] = { 1.0, std::pow(10.0, proc->apvts.getRawParameterValue("bass_gain")->load() / 20.0), 1.0 };
    EXPECT_LT(maxDifference(out, weightedBandSum(in, rate, 3, proc->chain->bassSplitter.targetFreqs, gains)), 1e-6);
    EXPECT_EQ(proc->bassActivity.load(), 0.0f);
}

TEST_F(DynamicsModules, BassfokusContrastShapesTheAttacksOfBassHitsOnly)
{
    // Energy of the first 30 ms of every hit, after the module.
    auto onsetDb = [this](double freq, float contrast, float* activity)
    {
        fresh(48000.0, "bass");
        set("bass_contrast", contrast);   // bass range 30..120 Hz by default
        const auto in = hits((size_t) (2.0 * rate), freq, 0.5, 0.5, 0.08, rate);
        const auto out = runAligned(in);
        *activity = proc->bassActivity.exchange(0.0f);
        double sum = 0.0;
        const auto every = (size_t) (0.5 * rate), onset = (size_t) (0.03 * rate);
        for (size_t i = 0; i < out.size(); ++i)
            if (i % every < onset)
                sum += (double) out.l[i] * out.l[i];
        return 10.0 * std::log10(sum);
    };

    float activity = 0.0f;
    const double neutral = onsetDb(60.0, 0.0f, &activity);
    EXPECT_EQ(activity, 0.0f);

    const double more = onsetDb(60.0, 100.0f, &activity);
    EXPECT_GT(more - neutral, 2.0);
    EXPECT_GT(activity, 6.0f);
    EXPECT_LE(activity, 12.0f);

    const double less = onsetDb(60.0, -100.0f, &activity);
    EXPECT_LT(less - neutral, -2.0);
    EXPECT_LT(activity, -6.0f);
    EXPECT_GE(activity, -12.0f);

    // Hits far above the bass range pass as they are.
    const double highNeutral = onsetDb(5000.0, 0.0f, &activity);
    EXPECT_NEAR(onsetDb(5000.0, 100.0f, &activity), highNeutral, 0.1);
    EXPECT_NEAR(onsetDb(5000.0, -100.0f, &activity), highNeutral, 0.1);
}

//==============================================================================
// Impact

TEST_F(DynamicsModules, ImpactPunchShapesTheAttackOfHitsInItsBandOnly)
{
    // Default crossovers 150, 1000, 6000 Hz; one hit in the middle of each band.
    const double freqs[4] = { 60.0, 400.0, 2500.0, 12000.0 };
    for (int k = 0; k < 4; ++k)
        for (float punch : { 100.0f, -100.0f })
        {
            const float sign = punch > 0.0f ? 1.0f : -1.0f;
            fresh(48000.0, "imp");
            set("imp_bands", 4.0f);
            setBand("imp", k, "punch", punch);

            // Silence, then a hit that decays with 50 ms.
            const auto onset = (size_t) (0.1 * rate) / kBlock * kBlock;
            Stereo in(onset);
            in.append(hits((size_t) (0.5 * rate), freqs[k], 0.5, 1.0, 0.05, rate));
            Stereo out = in;

            auto runPart = [&](size_t from, size_t to)
            {
                Stereo part(to - from);
                std::copy(out.l.begin() + (long) from, out.l.begin() + (long) to, part.l.begin());
                std::copy(out.r.begin() + (long) from, out.r.begin() + (long) to, part.r.begin());
                run(part);
                std::copy(part.l.begin(), part.l.end(), out.l.begin() + (long) from);
                return proc->impactGainPeakDb[(size_t) k].exchange(0.0f);
            };

            const auto what = "band " + std::to_string(k + 1) + ", punch " + std::to_string((int) punch);
            EXPECT_EQ(runPart(0, onset), 0.0f) << what;   // silence: 0 dB

            const float attack = runPart(onset, onset + 4 * kBlock);
            EXPECT_GT(sign * attack, 6.0f) << what;
            EXPECT_LE(sign * attack, 12.0f) << what;

            // The fast envelope never drops below the slow one (both release alike), so after the
            // attack the gain falls back towards 0 dB without crossing it.
            runPart(onset + 4 * kBlock, onset + 8 * kBlock);
            const float tail = runPart(onset + 8 * kBlock, in.size());
            EXPECT_GE(sign * tail, 0.0f) << what;
            EXPECT_LT(sign * tail, sign * attack - 3.0f) << what;

            // The attack itself is louder or softer (the latency shifts it by a few samples).
            const auto from = onset + (size_t) latency(), to = from + (size_t) (0.02 * rate);
            const double change = rmsDb(out.l, from, to) - rmsDb(in.l, onset, to - (size_t) latency());
            EXPECT_GT(sign * change, 3.0) << what;

            // The other bands have no punch and stay at 0 dB.
            for (int b = 0; b < 4; ++b)
                if (b != k)
                    EXPECT_EQ(proc->impactGainPeakDb[(size_t) b].load(), 0.0f) << what;
        }
}

TEST_F(DynamicsModules, ImpactWithoutPunchGivesTheBandSumAndASteadyToneDoesNotPump)
{
    fresh(48000.0, "imp");
    set("imp_bands", 4.0f);
    const auto in = music((size_t) rate, rate);
    const auto out = runAligned(in);
    const double unity[4] = { 1.0, 1.0, 1.0, 1.0 };
    EXPECT_LT(maxDifference(out, weightedBandSum(in, rate, 4, proc->chain->impSplitter.targetFreqs, unity)), 1e-6);

    // Full punch on a steady tone: once the envelopes have settled, the level holds still.
    fresh(48000.0, "imp");
    set("imp_bands", 4.0f);
    setBand("imp", 1, "punch", 100.0f);
    auto tone = sine((size_t) (1.2 * rate), 400.0, 0.5, rate);
    run(tone);
    double lowest = 1e9, highest = -1e9;
    constexpr size_t fourPeriods = 480;
    for (size_t start = (size_t) rate; start + fourPeriods <= tone.size(); start += fourPeriods)
    {
        const double level = rmsDb(tone.l, start, start + fourPeriods);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_LT(highest - lowest, 0.05);
    EXPECT_LT(std::abs(proc->chain->impBands[1].gainDb), 3.0f);   // a steady tone is no attack
}

//==============================================================================
// All three

TEST_F(DynamicsModules, SilenceAfterLoudMusicReturnsToUnityAndLeavesNoTinyStates)
{
    fresh(48000.0, "dyn");
    set("bass_on", 1.0f);
    set("imp_on", 1.0f);
    set("dyn_bands", 4.0f);
    set("imp_bands", 4.0f);
    set("bass_contrast", 100.0f);
    for (int b = 0; b < 4; ++b)
    {
        setBand("dyn", b, "thresh", -60.0f);
        setBand("dyn", b, "ratio", 20.0f);
        setBand("imp", b, "punch", 100.0f);
    }

    auto loud = music((size_t) (2.0 * rate), rate);
    run(loud);
    auto silence = Stereo((size_t) (10.0 * rate));
    run(silence);

    // Once the filters have rung out, silence stays silence.
    for (size_t i = silence.size() / 2; i < silence.size(); ++i)
        ASSERT_LT(std::abs(silence.l[i]) + std::abs(silence.r[i]), 1e-12f) << i;
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(proc->chain->dynBands[k].envelope, 0.0);
        EXPECT_EQ(proc->chain->dynBands[k].gainReductionDb, 0.0);
        EXPECT_EQ(proc->chain->impBands[k].fast, 0.0);
        EXPECT_EQ(proc->chain->impBands[k].slow, 0.0);
    }
    EXPECT_EQ(proc->chain->bassPunch.fast, 0.0);
    EXPECT_EQ(proc->chain->bassPunch.slow, 0.0);
}
