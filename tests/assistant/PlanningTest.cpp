/*
 * Checks the planner that turns a measured song and the user's choices into an ordered parameter
 * list, a German report and correction curves. The helpers build synthetic songs, references and
 * curves from the planner's own preset shapes, so a song made from its target's shape needs no
 * bells and every other number can be worked out by hand. One large table runs complete plans and
 * compares IDs, order, values and report lines. The later tests isolate single rules with mostly
 * silent spectra, and the last two call the bell placement and the rounding directly. Parameter
 * lookups take the last entry of an ID, because a plan may push the same ID twice.
 */
#include "assistant/Planner.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
    using assistant::Analysis;
    using assistant::Options;
    using assistant::Plan;
    using assistant::Thirds;

    // Songs, references and curves below add -30, +37 and -50 dB to such shapes. The rows that
    // still expect 0 bells therefore also prove that the planner compares shapes and ignores
    // absolute level.
    Thirds presetShape(int row) { return ms::shapeOf(assistant::presetThirds(row)); }

    // Adds dB to the bands from `first` on: a song that lacks or has too much of the highs.
    Thirds tilted(Thirds shape, int first, float db)
    {
        // This is a step, not a slope: with first = 24 and -6 dB, bands 24 to 30 all drop by 6 dB.
        // The shape comes in by value, so the caller's copy stays as it was.
        for (int i = first; i < 31; ++i)
            shape[(size_t) i] += db;
        return shape;
    }

    // A heard song with the given tone shape. Nothing below 32 Hz, and nothing the session's
    // rate cannot hold.
    Analysis song(const Thirds& shape, double rate, float lufs, float peak, float rms, float sideHigh)
    {
        Analysis a;
        // -140 dB stands for an unmeasured band. At 44.1 kHz the limit is 0.45 × 44100 = 19845 Hz,
        // which silences the 20 kHz band; at 48 kHz it is 21600 Hz and that band stays.
        for (int i = 0; i < 31; ++i)
            a.thirdsDb[i] = i <= 2 || ms::thirdOctaveCentre(i) >= 0.45 * rate ? -140.0f : shape[(size_t) i] - 30.0f;
        a.lufs = lufs;
        a.peak = peak;
        a.rms = rms;
        a.sideToMid[0] = -25.0f;
        a.sideToMid[1] = -12.0f;
        // The low and mid ratios stay fixed, so among the three only the highs' ratio can change
        // the planned width from case to case.
        a.sideToMid[2] = sideHigh;
        a.durationSeconds = 15.0;
        return a;
    }

    Options choose(int tone, int loudness, float intensity)
    {
        // Whatever is not set here keeps its default. The rows that choose tone 7 or 8 without
        // withReference() or withCurve() rely on this to reach the fallbacks. In the table,
        // loudness 0 to 3 aim at -14, -11, -9 and -7 LUFS, 4 follows the reference and 5 the own
        // curve.
        Options o;
        o.tone = tone;
        o.loudness = loudness;
        o.intensity = intensity;
        return o;
    }

    Options withReference(Options o, const Thirds& shape, float lufs, double fileRate = 48000.0)
    {
        o.hasReference = true;
        o.referenceLufs = lufs;
        // A file holds nothing near or above half its rate, so those bands are marked as
        // unmeasured. For 22050 Hz the limit is 9922.5 Hz: 8 kHz is the last band with a value and
        // 10 kHz is already silent.
        for (int i = 0; i < 31; ++i)
            o.referenceThirdsDb[i] = ms::thirdOctaveCentre(i) < 0.45 * fileRate ? shape[(size_t) i] + 37.0f : -140.0f;
        return o;
    }

    Options withCurve(Options o, const Thirds& shape, float lufs, const char* utf8Name)
    {
        o.hasCurve = true;
        o.curveLufs = lufs;
        o.curveName = juce::String::fromUTF8(utf8Name);
        // Unlike a reference, an own curve has a value in every band, whatever the rate.
        for (int i = 0; i < 31; ++i)
            o.curveDb[i] = shape[(size_t) i] - 50.0f;
        return o;
    }

    std::optional<float> lastValue(const Plan& plan, const juce::String& id)
    {
        std::optional<float> v;
        // There is no break on a match: the parameters are applied in order, so the last entry is
        // the one that holds. eq_b1_used comes first as 0 and later as 1, and stopping early would
        // return the 0. An ID that was never pushed gives an empty optional.
        for (const auto& [name, value] : plan.params)
            if (name == id)
                v = value;
        return v;
    }

    float valueOf(const Plan& plan, const juce::String& id)
    {
        const auto v = lastValue(plan, id);
        EXPECT_TRUE(v.has_value()) << id;
        // A missing ID is reported above, and the test goes on with a number that no case expects
        // instead of reading an empty optional.
        return v.value_or(-999.0f);
    }

    int bellCount(const Plan& plan)
    {
        int n = 0;
        // Band 1 is the low cut, so counting starts at 2. The type is the sign of a bell, because
        // the plan pushes the used flag for all eight bands, including those it leaves empty.
        for (int band = 2; band <= 8; ++band)
            n += lastValue(plan, "eq_b" + juce::String(band) + "_type").has_value() ? 1 : 0;
        return n;
    }

    // Every ID the plan pushes, in the order the timer applies them.
    std::vector<juce::String> expectedIds(int bells, bool exciter)
    {
        // A plan without bells and exciter has 68 entries; each bell adds 8 and the exciter 10. A
        // parameter added to the planner has to be added here at the same position, since the
        // comparison goes entry by entry.
        std::vector<juce::String> ids;
        const auto add = [&](std::initializer_list<const char*> list) { for (auto* id : list) ids.emplace_back(id); };

        // All eight used flags come before any band is written, so bands from an earlier setting
        // are cleared even when the new plan needs fewer. Band 1 then gets its flag a second time.
        add({ "eq_b1_used", "eq_b2_used", "eq_b3_used", "eq_b4_used", "eq_b5_used", "eq_b6_used", "eq_b7_used", "eq_b8_used" });
        add({ "eq_b1_used", "eq_b1_on", "eq_b1_type", "eq_b1_freq", "eq_b1_q", "eq_b1_slope", "eq_b1_gain", "eq_b1_range", "eq_b1_place" });
        for (int n = 2; n <= bells + 1; ++n)
            for (auto* field : { "used", "on", "type", "freq", "gain", "q", "range", "place" })
                ids.push_back("eq_b" + juce::String(n) + "_" + field);
        add({ "eq_on", "dyn_on", "dyn_bands", "dyn_x1", "dyn_x2", "dyn_x3", "dyn_mix" });
        for (int band = 1; band <= 3; ++band)
            for (auto* field : { "thresh", "ratio", "attack", "release", "gain" })
                ids.push_back("dyn_k" + juce::String(band) + "_" + field);
        add({ "img_on", "img_bands", "img_x1", "img_x2", "img_x3", "img_k1_width", "img_k2_width", "img_k3_width",
              "img_k1_stereoize", "img_k2_stereoize", "img_k3_stereoize", "img_k4_stereoize" });
        if (exciter)
            add({ "exc_on", "exc_bands", "exc_x1", "exc_x2", "exc_x3", "exc_mix", "exc_k1_drive", "exc_k2_drive",
                  "exc_k2_mode", "exc_k3_drive", "exc_k3_mode" });
        else
            add({ "exc_on" });
        add({ "bal_on", "bal_amount", "bal_target", "bal_speed", "bal_tilt", "bal_clarity", "bass_on", "imp_on",
              "max_on", "max_gain", "max_ceiling", "max_mode", "max_char", "max_trans", "max_link", "max_tp" });
        return ids;
    }

    // A report line against its expected UTF-8 text; one '*' stands for a part the case leaves open.
    void expectLine(const juce::String& actual, const char* expectedUtf8, const char* what)
    {
        const auto expected = juce::String::fromUTF8(expectedUtf8);
        // The first '*' splits the text, and what stands before and after it must match exactly.
        // It serves numbers that depend on the bells, such as the Maximizer's gain. Without a star
        // the whole line is compared.
        const int star = expected.indexOfChar('*');
        if (star < 0)
        {
            EXPECT_EQ(actual, expected) << what;
            return;
        }
        EXPECT_TRUE(actual.startsWith(expected.substring(0, star)) && actual.endsWith(expected.substring(star + 1)))
            << what << ": " << actual << " against " << expected;
    }

    void expectReport(const Plan& plan, const std::vector<const char*>& lines, const char* what)
    {
        // A fatal failure leaves this helper but not the calling test. It is needed here because
        // the loop below indexes the report by the number of expected lines; the message prints
        // the whole report.
        ASSERT_EQ(plan.report.size(), (int) lines.size()) << what << "\n" << plan.report.joinIntoString("\n");
        for (size_t i = 0; i < lines.size(); ++i)
            expectLine(plan.report[(int) i], lines[i], what);
    }

    constexpr double k48 = 48000.0;
}

TEST(Planning, aDefaultPlanIsEmptyAndAimsAtMinusEleven)
{
    const Plan plan;
    EXPECT_TRUE(plan.params.empty());
    EXPECT_TRUE(plan.report.isEmpty());
    // The same -11 LUFS is the fallback when the loudness of a reference or curve is chosen but
    // there is none.
    EXPECT_EQ(plan.targetLufs, -11.0f);
}

TEST(Planning, everyChoiceAndSongGivesTheWholeSettingInOrderWithItsReport)
{
    struct Row
    {
        const char* what;
        double rate;
        Options options;
        Analysis analysis;
        float target;
        int bells;          // -1: some, left to the rules
        bool exciter;
        // Expected max_mode, max_char, max_trans, img_k3_width, bal_target and bal_clarity, in
        // this order. In the rows, targets of -9 LUFS and louder expect mode 2, and the two
        // loudest, -7 and -6, also character 3 with transients 20.
        float mode, character, transients, highWidth, toneTarget, clarity;
        std::vector<const char*> lines;
    };

    // The low cut takes a few hundredths of a dB of the bass, which the Maximizer's gain makes up:
    // a bass-heavy Hip-Hop song needs 0.07 dB more than target minus loudness plus 1.5 × intensity.
    const Row rows[] = {
        { "a balanced song for streaming", k48, choose(0, 0, 0.6f), song(presetShape(0), k48, -20, -3, -17, -4),
          -14, 0, false, 1, 5, 0, 0, 0, 0,
          { "Gemessen: -20.0 LUFS, Spitze -3.0 dBFS, Crest 14.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.9:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +0 %",
            "Tonbalance: 30 % zur Zielkurve Ausgewogen",
            "Maximizer: +6.9 dB Richtung -14.0 LUFS, Decke -1 dBTP" } },

        { "a quiet, narrow song made very loud at full intensity", k48, choose(2, 3, 1.0f),
          song(presetShape(2), k48, -30, -6, -26, -14),
          -7, 0, false, 2, 3, 20, 25, 2, 0,
          { "Gemessen: -30.0 LUFS, Spitze -6.0 dBFS, Crest 20.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 2.8:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -100 % Breite, Höhen +25 %",
            "Tonbalance: 40 % zur Zielkurve Hell & modern",
            "Maximizer: +20.0 dB Richtung -7.0 LUFS, Decke -1 dBTP" } },

        { "a loud, wide song that needs no gain", k48, choose(3, 2, 0.6f), song(presetShape(3), k48, -6, -0.2f, -8.2f, -1),
          -9, 0, false, 2, 5, 0, -6, 3, 0,
          { "Gemessen: -6.0 LUFS, Spitze -0.2 dBFS, Crest 8.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.6:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen -6 %",
            "Tonbalance: 30 % zur Zielkurve Elektronisch",
            "Maximizer: +0.0 dB Richtung -9.0 LUFS, Decke -1 dBTP" } },

        { "a dull song against Rock gets bells and the exciter", k48, choose(5, 1, 0.6f),
          song(tilted(presetShape(5), 24, -6), k48, -16, -1, -14, -8),
          -11, -1, true, 1, 5, 0, 7.2f, 5, 18,
          { "Gemessen: -16.0 LUFS, Spitze -1.0 dBFS, Crest 13.0 dB",
            "Equalizer: Low Cut 22 Hz und *",
            "Dynamik: drei Bänder, Ratio 1.9:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +7 %",
            "Exciter: Höhen fehlen (-5.8 dB), Band-Sättigung 24 %",
            "Tonbalance: 30 % zur Zielkurve Rock",
            "Maximizer: +* dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "a bright song against Warm gets cuts and no exciter", k48, choose(1, 1, 0.6f),
          song(tilted(presetShape(1), 24, 4), k48, -12, -0.5f, -12.5f, -2),
          -11, -1, false, 1, 5, 0, 0, 1, 0,
          { "Gemessen: -12.0 LUFS, Spitze -0.5 dBFS, Crest 12.0 dB",
            "Equalizer: Low Cut 22 Hz und *",
            "Dynamik: drei Bänder, Ratio 1.6:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +0 %",
            "Tonbalance: 30 % zur Zielkurve Warm",
            "Maximizer: +* dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "like the reference, in tone and loudness", k48, withReference(choose(7, 4, 0.6f), presetShape(2), -8.5f),
          song(presetShape(2), k48, -14, -1, -17.1f, -7),
          -8.5f, 0, false, 2, 5, 0, 7.2f, 7, 0,
          { "Gemessen: -14.0 LUFS, Spitze -1.0 dBFS, Crest 16.1 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 2.2:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +7 %",
            "Tonbalance: 30 % zur Zielkurve Wie Referenz",
            "Maximizer: +6.4 dB Richtung -8.5 LUFS, Decke -1 dBTP" } },

        { "like the reference without one: the last preset and -11", k48, choose(7, 4, 0.6f),
          song(presetShape(6), k48, -20, -4, -20, -4),
          -11, 0, false, 1, 5, 0, 0, 7, 0,
          { "Gemessen: -20.0 LUFS, Spitze -4.0 dBFS, Crest 16.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.9:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +0 %",
            "Tonbalance: 30 % zur Zielkurve Wie Referenz",
            "Maximizer: +9.9 dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "the own curve, its loudness limited to -6", k48,
          withCurve(choose(8, 5, 0.6f), presetShape(4), -4, "Clubnächte"), song(presetShape(4), k48, -10, -1, -11, -13),
          -6, 0, false, 2, 3, 20, 15, 8, 0,
          { "Gemessen: -10.0 LUFS, Spitze -1.0 dBFS, Crest 10.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.6:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +15 %",
            "Tonbalance: 30 % zur Zielkurve Clubnächte",
            "Maximizer: +5.0 dB Richtung -6.0 LUFS, Decke -1 dBTP" } },

        { "the own curve without one: the last preset and -11", k48, choose(8, 5, 0.6f),
          song(presetShape(6), k48, -18, -2, -16, -4),
          -11, 0, false, 1, 5, 0, 0, 8, 0,
          { "Gemessen: -18.0 LUFS, Spitze -2.0 dBFS, Crest 14.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.9:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +0 %",
            "Tonbalance: 30 % zur Zielkurve Eigene Zielkurve",
            "Maximizer: +7.9 dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "a curve without a name is named by its choice", k48, withCurve(choose(8, 1, 0.6f), presetShape(1), -9, ""),
          song(presetShape(1), k48, -11, -1, -14, -4),
          -11, 0, false, 1, 5, 0, 0, 8, 0,
          { "Gemessen: -11.0 LUFS, Spitze -1.0 dBFS, Crest 13.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.9:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +0 %",
            "Tonbalance: 30 % zur Zielkurve Eigene Zielkurve",
            "Maximizer: +0.9 dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "choices out of range are limited, intensity 1.5 counts as 1", k48,
          withCurve(choose(-3, 9, 1.5f), presetShape(3), -7, "Egal"), song(presetShape(0), k48, -15, -3, -15, -4),
          -11, 0, false, 1, 5, 0, 0, 0, 0,
          { "Gemessen: -15.0 LUFS, Spitze -3.0 dBFS, Crest 12.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.8:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -100 % Breite, Höhen +0 %",
            "Tonbalance: 40 % zur Zielkurve Ausgewogen",
            "Maximizer: +5.5 dB Richtung -11.0 LUFS, Decke -1 dBTP" } },

        { "44.1 kHz and a negative intensity, which counts as 0", 44100.0, choose(4, 0, -0.2f),
          song(presetShape(4), 44100.0, -18, -2, -16, -20),
          -14, 0, false, 1, 5, 0, 0, 4, 0,
          { "Gemessen: -18.0 LUFS, Spitze -2.0 dBFS, Crest 14.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 1.3:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -20 % Breite, Höhen +0 %",
            "Tonbalance: 15 % zur Zielkurve Hip-Hop",
            "Maximizer: +4.1 dB Richtung -14.0 LUFS, Decke -1 dBTP" } },

        { "acoustic music kept balanced", k48, choose(6, 1, 0.6f), song(presetShape(6), k48, -25, -5, -22, -9),
          -11, 0, false, 1, 5, 0, 7.2f, 6, 0,
          { "Gemessen: -25.0 LUFS, Spitze -5.0 dBFS, Crest 17.0 dB",
            "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur",
            "Dynamik: drei Bänder, Ratio 2.2:1, Schwellen knapp über dem Bandpegel",
            "Imager: Bass unter 150 Hz -68 % Breite, Höhen +7 %",
            "Tonbalance: 30 % zur Zielkurve Akustik & Klassik",
            "Maximizer: +14.9 dB Richtung -11.0 LUFS, Decke -1 dBTP" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const Plan plan = assistant::makePlan(row.analysis, row.options, row.rate);

        EXPECT_FLOAT_EQ(plan.targetLufs, row.target);
        // The count comes from the plan itself and feeds the expected IDs below, so it has to be
        // checked on its own first; otherwise a wrong number of bells would simply lengthen both
        // lists.
        const int bells = bellCount(plan);
        if (row.bells >= 0)
            EXPECT_EQ(bells, row.bells);
        else
            EXPECT_TRUE(bells >= 1 && bells <= 6) << bells;

        const auto ids = expectedIds(bells, row.exciter);
        // The sizes must agree before the loop indexes both lists. A mismatch ends the whole test,
        // so the remaining rows do not run.
        ASSERT_EQ(plan.params.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(plan.params[i].first, ids[i]) << "entry " << i;

        EXPECT_EQ(valueOf(plan, "max_mode"), row.mode);
        EXPECT_EQ(valueOf(plan, "max_char"), row.character);
        EXPECT_EQ(valueOf(plan, "max_trans"), row.transients);
        EXPECT_EQ(valueOf(plan, "max_ceiling"), -1.0f);
        // Compared with a tolerance because the width scales with the intensity, e.g. 7.2 at 0.6,
        // and the float product need not equal the literal. The exact comparisons above are on
        // fixed settings.
        EXPECT_NEAR(valueOf(plan, "img_k3_width"), row.highWidth, 1e-4f);
        EXPECT_EQ(valueOf(plan, "bal_target"), row.toneTarget);
        EXPECT_NEAR(valueOf(plan, "bal_clarity"), row.clarity, 1e-4f);
        EXPECT_EQ(valueOf(plan, "eq_b1_used"), 1.0f);   // the low cut's later 1 wins
        EXPECT_EQ(valueOf(plan, "eq_b8_used"), 0.0f);

        // A copy, because the rows are const. For rows with an open bell count the equalizer line,
        // index 1, is replaced: German needs the singular "Glocke" for one bell, and for more the
        // number stays open.
        auto lines = row.lines;
        if (row.bells < 0)
            lines[1] = bells == 1 ? "Equalizer: Low Cut 22 Hz und 1 Glocke zur Klangkorrektur"
                                  : "Equalizer: Low Cut 22 Hz und * Glocken zur Klangkorrektur";
        expectReport(plan, lines, row.what);

        // Where bells were placed, the planned equalizer delivers the wanted correction.
        if (row.bells < 0 && bells < 6)
            for (int i = 4; i < 31; ++i)
                EXPECT_NEAR(plan.eqResponseDb[i], plan.balanceDb[i], 1.0f) << "band " << i;
    }
}

TEST(Planning, aSilentSongGetsANeutralEqualizerAndFullGain)
{
    Analysis silent;
    // With every band at -140 dB there is nothing to compare with the target, so the correction
    // must come out as exactly zero instead of trying to lift silence to the preset's shape.
    for (auto& v : silent.thirdsDb)
        v = -140.0f;
    silent.lufs = -117.0f;
    silent.peak = -120.0f;
    silent.rms = -200.0f;

    const Plan plan = assistant::makePlan(silent, choose(0, 1, 0.6f), k48);

    // The complete start of a plan without bells. eq_on follows directly after the low cut's nine
    // entries, which shows that no bell entry was pushed in between.
    const std::pair<const char*, float> head[] = {
        { "eq_b1_used", 0 }, { "eq_b2_used", 0 }, { "eq_b3_used", 0 }, { "eq_b4_used", 0 }, { "eq_b5_used", 0 },
        { "eq_b6_used", 0 }, { "eq_b7_used", 0 }, { "eq_b8_used", 0 }, { "eq_b1_used", 1 }, { "eq_b1_on", 1 },
        { "eq_b1_type", 3 }, { "eq_b1_freq", 22 }, { "eq_b1_q", 0.707f }, { "eq_b1_slope", 1 }, { "eq_b1_gain", 0 },
        { "eq_b1_range", 0 }, { "eq_b1_place", 0 }, { "eq_on", 1 },
    };
    ASSERT_GE(plan.params.size(), std::size(head));
    for (size_t i = 0; i < std::size(head); ++i)
    {
        EXPECT_EQ(plan.params[i].first, head[i].first) << i;
        EXPECT_FLOAT_EQ(plan.params[i].second, head[i].second) << head[i].first;
    }

    for (int i = 0; i < 31; ++i)
    {
        EXPECT_EQ(plan.deviationDb[i], 0.0f);
        EXPECT_EQ(plan.balanceDb[i], 0.0f);
    }
    EXPECT_EQ(plan.report[1], "Equalizer: Low Cut 22 Hz und 0 Glocken zur Klangkorrektur");
    // No band to measure the equalizer's change on, so the gain alone meets the target: capped.
    EXPECT_EQ(valueOf(plan, "max_gain"), 20.0f);
    // An empty band counts as -54 dB, and the threshold moves down by 6 dB × intensity: 6 × 0.6 =
    // 3.6, so -57.6 dB.
    EXPECT_NEAR(valueOf(plan, "dyn_k2_thresh"), -54.0f - 3.6f, 1e-4f);
    EXPECT_EQ(valueOf(plan, "exc_on"), 0.0f);
}

TEST(Planning, dynamikThresholdsSitJustAboveEachBandAndStayInRange)
{
    // One measured band at 1 kHz; nothing below 150 Hz or above 3 kHz.
    struct Case
    {
        // mid is the threshold of the second dynamics band, which holds the 1 kHz band. outer is
        // expected in both the first and the third, which have no signal at all.
        float bandDb, intensity, mid, outer;
    };
    // The level reads 6 dB above a lone third-octave band: -30 gives -24, and intensity 0.5 takes
    // off 3 more, which makes -27. In the first row 3 + 6 = 9 is above the range and ends at 0,
    // with nothing taken off at intensity 0.
    const Case cases[] = {
        { 3.0f, 0.0f, 0.0f, -54.0f },      // a band level of +9 dB is held at 0
        { -30.0f, 1.0f, -30.0f, -60.0f },  // level -24, minus 6; an empty band: -54 - 6
        { -30.0f, 0.5f, -27.0f, -57.0f },
    };
    for (const auto& c : cases)
    {
        Analysis a;
        for (auto& v : a.thirdsDb)
            v = -140.0f;
        a.thirdsDb[17] = c.bandDb;

        const Plan plan = assistant::makePlan(a, choose(0, 1, c.intensity), k48);
        EXPECT_FLOAT_EQ(valueOf(plan, "dyn_k1_thresh"), c.outer) << c.bandDb << " " << c.intensity;
        EXPECT_NEAR(valueOf(plan, "dyn_k2_thresh"), c.mid, 1e-4f) << c.bandDb << " " << c.intensity;
        EXPECT_FLOAT_EQ(valueOf(plan, "dyn_k3_thresh"), c.outer) << c.bandDb << " " << c.intensity;
        // Attack and release are checked in every case, so they must not move with level or
        // intensity.
        EXPECT_FLOAT_EQ(valueOf(plan, "dyn_k2_attack"), 15.0f);
        EXPECT_FLOAT_EQ(valueOf(plan, "dyn_k3_release"), 80.0f);
    }
}

TEST(Planning, highWidthFollowsHowWideTheHighsAlreadyAre)
{
    // Pairs on both sides of each limit. -12 itself belongs to the middle step and -6 and -2 to
    // the step without change, so the comparisons at these limits must not become inclusive the
    // other way. At intensity 0.6 the steps are 15, 7.2, 0 and -6 %; the report prints 7.2 as 7.
    const std::pair<float, const char*> cases[] = {
        { -12.1f, "+15 %" }, { -12.0f, "+7 %" }, { -6.1f, "+7 %" }, { -6.0f, "+0 %" },
        { -2.0f, "+0 %" }, { -1.9f, "-6 %" }, { 3.0f, "-6 %" },
    };
    for (const auto& [side, text] : cases)
    {
        const Plan plan = assistant::makePlan(song(presetShape(0), k48, -14, -1, -14, side), choose(0, 1, 0.6f), k48);
        // Index 3 is fixed, because the optional exciter line comes after the Imager's.
        EXPECT_EQ(plan.report[3], juce::String::fromUTF8("Imager: Bass unter 150 Hz -68 % Breite, Höhen ") + text) << side;
    }
}

TEST(Planning, exciterOnlyWhenHighsAreClearlyMissingClarityEarlier)
{
    // A flat own curve, and a song whose mid range reads -20 dB with the 6-14 kHz bands lowered
    // by exactly `lack`; the bands around them are silent, so the mean deviation is `lack` itself.
    const Options options = withCurve(choose(8, 1, 0.6f), Thirds {}, -11, "Flach");
    struct Case
    {
        float lack;
        bool exciter;
        float clarity;
    };
    // Both limits are strict: the exciter needs a mean below -1.5 dB, the clarity one below -1.0
    // dB. Exactly -1.5 therefore leaves the exciter off while the clarity is already at 18, and
    // exactly -1.0 gives neither.
    const Case cases[] = { { -1.6f, true, 18.0f }, { -1.5f, false, 18.0f }, { -1.2f, false, 18.0f }, { -1.0f, false, 0.0f } };

    for (const auto& c : cases)
    {
        Analysis a;
        // Bands 11 to 22 set the level that the flat curve is compared at, and bands 25 to 28
        // carry the lack. Bands 23 and 24 are silent, so no normal neighbour is averaged in; a
        // value there would pull the mean away from the limit under test.
        for (int i = 0; i < 31; ++i)
            a.thirdsDb[i] = i >= 11 && i <= 22 ? -20.0f : (i >= 25 && i <= 28 ? -20.0f + c.lack : -140.0f);
        a.lufs = -14.0f;

        const Plan plan = assistant::makePlan(a, options, k48);
        EXPECT_EQ(valueOf(plan, "exc_on"), c.exciter ? 1.0f : 0.0f) << c.lack;
        EXPECT_NEAR(valueOf(plan, "bal_clarity"), c.clarity, 1e-4f) << c.lack;
        // The exciter adds one line to the report, which has six without it.
        EXPECT_EQ(plan.report.size(), c.exciter ? 7 : 6) << c.lack;
        if (c.exciter)
            EXPECT_EQ(plan.report[4], juce::String::fromUTF8("Exciter: Höhen fehlen (-1.6 dB), Band-Sättigung 8 %"));
    }
}

TEST(Planning, referenceBandsThatWereNeverMeasuredAreNoTarget)
{
    // A 48 kHz session with a reference from a 22.05 kHz file: measured up to 8 kHz only.
    // The song follows the reference's shape but lacks 6 dB at 6.3 and 8 kHz, and has normal highs above.
    const Thirds shape = presetShape(2);
    const Options options = withReference(choose(7, 1, 0.6f), shape, -11, 22050.0);
    Thirds songShape = shape;
    // Bands 25 and 26, 6.3 and 8 kHz, are the last two the reference has measured. The lack sits
    // right at the edge of its range, where a wrong use of the silent bands above would show.
    songShape[25] -= 6.0f;
    songShape[26] -= 6.0f;
    const Plan plan = assistant::makePlan(song(songShape, k48, -14, -1, -14, -4), options, k48);

    // Above 10 kHz nothing is corrected; what the smoothing carries there comes from the
    // measured bands below, not from the reference's silence.
    for (int i = 27; i < 31; ++i)
        EXPECT_EQ(plan.balanceDb[i], 0.0f) << i;
    // Bands 27 and 28 still have measured neighbours within two bands, all at -6 dB, and average
    // exactly those. Counting the unmeasured bands as zero or as silence would give another value.
    // Bands 29 and 30 have no measured neighbour in reach and stay at 0.
    EXPECT_NEAR(plan.deviationDb[27], -6.0f, 1e-3f);
    EXPECT_NEAR(plan.deviationDb[28], -6.0f, 1e-3f);
    EXPECT_EQ(plan.deviationDb[29], 0.0f);
    EXPECT_EQ(plan.deviationDb[30], 0.0f);
    // The lack of highs is seen: the exciter comes on, and no bell cuts above 10 kHz.
    EXPECT_EQ(valueOf(plan, "exc_on"), 1.0f);
    // Bands 2 to 7 are the places of the six possible bells. A band without a bell has no
    // frequency entry, and the empty optional skips it.
    for (int n = 2; n <= 7; ++n)
        if (const auto f = lastValue(plan, "eq_b" + juce::String(n) + "_freq"); f && *f > 10000.0f)
            EXPECT_GE(valueOf(plan, "eq_b" + juce::String(n) + "_gain"), 0.0f) << *f;
    EXPECT_GT(plan.balanceDb[25], 1.0f);
}

TEST(Planning, bellsTakeTheLargestResidualWithTheirExtent)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> residual;   // band, dB; the rest 0
        std::vector<int> unusable;
        int band;                                      // -1: no bell
        // q follows from the width in octaves, 2^(N/2) / (2^N - 1): three bands are one octave and
        // give 1.414, six give 2 / 3 = 0.667. A single band counts as two, 2.145. Twelve bands
        // would give 4 / 15 = 0.267 and are held at 0.4.
        float gain, q;
    };
    // The extent takes neighbours that are still high against the peak: 1.4 beside 3.0 is left
    // out, 2.0 beside 3.0 is counted. With equal values the lowest band wins, so a plateau's bell
    // sits at its lower edge. In the last case the peak search starts at band 2, yet the extent
    // reaches down to band 0, which makes four bands and q 1.044.
    const Case cases[] = {
        { "a lone peak", { { 16, 1.4f }, { 17, 3.0f }, { 18, 1.4f } }, {}, 17, 3.0f, 2.145f },
        { "equal peaks: the lower band", { { 12, 2.0f }, { 20, 2.0f } }, {}, 12, 2.0f, 2.145f },
        { "a plateau of three", { { 15, 2.0f }, { 16, 2.0f }, { 17, 2.0f } }, {}, 15, 2.0f, 1.414f },
        { "six bands", { { 10, -3.0f }, { 11, -3.0f }, { 12, -3.0f }, { 13, -3.0f }, { 14, -3.0f }, { 15, -3.0f } }, {},
          10, -3.0f, 0.667f },
        { "nine bands", { { 5, 2 }, { 6, 2 }, { 7, 2 }, { 8, 2 }, { 9, 2 }, { 10, 2 }, { 11, 2 }, { 12, 2 }, { 13, 2 } }, {},
          5, 2.0f, 0.404f },
        { "twelve bands",
          { { 5, 2 }, { 6, 2 }, { 7, 2 }, { 8, 2 }, { 9, 2 }, { 10, 2 }, { 11, 2 }, { 12, 2 }, { 13, 2 }, { 14, 2 }, { 15, 2 }, { 16, 2 } },
          {}, 5, 2.0f, 0.4f },
        { "a boost is held at +4", { { 20, 9.0f } }, {}, 20, 4.0f, 2.145f },
        { "a cut is held at -6", { { 20, -9.0f } }, {}, 20, -6.0f, 2.145f },
        { "exactly 0.8 dB is left alone", { { 20, 0.8f } }, {}, -1, 0, 0 },
        { "just above 0.8 dB is not", { { 20, 0.81f } }, {}, 20, 0.81f, 2.145f },
        { "bands 0 and 1 never get a bell", { { 0, 5.0f }, { 1, 5.0f } }, {}, -1, 0, 0 },
        { "an unusable band is no peak", { { 20, 5.0f }, { 9, 2.0f } }, { 20 }, 9, 2.0f, 2.145f },
        { "the extent walks through unusable bands", { { 15, 2.0f }, { 16, 2.0f }, { 17, 3.0f } }, { 15, 16 }, 17, 3.0f, 1.414f },
        { "and down to band 0", { { 0, 2.0f }, { 1, 2.0f }, { 2, 2.0f }, { 3, 2.0f } }, {}, 2, 2.0f, 1.044f },
    };

    for (const auto& c : cases)
    {
        assistant::Thirds residual {}, response {};
        std::array<bool, 31> usable {};
        usable.fill(true);
        for (auto [band, db] : c.residual)
            residual[(size_t) band] = db;
        for (int band : c.unusable)
            usable[(size_t) band] = false;

        std::array<assistant::detail::Bell, 6> bells {};
        // The call works on the residual in place: afterwards it holds what the bells have not
        // corrected, which the loop at the end checks. The result is the number of bells written,
        // at most the six the array holds.
        const int n = assistant::detail::placeBells(residual, usable, k48, response, bells);

        if (c.band < 0)
        {
            EXPECT_EQ(n, 0) << c.what;
            continue;
        }
        // Only the first bell has fixed expectations. Later ones depend on what the first one's
        // response leaves over, and are covered by the limit on the remaining residual.
        ASSERT_GE(n, 1) << c.what;
        EXPECT_EQ(bells[0].band, c.band) << c.what;
        EXPECT_NEAR(bells[0].freq, ms::thirdOctaveCentre(c.band), 1e-2) << c.what;
        EXPECT_NEAR(bells[0].gainDb, c.gain, 1e-5f) << c.what;
        EXPECT_NEAR(bells[0].q, c.q, 1e-3f) << c.what;

        // Whatever the bells leave above 0.8 dB in a usable band is only there when all six were used.
        if (n < 6)
            for (int i = 2; i < 31; ++i)
                if (usable[(size_t) i])
                    EXPECT_LE(std::abs(residual[(size_t) i]), 0.8f) << c.what << " band " << i;
    }
}

TEST(Planning, reportNumbersAndBellGainsRoundAsWritten)
{
    using assistant::detail::roundedGain;
    // Halves go away from zero, so a boost and a cut of the same size round to the same size.
    EXPECT_FLOAT_EQ(roundedGain(2.35f), 2.4f);
    EXPECT_FLOAT_EQ(roundedGain(-2.35f), -2.4f);
    EXPECT_FLOAT_EQ(roundedGain(2.34f), 2.3f);
    EXPECT_FLOAT_EQ(roundedGain(-0.04f), 0.0f);

    // A value that rounds to zero must lose its minus sign: -0.04 reads "0.0", while -0.4 keeps
    // it. 19.96 carries over into "20.0".
    const std::pair<float, const char*> decimals[] = {
        { -14.2f, "-14.2" }, { -0.4f, "-0.4" }, { 11.0f, "11.0" }, { -0.04f, "0.0" }, { 0.0f, "0.0" }, { 19.96f, "20.0" },
    };
    for (const auto& [v, text] : decimals)
        EXPECT_EQ(assistant::oneDecimal(v), text) << v;

    // Unlike the bell gains, halves go to the even neighbour here: 2.5 gives 2, 3.5 gives 4 and
    // -6.5 gives -6. Another rounding function would change report texts.
    const std::pair<float, const char*> whole[] = {
        { -68.0f, "-68" }, { 7.2f, "7" }, { 2.5f, "2" }, { 3.5f, "4" }, { -0.4f, "0" }, { -6.5f, "-6" },
    };
    for (const auto& [v, text] : whole)
        EXPECT_EQ(assistant::wholeNumber(v), text) << v;
}
