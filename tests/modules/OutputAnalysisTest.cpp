// The output analysis the AI bridge and the target-curve overlay read: band levels, side-to-mid
// ratios, power, peak and the held gain reductions, from known signals through the processor.
#include "ToneAnalysisFixture.h"
#include "processor/ChainState.h"

#include <algorithm>
#include <cmath>

using tonetest::Rig;

namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;

    // A rig whose output is analysed, as while the bridge is on.
    struct AnalysedRig : Rig
    {
        explicit AnalysedRig(double sampleRate) : Rig(sampleRate) { processor->analysisWanted = true; }

        std::array<float, kBands> thirds() const
        {
            std::array<float, kBands> out {};
            for (int i = 0; i < kBands; ++i)
                out[(size_t) i] = processor->outputThirdsDb[(size_t) i].load();
            return out;
        }

        // What a one-pole of 3 s has collected of a steady power after this many output samples.
        double filledDb(int outputSamples) const { return 10.0 * std::log10(1.0 - std::exp(-outputSamples / (3.0 * rate))); }

        int latency() const { return processor->getLatencySamples(); }
    };

    std::vector<float> whiteNoise(int numSamples, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        std::vector<float> x((size_t) numSamples);
        for (auto& v : x)
            v = uniform(rng);
        return x;
    }
}

//==============================================================================
TEST(OutputAnalysis, PinkNoiseReadsFlatInEveryThirdOctaveBand)
{
    AnalysedRig rig(48000.0);
    const int n = 20 * 48000;
    double powerPerLnF = 0.0;
    rig.runMono(tonetest::pinkNoise(20, n, powerPerLnF));

    // The ideal third-octave band's share of this noise, as far as the 3 s smoothing has filled.
    const double ideal = 10.0 * std::log10(powerPerLnF * std::log(std::pow(2.0, 1.0 / 3.0))) + rig.filledDb(n - rig.latency());

    const auto levels = rig.thirds();
    for (int i = 0; i < kBands; ++i)
    {
        const double fc = ms::thirdOctaveCentre(i);
        if (fc < 25.0 || fc > 16500.0)
            continue;
        // The narrow low bands see few independent cycles within 3 s; the others hardly vary.
        EXPECT_NEAR(levels[(size_t) i], ideal, fc < 100.0 ? 0.8 : 0.3) << "band " << i << " (" << fc << " Hz)";
    }
}

TEST(OutputAnalysis, ASineLandsInItsOwnBandAndTheTopBandOnlyWhereItCanBeMeasured)
{
    struct Case
    {
        double rate;
        int band;
        bool measured;
    };
    const Case cases[] = { { 48000.0, 17, true }, { 96000.0, 5, true }, { 48000.0, 30, true }, { 44100.0, 30, false } };

    for (const auto& c : cases)
    {
        AnalysedRig rig(c.rate);
        const int n = (int) (4.0 * c.rate);
        const double amplitude = 0.5;
        rig.runMono(tonetest::sine(ms::thirdOctaveCentre(c.band), c.rate, n, amplitude));
        const auto levels = rig.thirds();

        if (! c.measured)
        {
            EXPECT_EQ(levels[(size_t) c.band], -140.0f) << "band " << c.band << " at " << c.rate;
            continue;
        }

        const double expected = 10.0 * std::log10(amplitude * amplitude / 2.0) + rig.filledDb(n - rig.latency())
                                - rig.processor->chain->outputAnalysis.normDb[c.band];
        EXPECT_NEAR(levels[(size_t) c.band], expected, 0.05) << "band " << c.band << " at " << c.rate;
        EXPECT_LT(levels[(size_t) c.band - 1], levels[(size_t) c.band] - 6.0f) << "band " << c.band << " at " << c.rate;
        if (c.band + 1 < kBands)
            EXPECT_LT(levels[(size_t) c.band + 1], levels[(size_t) c.band] - 6.0f) << "band " << c.band << " at " << c.rate;
    }
}

TEST(OutputAnalysis, SideToMidRatioInEachRange)
{
    // Right = factor × left: side/mid = (1 − factor)/(1 + factor) in every range.
    struct Case
    {
        const char* what;
        float factor;
        float lowestDb, highestDb;
    };
    const Case cases[] = {
        { "left only", 0.0f, -0.01f, 0.01f },
        { "right at half the left", 0.5f, -9.55f, -9.53f },
        { "mono", 1.0f, -1000.0f, -100.0f },
        { "out of phase", -1.0f, 100.0f, 1000.0f },
    };

    for (const auto& c : cases)
    {
        AnalysedRig rig(48000.0);
        auto left = whiteNoise(4 * 48000, 99);
        std::vector<float> right(left.size());
        for (size_t i = 0; i < left.size(); ++i)
            right[i] = c.factor * left[i];
        rig.run(left, right);

        for (int k = 0; k < 3; ++k)
        {
            const float ratio = rig.processor->sideToMidDb[(size_t) k].load();
            EXPECT_GE(ratio, c.lowestDb) << c.what << ", range " << k;
            EXPECT_LE(ratio, c.highestDb) << c.what << ", range " << k;
        }
    }
}

TEST(OutputAnalysis, PowerIsTheMeanOverAboutThreeSecondsAndThePeakDecaysAsSlowly)
{
    AnalysedRig rig(48000.0);
    auto& p = *rig.processor;

    // A sine of amplitude 0.5 has a mean power of 0.125; 3 s of it fill the smoothing to 1 − 1/e.
    const int n = 3 * 48000;
    rig.runMono(tonetest::sine(997.0, rig.rate, n, 0.5));
    EXPECT_NEAR(p.outputPowerDb.load(), 10.0 * std::log10(0.125) + rig.filledDb(n - rig.latency()), 0.02);
    EXPECT_NEAR(p.outputPeakDb.load(), 20.0 * std::log10(0.5), 0.01);

    // A level of 0.8, then 3 s of silence: the peak has fallen by a factor e.
    rig.runMono(std::vector<float>(4800, 0.8f));
    EXPECT_NEAR(p.outputPeakDb.load(), 20.0 * std::log10(0.8), 0.01);

    const int silence = 3 * 48000;
    rig.runSilence(silence / rig.rate);
    const int sinceLastPeak = silence - rig.latency();
    EXPECT_NEAR(p.outputPeakDb.load(), 20.0 * std::log10(0.8 * std::exp(-sinceLastPeak / (3.0 * rig.rate))), 0.01);
}

TEST(OutputAnalysis, GainReductionHoldsReleaseAtSixDbPerSecondInBlocksOfAnySize)
{
    for (int block : { 64, 500, 2048 })
    {
        AnalysedRig rig(48000.0);
        auto& p = *rig.processor;
        std::fill(p.chain->grHoldDb, p.chain->grHoldDb + 5, -12.0f);

        // One second of audio in host blocks of this size.
        rig.runSilence(1.0, block);
        for (int h = 0; h < 5; ++h)
            EXPECT_NEAR(p.chain->grHoldDb[h], -6.0f, 1e-3) << "hold " << h << ", blocks of " << block;

        // The modules are off: what is shown reads 0 while the holds go on releasing.
        EXPECT_EQ(p.maxGrHoldDb.load(), 0.0f);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p.dynGrHoldDb[(size_t) k].load(), 0.0f);

        // A deeper reduction is taken at once.
        p.chain->dynChunkGrDb[2] = -9.0f;
        rig.runSilence(block / rig.rate, block);
        EXPECT_EQ(p.chain->grHoldDb[3], -9.0f) << "blocks of " << block;
    }
}

TEST(OutputAnalysis, TheMaximizerHoldShowsItsReductionWhileItIsOn)
{
    AnalysedRig rig(48000.0);
    auto& p = *rig.processor;
    rig.set("max_on", 1.0f);
    rig.set("max_gain", 12.0f);

    rig.runMono(tonetest::sine(200.0, rig.rate, 2048, 0.9));
    const float reduction = p.chain->maximizer.getGainReductionDb();
    ASSERT_LT(reduction, -2.0f);
    EXPECT_EQ(p.chain->grHoldDb[0], reduction);
    EXPECT_EQ(p.maxGrHoldDb.load(), reduction);

    // Silence: the Maximizer lets go within a chunk (its look-ahead still holds the loud tail
    // for the first one), and the hold follows at 6 dB/s.
    rig.runSilence(0.25);
    EXPECT_NEAR(p.maxGrHoldDb.load(), reduction + 1.5f - 512 * 6.0f / 48000.0f, 1e-3);
}

TEST(OutputAnalysis, ARequestedFreshStartForgetsWhatPlayedBefore)
{
    AnalysedRig rig(48000.0);
    auto& p = *rig.processor;
    rig.runMono(whiteNoise(48000, 7));
    rig.runSilence(0.02);   // the look-ahead delay empties; the smoothing still remembers
    ASSERT_GT(p.outputPowerDb.load(), -30.0f);

    // As when the bridge is switched on: the audio thread clears before it measures again.
    p.outputAnalysisResetRequest = true;
    rig.runSilence(512 / rig.rate);
    EXPECT_FALSE(p.outputAnalysisResetRequest.load());
    EXPECT_EQ(p.outputPowerDb.load(), -140.0f);
    EXPECT_EQ(p.outputPeakDb.load(), -140.0f);
    for (int i = 0; i < kBands; ++i)
        EXPECT_LT(p.outputThirdsDb[(size_t) i].load(), -100.0f) << "band " << i;
}
