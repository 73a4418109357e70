#include "assistant/ToneRules.h"
#include "assistant/Vocabulary.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using assistant::Options;
    using assistant::Thirds;

    // A reference measured from a file at fileRate: its shape lifted by an arbitrary level,
    // -140 where the file could not hold the band.
    Options withReference(int tone, const Thirds& shape, double fileRate, float level = 37.0f)
    {
        Options o;
        o.tone = tone;
        o.hasReference = true;
        for (int i = 0; i < 31; ++i)
            o.referenceThirdsDb[i] = ms::thirdOctaveCentre(i) < 0.45 * fileRate ? shape[(size_t) i] + level : -140.0f;
        return o;
    }
}

TEST(ToneRules, presetRowIsFlatAtTheEndsAndFollowsTheOctavePointsBetween)
{
    const auto row = assistant::presetThirds(4);   // Hip-Hop
    for (int i = 0; i <= 2; ++i)
        EXPECT_FLOAT_EQ(row[(size_t) i], 5.0f) << i;
    EXPECT_FLOAT_EQ(row[30], -8.0f);

    // Band 5 (62.5 Hz) sits just below the 63 Hz point, band 20 (2 kHz) just below the 2 kHz one.
    EXPECT_NEAR(row[5], 8.0f, 0.05f);
    EXPECT_NEAR(row[20], -1.5f, 0.01f);
    // Band 29 (16 kHz) lies a hair below the 16 kHz point, between -3.5 and -8.
    EXPECT_NEAR(row[29], -8.0f, 0.1f);
    EXPECT_GT(row[29], -8.0f);
}

TEST(ToneRules, toneChoiceFallsBackToTheLastPresetWithoutItsSource)
{
    const auto shape = [](int row) { return ms::shapeOf(assistant::presetThirds(row)); };
    const auto warm = shape(1);

    Options curve;
    curve.tone = assistant::kToneCurve;
    curve.hasCurve = true;
    for (int i = 0; i < 31; ++i)
        curve.curveDb[i] = warm[(size_t) i] - 55.0f;   // any absolute level

    struct Case
    {
        const char* what;
        Options options;
        Thirds expected;
    };
    const auto tone = [](int t) { Options o; o.tone = t; return o; };
    const Case cases[] = {
        { "preset 3", tone(3), shape(3) },
        { "reference without one", tone(7), shape(6) },
        { "curve without one", tone(8), shape(6) },
        { "beyond the list", tone(12), shape(6) },
        { "below the list", tone(-2), shape(0) },
        { "reference, by shape only", withReference(7, shape(2), 48000.0), shape(2) },
        { "curve, by shape only", curve, warm },
        { "a reference counts only for tone 7", withReference(0, shape(2), 48000.0), shape(0) },
    };

    for (const auto& c : cases)
    {
        const auto z = assistant::targetShape(c.options);
        for (int i = 0; i < 31; ++i)
            EXPECT_NEAR(z[(size_t) i], c.expected[(size_t) i], 1e-4f) << c.what << " band " << i;
    }
}

TEST(ToneRules, unmeasuredReferenceBandsAreNoTarget)
{
    const auto flat = Thirds {};
    Thirds song {};
    song.fill(-30.0f);

    // A 44.1 kHz reference in a 48 kHz session: the song has band 30, the reference not.
    const auto ref = withReference(7, flat, 44100.0);
    EXPECT_TRUE(assistant::usableBand(song.data(), 29, 48000.0, ref));
    EXPECT_FALSE(assistant::usableBand(song.data(), 30, 48000.0, ref));

    // The same bands against a preset: the song alone decides, and the session's rate.
    Options preset;
    EXPECT_TRUE(assistant::usableBand(song.data(), 30, 48000.0, preset));
    EXPECT_FALSE(assistant::usableBand(song.data(), 30, 44100.0, preset));

    // A reference that is silent in a band says nothing there; the song's own floor holds too.
    auto holey = withReference(7, flat, 48000.0);
    holey.referenceThirdsDb[4] = -100.0f;
    EXPECT_FALSE(assistant::usableBand(song.data(), 4, 48000.0, holey));
    song[5] = -100.0f;
    EXPECT_FALSE(assistant::usableBand(song.data(), 5, 48000.0, holey));
    EXPECT_TRUE(assistant::usableBand(song.data(), 6, 48000.0, holey));
}

TEST(ToneRules, curveBandsItsSongsDidNotMeasureAreNoTarget)
{
    // A curve learned from 44.1 kHz songs with nothing below 40 Hz, played in a 48 kHz session.
    Options curve;
    curve.tone = assistant::kToneCurve;
    curve.hasCurve = true;
    for (int i = 0; i < 31; ++i)
        curve.curveDb[i] = i < 3 || i == 30 ? -140.0f : -2.0f;
    Thirds song {};
    song.fill(-30.0f);

    for (int band : { 0, 2, 30 })
        EXPECT_FALSE(assistant::usableBand(song.data(), band, 48000.0, curve)) << "band " << band;
    for (int band : { 3, 17, 29 })
        EXPECT_TRUE(assistant::usableBand(song.data(), band, 48000.0, curve)) << "band " << band;

    const auto octaves = assistant::compareOctaves(song.data(), curve);
    EXPECT_EQ(octaves[0].bands, 1) << "31.5 Hz: bands 1 and 2 have no target, band 3 has";
    EXPECT_EQ(octaves[9].bands, 2) << "16 kHz: band 30 has no target";
    for (const auto& octave : octaves)
        EXPECT_NEAR(octave.deviationDb, 0.0f, 1e-4f) << octave.hz;

    // Without an active curve the preset stands in, and every band has a target.
    curve.hasCurve = false;
    EXPECT_TRUE(assistant::usableBand(song.data(), 30, 48000.0, curve));
}

TEST(ToneRules, octavesCompareShapesOverTheBandsBothHave)
{
    // An output whose shape is the preset's reads no deviation anywhere.
    Options rock;
    rock.tone = 5;
    Thirds out = assistant::presetThirds(5);
    for (auto& v : out)
        v -= 24.0f;
    out[30] = -140.0f;   // 44.1 kHz output: the top band is not there

    const auto octaves = assistant::compareOctaves(out.data(), rock);
    const int hz[10] = { 31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    for (int o = 0; o < 10; ++o)
    {
        EXPECT_EQ(octaves[(size_t) o].hz, hz[o]);
        EXPECT_EQ(octaves[(size_t) o].bands, o == 9 ? 2 : 3) << o;
        EXPECT_NEAR(octaves[(size_t) o].deviationDb, 0.0f, 1e-4f) << o;
        EXPECT_NEAR(octaves[(size_t) o].levelDb, octaves[(size_t) o].targetDb, 1e-4f) << o;
    }

    // Against a 22.05 kHz reference the 16 kHz octave has no band with a target, and the 8 kHz
    // octave keeps only its 6.3 and 8 kHz bands, whatever the output holds above.
    Thirds full {};
    full.fill(-20.0f);
    const auto narrow = assistant::compareOctaves(full.data(), withReference(7, Thirds {}, 22050.0));
    EXPECT_EQ(narrow[9].bands, 0);
    EXPECT_EQ(narrow[8].bands, 2);
    EXPECT_NEAR(narrow[8].deviationDb, 0.0f, 1e-4f);

    // Silence: no octave has a member.
    Thirds silent {};
    silent.fill(-140.0f);
    for (const auto& o : assistant::compareOctaves(silent.data(), rock))
        EXPECT_EQ(o.bands, 0);
}
