/*
 * Checks the assistant's steps around a plan: turning listening totals into levels, choosing which
 * parameters survive a reset, and deciding after each measurement whether to wait, correct the
 * gain or stop. The first test reuses one set of totals and changes just the loudness, so the
 * fallback shows up alone. The other two run tables through a single call per entry, and each
 * failure message names its entry.
 */
#include "assistant/Evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Evaluation, analysisTakesTheGatedLoudnessOrEstimatesItFromThePower)
{
    assistant::Listening heard;
    heard.samples = 48000 * 15;
    heard.sumSquares = 2.0 * (double) heard.samples * 1e-4;   // mean power -40 dB
    heard.peak = 0.5;
    heard.integratedLufs = -38.2f;
    heard.midEnergy[0] = 4.0;
    heard.sideEnergy[0] = 1.0;
    heard.midEnergy[1] = heard.sideEnergy[1] = 2.0;
    heard.midEnergy[2] = 1.0;                                 // mono highs
    heard.thirdsDb[17] = -33.0f;

    auto a = assistant::analysisOf(heard);
    EXPECT_FLOAT_EQ(a.lufs, -38.2f);
    EXPECT_NEAR(a.rms, -40.0f, 1e-4f);
    EXPECT_NEAR(a.peak, -6.0206f, 1e-3f);
    // These are energies, so the ratio is 10·log10(1/4) = -6.02 dB. Zero side energy has no
    // logarithm and is expected at the -120 dB floor.
    EXPECT_NEAR(a.sideToMid[0], -6.0206f, 1e-3f);
    EXPECT_NEAR(a.sideToMid[1], 0.0f, 1e-6f);
    EXPECT_NEAR(a.sideToMid[2], -120.0f, 1e-3f);
    EXPECT_DOUBLE_EQ(a.durationSeconds, 15.0);
    EXPECT_EQ(a.thirdsDb[17], -33.0f);

    // Music the meter could not gate: the mean power plus 3 dB, less the meter's offset.
    heard.integratedLufs = -70.0f;
    a = assistant::analysisOf(heard);
    EXPECT_NEAR(a.lufs, -40.0f - 0.691f + 3.0f, 1e-4f);

    // Nothing at all.
    assistant::Listening nothing;
    a = assistant::analysisOf(nothing);
    // The estimate above would give -200 - 0.691 + 3 = -197.691 here; the expected -117 shows that
    // it has a lower limit.
    EXPECT_EQ(a.lufs, -117.0f);
    EXPECT_EQ(a.peak, -120.0f);
    EXPECT_NEAR(a.rms, -200.0f, 1e-3f);
    EXPECT_EQ(a.durationSeconds, 0.0);
}

TEST(Evaluation, aNewPlanKeepsGainStagingListeningAndTheAssistantsChoices)
{
    for (const char* id : { "match_amount", "match_smooth", "match_on", "in_gain", "out_gain", "dither", "compare",
                            "match_level", "analyzer", "eq_scale", "ast_loud", "ast_tone", "ast_intensity" })
        EXPECT_TRUE(assistant::keptOnReset(id)) << id;

    // The last three are near misses: a kept ID with something appended or put in front must not
    // count as kept.
    for (const char* id : { "ref_listen", "ref_source", "bass_on", "eq_b1_gain", "max_gain", "match_learn", "bal_target",
                            "analyzer_x", "in_gain2", "xast_tone" })
        EXPECT_FALSE(assistant::keptOnReset(id)) << id;
}

TEST(Evaluation, fineTuningWaitsCorrectsAndStopsAsTheMeasurementSays)
{
    using Step = assistant::FineTuneStep;
    struct Case
    {
        const char* what;
        int blocks;
        float measured, target, gain;
        int rounds;
        Step::Kind kind;
        // Read as the new gain for a correct step, otherwise as the progress, e.g. 39 of 40 blocks
        // = 0.975.
        float progressOrGain;
        const char* line;
    };
    // Gains worked out: 8 + 1.3 × 2 = 10.6, but 4 + 2 = 6; 23 + 1.3 × 5 = 29.5 is held at 24, and
    // 2 - 9 = -7 at 0.
    const Case cases[] = {
        { "too few steps", 39, -20.0f, -11.0f, 5.0f, 0, Step::wait, 0.975f, "" },
        { "close enough", 40, -11.2f, -11.0f, 5.0f, 0, Step::done, 1.0f, "Feinabstimmung: Ausgang -11.2 LUFS (Ziel -11.0)" },
        { "above 6 dB the gain moves 1.3 times the gap", 50, -13.0f, -11.0f, 8.0f, 0, Step::correct, 10.6f, "" },
        { "below it, the gap itself", 50, -13.0f, -11.0f, 4.0f, 1, Step::correct, 6.0f, "" },
        { "too loud: the gain comes down", 45, -9.0f, -11.0f, 3.0f, 0, Step::correct, 1.0f, "" },
        { "never above 24 dB", 40, -16.0f, -11.0f, 23.0f, 2, Step::correct, 24.0f, "" },
        { "never below 0 dB", 40, -5.0f, -14.0f, 2.0f, 0, Step::correct, 0.0f, "" },
        { "three corrections made", 40, -16.0f, -11.0f, 24.0f, 3, Step::done, 1.0f, "Feinabstimmung: Ausgang -16.0 LUFS (Ziel -11.0)" },
        { "no music measured", 40, -69.5f, -11.0f, 5.0f, 0, Step::done, 1.0f, "Feinabstimmung: Ausgang -69.5 LUFS (Ziel -11.0)" },
    };

    for (const auto& c : cases)
    {
        const auto step = assistant::fineTuneStep(c.blocks, c.measured, c.target, c.gain, c.rounds);
        EXPECT_EQ(step.kind, c.kind) << c.what;
        if (c.kind == Step::correct)
            EXPECT_NEAR(step.newGain, c.progressOrGain, 1e-4f) << c.what;
        else
            EXPECT_NEAR(step.progress, c.progressOrGain, 1e-6f) << c.what;
        EXPECT_EQ(step.line, c.line) << c.what;
    }
}
