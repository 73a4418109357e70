// Each module alone in the chain, and the whole chain with every module at its most expensive.
#include "BenchSupport.h"

#include <cstdint>
#include <functional>

//==============================================================================
// Exciter and Imager, each alone in the chain at its most expensive setting (four bands, every
// Exciter band driven, stereoize on every Imager band), as a multiple of real time with the
// 99th-percentile block time. Arguments: sample rate, block size, and 1 to time digital silence
// after two seconds of loud music (a denormal slowdown would show there).
namespace excimg_bench
{
// The module ("exc" or "img") at its most expensive; each takes the fields it has.
void atMost(GlimmerhainProcessor& p, const char* module)
{
    p.setParam(juce::String(module) + "_bands", 4.0f);

    for (int k = 0; k < 4; ++k)
    {
        p.setParam(assistant::bandParam(module, k, "drive"), 70.0f);
        p.setParam(assistant::bandParam(module, k, "mode"), (float) k);
        p.setParam(assistant::bandParam(module, k, "width"), 40.0f);
        p.setParam(assistant::bandParam(module, k, "stereoize"), 60.0f);
    }
}

void setUp(GlimmerhainProcessor& p, const char* module)
{
    bench::onlyModule(p, module);
    atMost(p, module);
}
} // namespace excimg_bench

static void exciterAlone(benchmark::State& state) { bench::runFromArgs(state, [](GlimmerhainProcessor& p) { excimg_bench::setUp(p, "exc"); }); }
static void imagerAlone(benchmark::State& state) { bench::runFromArgs(state, [](GlimmerhainProcessor& p) { excimg_bench::setUp(p, "img"); }); }

BENCHMARK(exciterAlone)->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(imagerAlone)->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);

//==============================================================================
// Equalizer alone in the chain: five static bands (typical), all eight bands in use with two
// 48 dB/Okt cuts and six dynamic bands (full), and the same while every band's frequency is
// automated (full, moving: every band is redesigned every 16 samples). As a multiple of real
// time with the 99th-percentile block time. Arguments: sample rate, block size, setting 0..2
// (3: the Equalizer on without a band in use, the cost of the chain around it), and 1 to time
// digital silence after two seconds of loud music (a denormal slowdown would show there).
namespace eq_bench
{
struct BenchBand
{
    int type;
    float freq, gain, q;
    int slope;
    float range, thresh;
};

constexpr BenchBand kTypical[] = {
    { eq::kLowShelf, 80.0f, 2.0f, 0.707f, 3, 0.0f, -24.0f },
    { eq::kBell, 300.0f, -2.5f, 1.2f, 3, 0.0f, -24.0f },
    { eq::kBell, 1200.0f, 1.5f, 0.9f, 3, 0.0f, -24.0f },
    { eq::kBell, 3500.0f, -3.0f, 2.0f, 3, 0.0f, -24.0f },
    { eq::kHighShelf, 10000.0f, 2.0f, 0.707f, 3, 0.0f, -24.0f },
};

constexpr BenchBand kFull[] = {
    { eq::kLowCut, 30.0f, 0.0f, 0.707f, 5, 0.0f, -24.0f },
    { eq::kLowShelf, 90.0f, 2.0f, 0.707f, 3, -6.0f, -40.0f },
    { eq::kBell, 250.0f, -2.0f, 1.0f, 3, -4.0f, -40.0f },
    { eq::kBell, 800.0f, 1.0f, 1.5f, 3, 5.0f, -40.0f },
    { eq::kBell, 2500.0f, -1.5f, 2.0f, 3, -6.0f, -40.0f },
    { eq::kBell, 6000.0f, 1.0f, 3.0f, 3, -8.0f, -40.0f },
    { eq::kHighShelf, 11000.0f, 2.0f, 0.707f, 3, 4.0f, -40.0f },
    { eq::kHighCut, 19000.0f, 0.0f, 0.707f, 5, 0.0f, -24.0f },
};

void setUp(GlimmerhainProcessor& p, int setting)
{
    bench::onlyModule(p, "eq");

    const bool full = setting == 1 || setting == 2;
    const BenchBand* bands = full ? kFull : kTypical;
    const int count = setting == 3 ? 0 : full ? 8 : 5;
    for (int b = 0; b < count; ++b)
    {
        const auto set = [&](const char* field, float v) { p.setParam(GlimmerhainProcessor::bandId(b, field), v); };
        set("used", 1.0f);
        set("on", 1.0f);
        set("type", (float) bands[b].type);
        set("freq", bands[b].freq);
        set("gain", bands[b].gain);
        set("q", bands[b].q);
        set("slope", (float) bands[b].slope);
        set("range", bands[b].range);
        set("thresh", bands[b].thresh);
        set("attack", 5.0f);
        set("release", 100.0f);
        set("place", 0.0f);
    }
}

void equalizerAlone(benchmark::State& state)
{
    const int setting = (int) state.range(2);
    auto config = bench::fromArgs(state, 3);
    config.setUp = [setting](GlimmerhainProcessor& p) { setUp(p, setting); };

    // Automation as a host delivers it: new raw values between blocks, every 10 ms a
    // frequency jump of a fifth, so that the bands are always gliding.
    if (setting == 2)
    {
        const std::int64_t blockSize = config.blockSize;
        const std::int64_t jumpEvery = (std::int64_t) (0.01 * config.fs);
        config.beforeBlock = [blockSize, jumpEvery, raised = false](GlimmerhainProcessor& p, std::int64_t blocks) mutable
        {
            if ((blocks * blockSize) % jumpEvery < blockSize)
            {
                raised = ! raised;
                for (int b = 0; b < 8; ++b)
                    p.eqBandParams[(size_t) b].freq->store(kFull[b].freq * (raised ? 1.5f : 1.0f));
            }
        };
    }

    bench::runProcessor(state, config);
}
} // namespace eq_bench

// Settings: 0 typical, 1 full, 2 full while moving, 3 no band in use.
BENCHMARK(eq_bench::equalizerAlone)
    ->ArgNames({ "fs", "block", "setting", "silence" })
    ->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0, 1, 2 }, { 0 } })
    ->Args({ 44100, 512, 3, 0 })
    ->Args({ 96000, 512, 3, 0 })
    ->Args({ 44100, 512, 1, 1 })
    ->Args({ 96000, 512, 1, 1 })
    ->Unit(benchmark::kMicrosecond);

//==============================================================================
// Dynamik, Bassfokus and Impact, each alone in the chain at its most expensive setting (Dynamik
// and Impact with four bands, every band compressing or punching; Bassfokus with full contrast),
// as a multiple of real time with the 99th-percentile block time. Arguments: sample rate, block
// size, and 1 to time digital silence after two seconds of loud music (a denormal slowdown would
// show there).
namespace dyn_bench
{
// Dynamik, Bassfokus and Impact at their most expensive.
void atMost(GlimmerhainProcessor& p)
{
    p.setParam("dyn_bands", 4.0f);
    p.setParam("imp_bands", 4.0f);
    p.setParam("bass_contrast", 100.0f);
    for (int k = 0; k < 4; ++k)
    {
        p.setParam(assistant::bandParam("dyn", k, "thresh"), -30.0f);
        p.setParam(assistant::bandParam("dyn", k, "ratio"), 4.0f);
        p.setParam(assistant::bandParam("imp", k, "punch"), 100.0f);
    }
}

void setUp(GlimmerhainProcessor& p, const char* module)
{
    bench::onlyModule(p, module);
    atMost(p);
}
} // namespace dyn_bench

static void dynamikAlone(benchmark::State& state) { bench::runFromArgs(state, [](GlimmerhainProcessor& p) { dyn_bench::setUp(p, "dyn"); }); }
static void bassfokusAlone(benchmark::State& state) { bench::runFromArgs(state, [](GlimmerhainProcessor& p) { dyn_bench::setUp(p, "bass"); }); }
static void impactAlone(benchmark::State& state) { bench::runFromArgs(state, [](GlimmerhainProcessor& p) { dyn_bench::setUp(p, "imp"); }); }

BENCHMARK(dynamikAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(bassfokusAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(impactAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);

//==============================================================================
// Match-EQ, Tonbalance and the output analysis, each alone in the chain at its most expensive
// setting (all 31 Match-EQ bells in use while it learns; every Tonbalance bell correcting with
// full clarity; the analysis running as while the AI bridge is on), and the whole chain with
// every module on at its most expensive (4 bands everywhere, all 8 EQ bands used with 48 dB/Okt
// cuts and dynamic bands, Exciter on every band, Maximizer with true peak, shaped dither, the
// output analysis and Match-EQ learning running). As a multiple of real time with the
// 99th-percentile block time. Arguments: sample rate, block size, and 1 to time digital silence
// after two seconds of loud music (a denormal slowdown would show there).
namespace tone_bench
{
void matchAtMost(GlimmerhainProcessor& p)
{
    for (size_t i = 0; i < p.matchCurveDb.size(); ++i)
        p.matchCurveDb[i] = i % 2 == 0 ? 3.0f : -2.0f;
    p.matchLearning = true;
}

void balanceAtMost(GlimmerhainProcessor& p)
{
    p.setParam("bal_amount", 100.0f);
    p.setParam("bal_clarity", 100.0f);
    p.setParam("bal_speed", 2.0f);
    p.setParam("bal_target", 4.0f);
}

void wholeChainAtMost(GlimmerhainProcessor& p)
{
    // Equalizer as in its full setting: all eight bands, 48 dB/Okt cuts at both ends, six
    // dynamic bands.
    eq_bench::setUp(p, 1);
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", 1.0f);
    p.setParam("dither", 3.0f);

    dyn_bench::atMost(p);
    excimg_bench::atMost(p, "exc");
    excimg_bench::atMost(p, "img");
    p.setParam("dyn_mix", 80.0f);
    p.setParam("exc_mix", 80.0f);

    matchAtMost(p);
    balanceAtMost(p);

    p.setParam("max_gain", 8.0f);
    p.setParam("max_trans", 50.0f);
    p.setParam("max_tp", 1.0f);
    p.analysisWanted = true;
}
} // namespace tone_bench

static void matchEqAlone(benchmark::State& state)
{
    bench::runFromArgs(state, [](GlimmerhainProcessor& p) { bench::onlyModule(p, "match"); tone_bench::matchAtMost(p); });
}
static void tonbalanceAlone(benchmark::State& state)
{
    bench::runFromArgs(state, [](GlimmerhainProcessor& p) { bench::onlyModule(p, "bal"); tone_bench::balanceAtMost(p); });
}
static void outputAnalysisAlone(benchmark::State& state)
{
    bench::runFromArgs(state, [](GlimmerhainProcessor& p) { bench::onlyModule(p, ""); p.analysisWanted = true; });
}
static void wholeChainAtMost(benchmark::State& state) { bench::runFromArgs(state, tone_bench::wholeChainAtMost); }

BENCHMARK(matchEqAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(tonbalanceAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(outputAnalysisAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(wholeChainAtMost)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);
