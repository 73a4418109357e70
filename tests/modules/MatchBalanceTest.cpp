// Match-EQ and Tonbalance, driven through the processor with only their module on.
#include "ToneAnalysisFixture.h"
#include "processor/ChainState.h"

#include <algorithm>
#include <cmath>
#include <random>

using tonetest::Rig;
using tonetest::sineGainDb;

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;
    constexpr int kOctaves = ms::kOctaveBands;

    void storeCurve(GlimmerhainProcessor& p, const float* curve)
    {
        for (int i = 0; i < kBands; ++i)
            p.matchCurveDb[(size_t) i].store(curve[i]);
    }

    // What the 31 bells at these gains do to a sine at freq: the bells the audio thread
    // applies, as the response of the band design.
    double bellsResponseDb(const float* curve, double freq, double rate)
    {
        double db = 0.0;
        for (int i = 0; i < kBands; ++i)
        {
            const double fc = ms::thirdOctaveCentre(i);
            if (std::abs(curve[i]) < 0.01f || fc > 0.45 * rate)
                continue;

            eq::BandSettings s;
            s.type = eq::kBell;
            s.freq = (float) std::min(fc, 0.45 * rate);
            s.q = 2.15f;
            auto cascade = eq::design(s, curve[i], rate);
            cascade.count = 1;
            db += eq::responseDb(cascade, freq, rate);
        }
        return db;
    }
}

//==============================================================================
TEST(MatchEq, PlaysTheStoredCorrectionAsItsThirtyOneBells)
{
    // A curve with something in every band; at 44.1 kHz the top band lies above 0.45·fs
    // and must not be heard.
    float curve[kBands];
    for (int i = 0; i < kBands; ++i)
        curve[i] = (float) (4.0 * std::sin(0.7 * i));

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Rig rig(rate);
        rig.set("match_on", 1.0f);
        storeCurve(*rig.processor, curve);
        rig.runSilence(1.0);   // the glide reaches the curve

        for (double freq : { 31.5, 63.0, 100.0, 250.0, 700.0, 1000.0, 1260.0, 3000.0, 8000.0, 15000.0, 19500.0 })
            EXPECT_NEAR(sineGainDb(rig, freq), bellsResponseDb(curve, freq, rate), 0.03)
                << freq << " Hz at " << rate << " Hz";
    }
}

TEST(MatchEq, ANewCorrectionIsApproachedByAFifthPerChunk)
{
    Rig rig(48000.0);
    rig.set("match_on", 1.0f);

    float curve[kBands] {};
    curve[17] = 6.0f;
    curve[5] = -9.0f;
    storeCurve(*rig.processor, curve);

    // Chunks of 512 samples: after n of them 1 − 0.8^n of the step is reached.
    for (int chunk = 1; chunk <= 10; ++chunk)
    {
        rig.runSilence(512.0 / rig.rate);
        const double reached = 1.0 - std::pow(0.8, chunk);
        EXPECT_NEAR(rig.processor->chain->matchGlideDb[17], 6.0 * reached, 1e-4) << "chunk " << chunk;
        EXPECT_NEAR(rig.processor->chain->matchGlideDb[5], -9.0 * reached, 1e-4) << "chunk " << chunk;
        EXPECT_NEAR(rig.processor->chain->matchDesignedDb[17], rig.processor->chain->matchGlideDb[17], 0.005f);
    }
    EXPECT_NEAR(rig.processor->chain->matchGlideDb[17], 6.0 * 0.8926, 0.001);
}

TEST(MatchEq, AFlatCorrectionOrOneAboveTheTopBandLeavesTheSignalUntouched)
{
    struct Case
    {
        const char* what;
        double rate;
        int band;
        float gainDb;
        bool untouched;
    };
    const Case cases[] = {
        { "every band within 0.01 dB", 48000.0, -1, 0.009f, true },
        { "top band at 44.1 kHz, above 0.45 fs", 44100.0, 30, 12.0f, true },
        { "top band at 48 kHz, below 0.45 fs", 48000.0, 30, 12.0f, false },
    };

    for (const auto& c : cases)
    {
        float curve[kBands];
        for (int i = 0; i < kBands; ++i)
            curve[i] = (c.band < 0 || i == c.band) ? c.gainDb : 0.0f;

        double powerPerLnF = 0.0;
        const auto input = tonetest::pinkNoise(16, (int) c.rate, powerPerLnF);

        // The same processor setting with the Match-EQ off gives the reference output.
        std::vector<float> outputs[2];
        for (int on = 0; on < 2; ++on)
        {
            Rig rig(c.rate);
            rig.set("match_on", (float) on);
            storeCurve(*rig.processor, curve);
            outputs[on] = rig.runMono(input);
        }

        if (c.untouched)
            EXPECT_EQ(outputs[0], outputs[1]) << c.what;
        else
            EXPECT_NE(outputs[0], outputs[1]) << c.what;
    }
}

TEST(MatchEq, LearnsTheSourceAtItsSlotBeforeItsOwnCorrectionAndStopsCleanly)
{
    for (bool on : { false, true })
    {
        Rig rig(48000.0);
        auto& p = *rig.processor;
        rig.set("match_on", on ? 1.0f : 0.0f);

        // A strong correction right where the sine sits: the learner must not hear it.
        float curve[kBands] {};
        curve[17] = 12.0f;
        storeCurve(p, curve);
        rig.runSilence(0.5);

        p.matchLearner.clear();
        p.matchLearning = true;

        const int fed = 96 * 512;
        rig.runMono(tonetest::sine(1000.0, rig.rate, fed, 0.5));
        EXPECT_EQ(p.matchLearner.sampleCount, fed);
        EXPECT_NEAR(p.matchLearner.levelDb(17), 10.0 * std::log10(0.125) - p.matchLearner.normDb[17], 0.1)
            << (on ? "on" : "off");
        EXPECT_LT(p.matchLearner.levelDb(15), p.matchLearner.levelDb(17) - 10.0f);

        // The chunk in which the stop is seen is not learned, and learning ends there.
        p.matchStopRequest = true;
        rig.runMono(tonetest::sine(1000.0, rig.rate, 512, 0.5));
        EXPECT_FALSE(p.matchLearning.load());
        EXPECT_TRUE(p.matchLearnFinished.load());
        EXPECT_FALSE(p.matchStopRequest.load());
        EXPECT_EQ(p.matchLearner.sampleCount, fed);

        rig.runMono(tonetest::sine(1000.0, rig.rate, 2048, 0.5));
        EXPECT_EQ(p.matchLearner.sampleCount, fed);
    }
}

TEST(MatchEq, TheOverlappedBellChainGivesTheSamplesOfBellAfterBell)
{
    // Chains of every length the Match-EQ and the Tonbalance use, over stretches from one
    // sample to a whole chunk, in two calls so that the state carries across.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> gain(-12.0f, 12.0f);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);

    for (int count = 1; count <= kBands; ++count)
        for (int n : { 1, 2, 3, 7, 64, 512 })
        {
            std::vector<eq::Section> bells;
            for (int i = 0; i < count; ++i)
            {
                eq::BandSettings s;
                s.freq = (float) ms::thirdOctaveCentre(i);
                s.q = 2.15f;
                bells.push_back(eq::design(s, gain(rng), 48000.0).sections[0]);
            }

            std::vector<double> input((size_t) (2 * n));
            for (auto& x : input)
                x = sample(rng);

            // Bell after bell, sample by sample.
            std::vector<std::array<double, 4>> plainState((size_t) count, { 0.0, 0.0, 0.0, 0.0 });
            std::vector<double> plainL = input, plainR = input;
            for (int j = 0; j < 2 * n; ++j)
                for (int i = 0; i < count; ++i)
                {
                    auto& st = plainState[(size_t) i];
                    plainL[(size_t) j] = eq::tickSvf(bells[(size_t) i], st[0], st[1], plainL[(size_t) j]);
                    plainR[(size_t) j] = eq::tickSvf(bells[(size_t) i], st[2], st[3], plainR[(size_t) j]);
                }

            std::vector<std::array<double, 4>> state((size_t) count, { 0.0, 0.0, 0.0, 0.0 });
            std::vector<const eq::Section*> sections;
            std::vector<double*> stateL, stateR;
            for (int i = 0; i < count; ++i)
            {
                sections.push_back(&bells[(size_t) i]);
                stateL.push_back(state[(size_t) i].data());
                stateR.push_back(state[(size_t) i].data() + 2);
            }
            std::vector<double> l = input, r = input;
            ms::runSeries(sections.data(), stateL.data(), stateR.data(), count, l.data(), r.data(), n);
            ms::runSeries(sections.data(), stateL.data(), stateR.data(), count, l.data() + n, r.data() + n, n);

            ASSERT_EQ(l, plainL) << count << " bells, stretches of " << n;
            ASSERT_EQ(r, plainR) << count << " bells, stretches of " << n;
        }
}

TEST(MatchEq, TheBandsSideBySideGiveTheEnergiesOfBandAfterBand)
{
    // Every band count the analysis and the Tonbalance use, over stretches from one sample to
    // a whole chunk, in two calls so that states and energies carry across: the smoothed
    // energies and the learner's sums meet those of one band at a time bit for bit.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    const double c = 0.999;

    std::vector<eq::Section> bands;
    for (int i = 0; i < kBands; ++i)
        bands.push_back(ms::thirdOctaveSection(i, 44100.0));

    for (int count = 1; count <= kBands; ++count)
        for (int n : { 1, 3, 64, 512 })
        {
            std::vector<double> x((size_t) (2 * n));
            for (auto& v : x)
                v = sample(rng);

            std::vector<std::array<double, 2>> plainState((size_t) count, { 0.1, -0.2 });
            std::vector<double> plainEnergy((size_t) count, 0.3);
            for (int b = 0; b < count; ++b)
                for (const double v : x)
                {
                    auto& st = plainState[(size_t) b];
                    const double y = eq::tickSvf(bands[(size_t) b], st[0], st[1], v);
                    plainEnergy[(size_t) b] = y * y + c * (plainEnergy[(size_t) b] - y * y);
                }

            double state[kBands][2];
            for (auto& st : state)
                st[0] = 0.1, st[1] = -0.2;
            std::vector<double> energy((size_t) count, 0.3);
            ms::smoothEnergies(bands.data(), state, energy.data(), count, c, x.data(), n);
            ms::smoothEnergies(bands.data(), state, energy.data(), count, c, x.data() + n, n);

            ASSERT_EQ(energy, plainEnergy) << count << " bands, stretches of " << n;
            for (int b = 0; b < count; ++b)
                ASSERT_EQ((std::array<double, 2> { state[b][0], state[b][1] }), plainState[(size_t) b])
                    << count << " bands, stretches of " << n;
        }

    // The learner: all 31 bands summing the mono signal.
    std::vector<float> mono(700);
    for (auto& v : mono)
        v = (float) sample(rng);
    ms::SpectrumAccumulator learner;
    learner.prepare(44100.0);
    learner.accumulate(mono.data(), 300);
    learner.accumulate(mono.data() + 300, 400);
    for (int b = 0; b < kBands; ++b)
    {
        double ic1 = 0.0, ic2 = 0.0, sum = 0.0;
        for (const float v : mono)
        {
            const double y = eq::tickSvf(learner.bands[(size_t) b], ic1, ic2, (double) v);
            sum += y * y;
        }
        ASSERT_EQ(learner.energy[(size_t) b], sum) << "band " << b;
    }
}

//==============================================================================
namespace
{
    struct Steering
    {
        const char* what;
        float amount, clarity;
        float targets[kOctaves];
        float expectedDb[kOctaves];
    };

    // Mean gain per octave over the last seconds of long pink noise.
    std::array<double, kOctaves> steadyGains(const Steering& s, double rate)
    {
        Rig rig(rate);
        auto& p = *rig.processor;
        rig.set("bal_on", 1.0f);
        rig.set("bal_amount", s.amount);
        rig.set("bal_clarity", s.clarity);
        rig.set("bal_speed", 1.0f);
        rig.set("bal_tilt", 0.0f);
        for (int k = 0; k < kOctaves; ++k)
            p.params->toneTarget[(size_t) k] = s.targets[k];

        double powerPerLnF = 0.0;
        const int settle = (int) (6.0 * rate), measure = (int) (4.0 * rate), block = 512;
        const auto noise = tonetest::pinkNoise(20, settle + measure, powerPerLnF);

        std::array<double, kOctaves> sum {};
        int blocks = 0;
        for (int start = 0; start + block <= settle + measure; start += block)
        {
            std::vector<float> chunk(noise.begin() + start, noise.begin() + start + block);
            rig.runMono(chunk, block);
            if (start >= settle)
            {
                for (int k = 0; k < kOctaves; ++k)
                    sum[(size_t) k] += p.balanceGainsDb[(size_t) k].load();
                ++blocks;
            }
        }
        for (auto& g : sum)
            g /= blocks;
        return sum;
    }
}

TEST(Tonbalance, SteersEachOctaveTowardItsTargetWithinItsLimits)
{
    // Pink noise reads flat, so each octave is as far from its target as the target is from 0.
    // Targets of octaves 3..8 are chosen to keep their mean at 0.
    const Steering cases[] = {
        { "half strength, 63 Hz 4 dB too loud", 50.0f, 0.0f,
          { 0, -4, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, -2, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "full strength, cuts stop at 6 dB and lifts at 3 dB", 100.0f, 0.0f,
          { -10, 0, 2, 0, 0, 0, 0, 0, 0, 10 }, { -6, 0, 2, 0, 0, 0, 0, 0, 0, 3 } },
        { "clarity lifts the highs that lie below target, to at most 6 dB", 100.0f, 100.0f,
          { 0, 0, 0, 0, -5, 1, 0, 5, -1, 0 }, { 0, 0, 0, 0, -5, 1.8f, 0, 6, -1, 0 } },
        { "a quarter of the way with a little clarity", 25.0f, 50.0f,
          { 0, 0, 8, 0, 0, 0, 4, 0, -4, 0 }, { 0, 0, 2, 0, 0, 0, 2.2f, 0, -1, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto gains = steadyGains(c, 48000.0);
        for (int k = 0; k < kOctaves; ++k)
            EXPECT_NEAR(gains[(size_t) k], c.expectedDb[k], k < 2 ? 0.4 : 0.15) << c.what << ", octave " << k;
    }
}

TEST(Tonbalance, MeasuresAtTheChosenSpeed)
{
    // From silence, a steady 1 kHz sine fills the 1 kHz octave's energy to 1 − 1/e of its
    // final value after one time constant: 3000, 900 and 250 ms for Langsam, Mittel, Schnell.
    const double times[3] = { 3.0, 0.9, 0.25 };

    for (double rate : { 44100.0, 96000.0 })
        for (int speed = 0; speed < 3; ++speed)
        {
            Rig rig(rate);
            rig.set("bal_on", 1.0f);
            rig.set("bal_speed", (float) speed);

            const double amplitude = 0.5;
            rig.runMono(tonetest::sine(1000.0, rate, (int) std::lround(times[speed] * rate), amplitude));

            const double fraction = rig.processor->chain->toneBalance.energy[5] / (amplitude * amplitude / 2.0);
            EXPECT_NEAR(fraction, 1.0 - std::exp(-1.0), 0.005) << "speed " << speed << " at " << rate;
        }
}

TEST(Tonbalance, ChangesItsGainsOnlyEveryThirtySecondSampleByAFifthOfTheWay)
{
    Rig rig(48000.0);
    auto& p = *rig.processor;
    rig.set("bal_on", 1.0f);
    rig.set("bal_amount", 100.0f);
    rig.set("bal_speed", 2.0f);

    double powerPerLnF = 0.0;
    const auto noise = tonetest::pinkNoise(16, 48000, powerPerLnF);

    // Blocks of 8 samples: once the music is heard, the gains move in one block out of four,
    // each time 5 % of the way to the clamped correction.
    std::vector<int> moves;
    for (int start = 0, block = 0; start + 8 <= (int) noise.size(); start += 8, ++block)
    {
        const float before = p.chain->toneBalance.gainDb[5];
        std::vector<float> chunk(noise.begin() + start, noise.begin() + start + 8);
        rig.runMono(chunk, 8);
        if (p.chain->toneBalance.gainDb[5] != before)
        {
            moves.push_back(block);
            const float wanted = (p.chain->toneBalance.gainDb[5] - 0.95f * before) / 0.05f;
            EXPECT_LE(wanted, 3.001f);
            EXPECT_GE(wanted, -6.001f);
        }
    }

    ASSERT_GT(moves.size(), 1000u);
    for (size_t i = 1; i < moves.size(); ++i)
        ASSERT_EQ(moves[i] - moves[i - 1], 4) << "after block " << moves[i - 1];
}

TEST(Tonbalance, TargetsTiltAroundOneKilohertzAndCentreOnTheMidOctaves)
{
    Rig rig(48000.0);
    auto& p = *rig.processor;
    rig.set("bal_on", 1.0f);
    rig.set("bal_tilt", 1.0f);
    for (int k = 0; k < kOctaves; ++k)
        p.params->toneTarget[(size_t) k] = 0.0f;

    rig.runSilence(0.01);

    // +1 dB/Oct: 31.5 Hz at −5 dB and 16 kHz at +4 dB, then the mean of 250 Hz..8 kHz (0.5 dB)
    // taken off.
    for (int k = 0; k < kOctaves; ++k)
        EXPECT_NEAR(p.balanceTargetsDb[(size_t) k].load(), (k - 5) - 0.5f, 1e-5) << "octave " << k;
}

TEST(Tonbalance, LetsGoOfItsCorrectionWhenTheMusicStops)
{
    Rig rig(48000.0);
    auto& p = *rig.processor;
    rig.set("bal_on", 1.0f);
    rig.set("bal_amount", 100.0f);
    rig.set("bal_speed", 2.0f);
    rig.set("bal_target", 4.0f);   // Hip-Hop, far from pink
    p.timerCallback();

    double powerPerLnF = 0.0;
    rig.runMono(tonetest::pinkNoise(18, (int) (2.0 * rig.rate), powerPerLnF));
    const float deepest = *std::max_element(p.chain->toneBalance.gainDb, p.chain->toneBalance.gainDb + kOctaves,
                                            [](float a, float b) { return std::abs(a) < std::abs(b); });
    ASSERT_GT(std::abs(deepest), 1.0f);

    // Silence: the energies fall below the floor and every gain returns to 0 dB rather than
    // lifting what is left of the noise.
    rig.runSilence(8.0);
    for (int k = 0; k < kOctaves; ++k)
        EXPECT_NEAR(p.chain->toneBalance.gainDb[k], 0.0f, 0.02f) << "octave " << k;
}

//==============================================================================
TEST(Tonbalance, FollowsTheChosenToneTargetEveryControlTick)
{
    juce::ScopedJuceInitialiser_GUI gui;

    auto rowOf = [](int r) { return std::vector<float>(ms::kTargets[r], ms::kTargets[r] + kOctaves); };

    float reference[kBands];
    std::fill(reference, reference + kBands, -20.0f);
    reference[1] = reference[2] = reference[3] = -140.0f;   // the 31.5 Hz octave: nothing measured
    reference[5] = -120.0f;                                  // one of the 63 Hz octave's bands

    targets::Curve curve;
    std::fill(curve.curveDb, curve.curveDb + kBands, 0.0f);
    curve.curveDb[4] = -3.0f;
    curve.curveDb[6] = 3.0f;

    const double curveOctave1 = 10.0 * std::log10((std::pow(10.0, -0.3) + 1.0 + std::pow(10.0, 0.3)) / 3.0);

    struct Case
    {
        const char* what;
        int target;
        bool withReference, withCurve;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { "Hip-Hop", 4, false, false, rowOf(4) },
        { "Akustik & Klassik", 6, true, true, rowOf(6) },
        { "reference without one loaded", 7, false, true, rowOf(0) },
        { "own curve without one chosen", 8, true, false, rowOf(0) },
        { "reference", 7, true, false, { 0, -20, -20, -20, -20, -20, -20, -20, -20, -20 } },
        { "own curve", 8, false, true, { 0, (float) curveOctave1, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        auto p = std::make_unique<GlimmerhainProcessor>();
        p->setParam("bal_target", (float) c.target);
        if (c.withReference)
        {
            const juce::ScopedLock sl(p->matchLock);
            std::copy(reference, reference + kBands, p->matchRefSpectrum.begin());
            p->matchRefValid = true;
        }
        if (c.withCurve)
        {
            const juce::ScopedLock sl(p->curveLock);
            p->activeCurve = curve;
            p->activeCurveValid = true;
        }

        p->timerCallback();
        for (int k = 0; k < kOctaves; ++k)
            EXPECT_NEAR(p->params->toneTarget[(size_t) k].load(), c.expected[(size_t) k], 1e-4)
                << c.what << ", octave " << k;
    }
}
