// The curve's aggregation over its songs, against values worked out by hand.
#include "assistant/TargetCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
    // The order matters twice: the cases fill the fields by position, and a failure names its
    // figure by index, so statistic 0 is lufs and statistic 4 is stm0.
    struct Stats
    {
        float lufs, lra, truePeak, crest, stm0, stm1, stm2;
    };

    // A template because songs and curves share these member names without being the same type.
    template <typename Record>
    void setStats(Record& r, const Stats& s)
    {
        r.lufs = s.lufs;
        r.lra = s.lra;
        r.truePeak = s.truePeak;
        r.crest = s.crest;
        r.sideToMid[0] = s.stm0;
        r.sideToMid[1] = s.stm1;
        r.sideToMid[2] = s.stm2;
    }

    // A song with every band at `level`, the given band overrides and statistics.
    targets::Song song(float level, std::map<int, float> bands, Stats s, bool used = true)
    {
        targets::Song out;
        std::fill(std::begin(out.thirdsDb), std::end(out.thirdsDb), level);
        // Overrides come after the fill, so a band named here wins over the common level.
        for (auto [band, value] : bands)
            out.thirdsDb[band] = value;
        setStats(out, s);
        out.used = used;
        return out;
    }

    Stats statsOf(const targets::Curve& c)
    {
        return { c.lufs, c.lra, c.truePeak, c.crest, c.sideToMid[0], c.sideToMid[1], c.sideToMid[2] };
    }

    // Put into each curve before it is recomputed. Without a used song these figures must survive,
    // since there is nothing to take a median from.
    constexpr Stats kStored { -9.0f, 4.0f, -0.3f, 9.0f, -1.0f, -2.0f, -3.0f };

    // One song rising by 0.5 dB per band, with bands 0, 14, 15 and 30 unmeasured: its mid mean
    // leaves out 14 and 15, band 15 takes band 16 because the filled band 14 is no source.
    targets::Song rampSong()
    {
        targets::Song s = song(0.0f, {}, { -12, 6, -0.8f, 11, -14, -22, -17 });
        // Runs from -30 dB in band 0 to -15 dB in band 30, before the gaps are punched in.
        for (int i = 0; i < 31; ++i)
            s.thirdsDb[i] = -30.0f + 0.5f * (float) i;
        s.thirdsDb[0] = s.thirdsDb[14] = -140.0f;
        // Slightly above the -140 of the other gaps and still expected to count as unmeasured, so
        // a plain comparison with -140 would not do.
        s.thirdsDb[15] = -130.0f;
        s.thirdsDb[30] = -140.0f;
        return s;
    }
}

TEST(TargetCurveModel, RecomputeFromSongTables)
{
    // Mid range 11..23 of the ramp song without 14 and 15: mean index 192 / 11.
    const float rampMean = -30.0f + 0.5f * 192.0f / 11.0f;
    // The expected curve value of a measured band: its level less the mid mean of about -21.27 dB.
    // Band 13 gives -23.5 + 21.27, about -2.23 dB.
    const auto ramp = [&](int band) { return -30.0f + 0.5f * (float) band - rampMean; };

    // Three used songs and one switched off with values that would move every median.
    // Song 1's mid mean is -19 (band 17 at -7), songs 2 and 3 have flat mid ranges.
    const std::vector<targets::Song> three {
        song(-20, { { 5, -14 }, { 17, -7 }, { 30, -17 } }, { -10, 5, -1.0f, 8, -10, -20, -30 }),
        song(-30, { { 30, -140 } }, { -12, 7, -0.5f, 10, -12, -18, -25 }),
        song(-10, { { 5, -13 }, { 30, -140 } }, { -8, 6, -2.0f, 9, -11, -19, -40 }),
        song(-50, { { 5, 40 } }, { 50, 50, 50, 50, 50, 50, 50 }, false),
    };

    struct Case
    {
        const char* what;
        std::vector<targets::Song> songs;
        int count;
        std::map<int, std::pair<float, float>> bands;   // band: curve, spread
        Stats stats;
    };

    // Band 5 of the three songs is 5, 0 and -3 dB relative to their mid means of -19, -30 and -10.
    // That averages to 2/3, and the squared deviations add up to 294/9, halved for the sample
    // deviation of 4.04145. Only song 1 measured band 30, so its -17 + 19 = 2 stands alone with a
    // spread of 0.
    const Case cases[] = {
        { "no songs", {}, 0, { { 0, { 0, 0 } }, { 17, { 0, 0 } } }, kStored },
        { "all switched off", { song(-20, {}, { 1, 1, 1, 1, 1, 1, 1 }, false) }, 0, { { 5, { 0, 0 } } }, kStored },
        { "three used, one off", three, 3,
          { { 0, { -1.0f / 3.0f, 0.57735f } }, { 5, { 2.0f / 3.0f, 4.04145f } },
            { 17, { 4.0f, 6.92820f } }, { 30, { 2.0f, 0.0f } } },
          { -10, 6, -1.0f, 9, -11, -19, -30 } },
        { "two used: medians are means", { three[0], three[1] }, 2,
          { { 5, { 2.5f, 3.53553f } } },
          { -11, 6, -0.75f, 9, -11, -19, -27.5f } },
        { "one song: its shape, gaps from the nearest measured band", { rampSong() }, 1,
          { { 0, { ramp(1), 0 } }, { 1, { ramp(1), 0 } }, { 14, { ramp(13), 0 } }, { 15, { ramp(16), 0 } },
            { 29, { ramp(29), 0 } }, { 30, { ramp(29), 0 } } },
          { -12, 6, -0.8f, 11, -14, -22, -17 } },
        { "mid range unmeasured: absolute levels", { song(-50, { { 11, -140 }, { 12, -140 }, { 13, -140 }, { 14, -140 },
              { 15, -140 }, { 16, -140 }, { 17, -140 }, { 18, -140 }, { 19, -140 }, { 20, -140 }, { 21, -140 },
              { 22, -140 }, { 23, -140 }, { 3, -44 } }, kStored) }, 1,
          { { 3, { -44, 0 } }, { 0, { -50, 0 } }, { 17, { -50, 0 } } }, kStored },
    };

    for (const auto& c : cases)
    {
        targets::Curve curve;
        setStats(curve, kStored);
        // Stale values that recompute has to replace in every case; with no used song the bands
        // must go to 0 and not stay at 7.
        std::fill(std::begin(curve.curveDb), std::end(curve.curveDb), 7.0f);
        std::fill(std::begin(curve.spreadDb), std::end(curve.spreadDb), 7.0f);
        curve.songCount = 99;
        curve.songs = c.songs;

        curve.recompute();

        EXPECT_EQ(curve.songCount, c.count) << c.what;
        for (auto [band, expected] : c.bands)
        {
            EXPECT_NEAR(curve.curveDb[band], expected.first, 1e-4) << c.what << ", band " << band;
            EXPECT_NEAR(curve.spreadDb[band], expected.second, 1e-4) << c.what << ", band " << band;
        }
        // The table names just a few bands, so the empty cases are checked over all 31 here.
        // Leftovers would add up to 14.
        if (c.count == 0)
            for (int i = 0; i < 31; ++i)
                EXPECT_EQ(curve.curveDb[i] + curve.spreadDb[i], 0.0f) << c.what << ", band " << i;

        const Stats got = statsOf(curve);
        const float* g = &got.lufs;
        const float* e = &c.stats.lufs;
        // Medians for the used songs: loudness -10, -12 and -8 gives -10. An even count takes the
        // mean of the middle two, so -1.0 and -0.5 give -0.75.
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(g[k], e[k], 1e-5) << c.what << ", statistic " << k;
        // Songs that are switched off are left out of the figures but stay in the list, so they
        // can be switched on again.
        EXPECT_EQ(curve.songs.size(), c.songs.size()) << c.what;
    }
}

TEST(TargetCurveModel, AsATargetACurveHasOnlyTheBandsItsUsedSongsMeasured)
{
    struct Case
    {
        const char* what;
        std::vector<targets::Song> songs;
        std::vector<int> noTarget;
    };
    const Case cases[] = {
        { "gaps filled for the display are no target; a switched-off song fills none",
          { rampSong(), song(-20, {}, kStored, false) }, { 0, 14, 15, 30 } },
        { "a gap of one song that another used song measured", { rampSong(), song(-20, {}, kStored) }, {} },
        { "a curve stored without songs: its levels as they stand", {}, {} },
        { "every song switched off: the levels as they stand", { song(-20, { { 3, -140 } }, kStored, false) }, {} },
    };

    for (const auto& c : cases)
    {
        targets::Curve curve;
        for (int i = 0; i < 31; ++i)
            curve.curveDb[i] = 0.25f * (float) i;
        curve.songs = c.songs;
        if (! c.songs.empty())
            curve.recompute();

        float target[31];
        curve.targetDb(target);
        for (int i = 0; i < 31; ++i)
        {
            const bool none = std::find(c.noTarget.begin(), c.noTarget.end(), i) != c.noTarget.end();
            EXPECT_EQ(target[i], none ? -140.0f : curve.curveDb[i]) << c.what << ", band " << i;
        }
    }
}
