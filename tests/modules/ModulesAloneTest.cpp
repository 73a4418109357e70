// Every module alone at the common sample rates: driven hard by loud noise it stays finite and
// bounded, and set neutral it gives back its input, late by exactly the reported latency.
#include "processor/GlimmerhainProcessor.h"
#include "tests/support/OnlyModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{
    using Settings = std::vector<std::pair<const char*, float>>;

    struct ModuleCase
    {
        const char* key;
        Settings hard;              // far from the defaults, everything at full tilt
        Settings neutral;           // on, but leaving the sound as it is
        bool exact;                 // neutral output equals the delayed input sample for sample
        int extraLag;               // samples the module may add beyond the reported latency
    };

    const std::vector<ModuleCase> kModules {
        { "eq", { { "eq_b1_used", 1 }, { "eq_b1_gain", 12 }, { "eq_b1_freq", 3000 }, { "eq_b1_q", 4 },
                  { "eq_b2_used", 1 }, { "eq_b2_type", 1 }, { "eq_b2_gain", 12 }, { "eq_b2_range", 12 }, { "eq_b2_thresh", -60 },
                  { "eq_b3_used", 1 }, { "eq_b3_type", 6 }, { "eq_b3_freq", 20000 }, { "eq_b3_place", 4 } },
          {}, true, 0 },
        { "match", {}, {}, true, 0 },   // the hard case stores a steep correction, see below
        { "bal", { { "bal_amount", 100 }, { "bal_speed", 2 }, { "bal_clarity", 100 }, { "bal_tilt", 3 } },
          { { "bal_amount", 0 }, { "bal_clarity", 0 } }, true, 0 },
        { "dyn", { { "dyn_bands", 4 }, { "dyn_k1_ratio", 20 }, { "dyn_k2_attack", 0.1f }, { "dyn_k3_gain", 12 }, { "dyn_k4_thresh", -60 } },
          { { "dyn_bands", 1 }, { "dyn_k1_ratio", 1 }, { "dyn_k1_gain", 0 } }, true, 0 },
        { "bass", { { "bass_contrast", 100 }, { "bass_gain", 12 } }, { { "bass_contrast", 0 }, { "bass_gain", 0 } }, false, 0 },
        { "imp", { { "imp_bands", 4 }, { "imp_k1_punch", 100 }, { "imp_k2_punch", -100 }, { "imp_k3_punch", 100 }, { "imp_k4_punch", 100 } },
          { { "imp_bands", 1 }, { "imp_k1_punch", 0 } }, true, 0 },
        // The oversampler's half-band filters lag a few samples behind the reported latency.
        { "exc", { { "exc_bands", 4 }, { "exc_k1_drive", 100 }, { "exc_k2_drive", 100 }, { "exc_k2_mode", 1 },
                   { "exc_k3_drive", 100 }, { "exc_k3_mode", 2 }, { "exc_k4_drive", 100 }, { "exc_k4_mode", 3 } },
          { { "exc_bands", 1 }, { "exc_k1_drive", 0 } }, false, 4 },
        { "img", { { "img_bands", 4 }, { "img_k1_width", 100 }, { "img_k2_width", -100 }, { "img_k3_stereoize", 100 }, { "img_k4_stereoize", 100 } },
          { { "img_bands", 1 }, { "img_k1_width", 0 }, { "img_k1_stereoize", 0 } }, true, 0 },
        { "max", { { "max_gain", 24 }, { "max_mode", 3 }, { "max_ceiling", -6 } }, { { "max_gain", 0 }, { "max_ceiling", 0 } }, false, 0 },
    };

    constexpr double kRates[] = { 44100.0, 48000.0, 96000.0 };

    struct Run
    {
        std::vector<float> inLeft, inRight, left, right;
        int latency = 0;
    };

    // Half a second of noise at `level` peak, through a fresh processor with only this module
    // on, in host blocks that do not line up with the chain's chunks.
    Run run(const ModuleCase& m, const Settings& settings, double rate, float level, bool steepMatch)
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        auto p = std::make_unique<GlimmerhainProcessor>();
        glimtest::onlyModuleOn(*p, m.key);
        for (const auto& [id, value] : settings)
            p->setParam(id, value);
        if (steepMatch)
            for (size_t i = 0; i < p->matchCurveDb.size(); ++i)
                p->matchCurveDb[i].store(i % 2 == 0 ? 12.0f : -12.0f);
        p->prepareToPlay(rate, 480);

        Run r;
        const int n = (int) (0.5 * rate);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> uniform(-level, level);
        for (int i = 0; i < n; ++i)
        {
            r.inLeft.push_back(uniform(rng));
            r.inRight.push_back(uniform(rng));
        }
        r.left = r.inLeft;
        r.right = r.inRight;

        juce::MidiBuffer midi;
        for (int start = 0; start < n; start += 480)
        {
            float* channels[2] = { r.left.data() + start, r.right.data() + start };
            juce::AudioBuffer<float> view(channels, 2, std::min(480, n - start));
            p->processBlock(view, midi);
        }
        r.latency = p->getLatencySamples();
        return r;
    }

    // The lag at which the left output lines up best with the left input.
    int bestLag(const Run& r, int maxLag)
    {
        int best = 0;
        double bestSum = -1.0;
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (size_t i = (size_t) maxLag; i < r.left.size(); ++i)
                sum += (double) r.left[i] * r.inLeft[i - (size_t) lag];
            if (sum > bestSum)
            {
                bestSum = sum;
                best = lag;
            }
        }
        return best;
    }
}

TEST(ModulesAlone, driven_hard_by_loud_noise_every_module_stays_finite_and_bounded)
{
    constexpr float level = 4.0f;   // +12 dBFS
    for (const auto& m : kModules)
        for (const double rate : kRates)
        {
            const auto r = run(m, m.hard, rate, level, std::string(m.key) == "match");
            float peak = 0.0f;
            bool finite = true;
            for (size_t i = 0; i < r.left.size(); ++i)
            {
                finite = finite && std::isfinite(r.left[i]) && std::isfinite(r.right[i]);
                peak = std::max({ peak, std::abs(r.left[i]), std::abs(r.right[i]) });
            }
            EXPECT_TRUE(finite) << m.key << " at " << rate;
            // At most the 24 dB the strongest settings may add.
            EXPECT_LT(peak, 16.0f * level) << m.key << " at " << rate;
            EXPECT_GT(peak, 0.0f) << m.key << " at " << rate;
        }
}

TEST(ModulesAlone, set_neutral_every_module_gives_back_its_input_late_by_the_reported_latency)
{
    constexpr float level = 0.25f;  // below every threshold and ceiling
    for (const auto& m : kModules)
        for (const double rate : kRates)
        {
            const auto r = run(m, m.neutral, rate, level, false);
            ASSERT_GT(r.latency, 0);

            const int lag = bestLag(r, r.latency + 16);
            EXPECT_GE(lag, r.latency) << m.key << " at " << rate;
            EXPECT_LE(lag, r.latency + m.extraLag) << m.key << " at " << rate;

            if (! m.exact)
                continue;
            for (size_t i = 0; i < r.left.size(); ++i)
            {
                const size_t from = i - (size_t) r.latency;
                const float wantLeft = i >= (size_t) r.latency ? r.inLeft[from] : 0.0f;
                const float wantRight = i >= (size_t) r.latency ? r.inRight[from] : 0.0f;
                ASSERT_EQ(r.left[i], wantLeft) << m.key << " at " << rate << ", sample " << i;
                ASSERT_EQ(r.right[i], wantRight) << m.key << " at " << rate << ", sample " << i;
            }
        }
}
