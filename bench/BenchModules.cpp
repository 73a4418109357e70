
//==============================================================================
// Exciter and Imager, each alone in the chain at its most expensive setting (four bands, every
// Exciter band driven, stereoize on every Imager band), as a multiple of real time with the
// 99th-percentile block time. Arguments: sample rate, block size, and 1 to time digital silence
// after two seconds of loud music (a denormal slowdown would show there).
#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace excimg_bench
{
void setUp(GlimmerhainProcessor& p, const char* module)
{
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", 0.0f);
    p.setParam("dither", 0.0f);
    p.setParam(juce::String(module) + "_on", 1.0f);
    p.setParam(juce::String(module) + "_bands", 4.0f);

    for (int k = 1; k <= 4; ++k)
    {
        const auto band = juce::String(module) + "_k" + juce::String(k) + "_";
        p.setParam(band + "drive", 70.0f);
        p.setParam(band + "mode", (float) (k - 1));
        p.setParam(band + "width", 40.0f);
        p.setParam(band + "stereoize", 60.0f);
    }
}

// Stereo noise with a decaying kick every half second.
juce::AudioBuffer<float> music(double fs, int length)
{
    juce::AudioBuffer<float> audio(2, length);
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int beat = (int) (0.5 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % beat;
        const float kick = t < 2000 ? 0.9f * std::exp(-(float) t / 600.0f) * std::sin(0.02f * (float) t) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, 0.25f * noise(rng) + kick);
    }
    return audio;
}

void run(benchmark::State& state, const char* module)
{
    const double fs = (double) state.range(0);
    const int blockSize = (int) state.range(1);
    const bool silentTail = state.range(2) != 0;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    setUp(*processor, module);
    processor->prepareToPlay(fs, blockSize);

    const int length = std::max(blockSize, (int) (4.0 * fs) / blockSize * blockSize);
    auto source = music(fs, length);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;

    if (silentTail)
    {
        for (int start = 0; start + blockSize <= (int) (2.0 * fs); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, source, ch, start % (length - blockSize + 1), blockSize);
            processor->processBlock(block, midi);
        }
        source.clear();
    }

    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 17);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock(block, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block.getReadPointer(0));

        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(std::chrono::duration<double>(end - start).count());
        position += blockSize;
        if (position + blockSize > length)
            position = 0;
    }

    const double audioSeconds = (double) state.iterations() * blockSize / fs;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        state.counters["block_p99_us"] = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)] * 1e6;
        state.counters["block_budget_us"] = blockSize / fs * 1e6;
    }
}
} // namespace excimg_bench

static void exciterAlone(benchmark::State& state) { excimg_bench::run(state, "exc"); }
static void imagerAlone(benchmark::State& state) { excimg_bench::run(state, "img"); }

BENCHMARK(exciterAlone)->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(imagerAlone)->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
// ---- end of Exciter and Imager ------------------------------------------------

//==============================================================================
// Equalizer alone in the chain: five static bands (typical), all eight bands in use with two
// 48 dB/Okt cuts and six dynamic bands (full), and the same while every band's frequency is
// automated (full, moving: every band is redesigned every 16 samples). As a multiple of real
// time with the 99th-percentile block time. Arguments: sample rate, block size, setting 0..2
// (3: the Equalizer on without a band in use, the cost of the chain around it), and 1 to time
// digital silence after two seconds of loud music (a denormal slowdown would show there).
#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", juce::String(key) == "eq" ? 1.0f : 0.0f);
    p.setParam("dither", 0.0f);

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

// Stereo noise with a decaying kick every half second.
juce::AudioBuffer<float> music(double fs, int length)
{
    juce::AudioBuffer<float> audio(2, length);
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int beat = (int) (0.5 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % beat;
        const float kick = t < 2000 ? 0.9f * std::exp(-(float) t / 600.0f) * std::sin(0.02f * (float) t) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, 0.25f * noise(rng) + kick);
    }
    return audio;
}

void equalizerAlone(benchmark::State& state)
{
    const double fs = (double) state.range(0);
    const int blockSize = (int) state.range(1);
    const int setting = (int) state.range(2);
    const bool silentTail = state.range(3) != 0;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    setUp(*processor, setting);
    processor->prepareToPlay(fs, blockSize);

    const int length = std::max(blockSize, (int) (4.0 * fs) / blockSize * blockSize);
    auto source = music(fs, length);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;

    if (silentTail)
    {
        for (int start = 0; start + blockSize <= (int) (2.0 * fs); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, source, ch, start % (length - blockSize + 1), blockSize);
            processor->processBlock(block, midi);
        }
        source.clear();
    }

    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 17);
    int position = 0;
    std::int64_t blocks = 0;
    const std::int64_t jumpEvery = (std::int64_t) (0.01 * fs);
    bool raised = false;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);

        // Automation as a host delivers it: new raw values between blocks, every 10 ms a
        // frequency jump of a fifth, so that the bands are always gliding.
        if (setting == 2 && (blocks * blockSize) % jumpEvery < blockSize)
        {
            raised = ! raised;
            for (int b = 0; b < 8; ++b)
                processor->eqBandParams[(size_t) b].freq->store(kFull[b].freq * (raised ? 1.5f : 1.0f));
        }

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock(block, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block.getReadPointer(0));

        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(std::chrono::duration<double>(end - start).count());
        position += blockSize;
        if (position + blockSize > length)
            position = 0;
        ++blocks;
    }

    const double audioSeconds = (double) state.iterations() * blockSize / fs;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        state.counters["block_p99_us"] = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)] * 1e6;
        state.counters["block_budget_us"] = blockSize / fs * 1e6;
    }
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
// ---- end of Equalizer ---------------------------------------------------------

//==============================================================================
// Dynamik, Bassfokus and Impact, each alone in the chain at its most expensive setting (Dynamik
// and Impact with four bands, every band compressing or punching; Bassfokus with full contrast),
// as a multiple of real time with the 99th-percentile block time. Arguments: sample rate, block
// size, and 1 to time digital silence after two seconds of loud music (a denormal slowdown would
// show there).
#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace dyn_bench
{
void setUp(GlimmerhainProcessor& p, const char* module)
{
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", juce::String(key) == module ? 1.0f : 0.0f);
    p.setParam("dither", 0.0f);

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

// Stereo noise with a decaying kick every half second.
juce::AudioBuffer<float> music(double fs, int length)
{
    juce::AudioBuffer<float> audio(2, length);
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int beat = (int) (0.5 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % beat;
        const float kick = t < 2000 ? 0.9f * std::exp(-(float) t / 600.0f) * std::sin(0.02f * (float) t) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, 0.25f * noise(rng) + kick);
    }
    return audio;
}

void run(benchmark::State& state, const char* module)
{
    const double fs = (double) state.range(0);
    const int blockSize = (int) state.range(1);
    const bool silentTail = state.range(2) != 0;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    setUp(*processor, module);
    processor->prepareToPlay(fs, blockSize);

    const int length = std::max(blockSize, (int) (4.0 * fs) / blockSize * blockSize);
    auto source = music(fs, length);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;

    if (silentTail)
    {
        for (int start = 0; start + blockSize <= (int) (2.0 * fs); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, source, ch, start % (length - blockSize + 1), blockSize);
            processor->processBlock(block, midi);
        }
        source.clear();
    }

    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 17);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock(block, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block.getReadPointer(0));

        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(std::chrono::duration<double>(end - start).count());
        position += blockSize;
        if (position + blockSize > length)
            position = 0;
    }

    const double audioSeconds = (double) state.iterations() * blockSize / fs;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        state.counters["block_p99_us"] = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)] * 1e6;
        state.counters["block_budget_us"] = blockSize / fs * 1e6;
    }
}
} // namespace dyn_bench

static void dynamikAlone(benchmark::State& state) { dyn_bench::run(state, "dyn"); }
static void bassfokusAlone(benchmark::State& state) { dyn_bench::run(state, "bass"); }
static void impactAlone(benchmark::State& state) { dyn_bench::run(state, "imp"); }

BENCHMARK(dynamikAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(bassfokusAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(impactAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
// ---- end of Dynamik, Bassfokus and Impact -------------------------------------

//==============================================================================
// Match-EQ, Tonbalance and the output analysis, each alone in the chain at its most expensive
// setting (all 31 Match-EQ bells in use while it learns; every Tonbalance bell correcting with
// full clarity; the analysis running as while the AI bridge is on), and the whole chain with
// every module on at its most expensive (4 bands everywhere, all 8 EQ bands used with 48 dB/Okt
// cuts and dynamic bands, Exciter on every band, Maximizer with true peak, shaped dither, the
// output analysis and Match-EQ learning running). As a multiple of real time with the
// 99th-percentile block time. Arguments: sample rate, block size, and 1 to time digital silence
// after two seconds of loud music (a denormal slowdown would show there).
#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace tone_bench
{
void onlyModule(GlimmerhainProcessor& p, const char* module)
{
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", juce::String(key) == module ? 1.0f : 0.0f);
    p.setParam("dither", 0.0f);
}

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
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", 1.0f);
    p.setParam("dither", 3.0f);

    // Equalizer: all eight bands, 48 dB/Okt cuts at both ends, six dynamic bands.
    struct Band { int type; float freq, gain, q; int slope; float range; };
    const Band bands[8] = {
        { eq::kLowCut, 30.0f, 0.0f, 0.707f, 5, 0.0f },     { eq::kLowShelf, 90.0f, 2.0f, 0.707f, 3, -6.0f },
        { eq::kBell, 250.0f, -2.0f, 1.0f, 3, -4.0f },      { eq::kBell, 800.0f, 1.0f, 1.5f, 3, 5.0f },
        { eq::kBell, 2500.0f, -1.5f, 2.0f, 3, -6.0f },     { eq::kBell, 6000.0f, 1.0f, 3.0f, 3, -8.0f },
        { eq::kHighShelf, 11000.0f, 2.0f, 0.707f, 3, 4.0f }, { eq::kHighCut, 19000.0f, 0.0f, 0.707f, 5, 0.0f },
    };
    for (int b = 0; b < 8; ++b)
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
        set("thresh", -40.0f);
        set("attack", 5.0f);
        set("release", 100.0f);
    }

    for (const char* key : { "dyn", "imp", "exc", "img" })
        p.setParam(juce::String(key) + "_bands", 4.0f);
    for (int k = 0; k < 4; ++k)
    {
        p.setParam(assistant::bandParam("dyn", k, "thresh"), -30.0f);
        p.setParam(assistant::bandParam("dyn", k, "ratio"), 4.0f);
        p.setParam(assistant::bandParam("imp", k, "punch"), 100.0f);
        p.setParam(assistant::bandParam("exc", k, "drive"), 70.0f);
        p.setParam(assistant::bandParam("exc", k, "mode"), (float) k);
        p.setParam(assistant::bandParam("img", k, "width"), 40.0f);
        p.setParam(assistant::bandParam("img", k, "stereoize"), 60.0f);
    }
    p.setParam("bass_contrast", 100.0f);
    p.setParam("dyn_mix", 80.0f);
    p.setParam("exc_mix", 80.0f);

    matchAtMost(p);
    balanceAtMost(p);

    p.setParam("max_gain", 8.0f);
    p.setParam("max_trans", 50.0f);
    p.setParam("max_tp", 1.0f);
    p.analysisWanted = true;
}

// Stereo noise with a decaying kick every half second.
juce::AudioBuffer<float> music(double fs, int length)
{
    juce::AudioBuffer<float> audio(2, length);
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int beat = (int) (0.5 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % beat;
        const float kick = t < 2000 ? 0.9f * std::exp(-(float) t / 600.0f) * std::sin(0.02f * (float) t) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, 0.25f * noise(rng) + kick);
    }
    return audio;
}

void run(benchmark::State& state, const std::function<void(GlimmerhainProcessor&)>& setUp)
{
    const double fs = (double) state.range(0);
    const int blockSize = (int) state.range(1);
    const bool silentTail = state.range(2) != 0;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    setUp(*processor);
    processor->prepareToPlay(fs, blockSize);

    const int length = std::max(blockSize, (int) (4.0 * fs) / blockSize * blockSize);
    auto source = music(fs, length);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;

    if (silentTail)
    {
        for (int start = 0; start + blockSize <= (int) (2.0 * fs); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, source, ch, start % (length - blockSize + 1), blockSize);
            processor->processBlock(block, midi);
        }
        source.clear();
    }

    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 17);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock(block, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block.getReadPointer(0));

        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(std::chrono::duration<double>(end - start).count());
        position += blockSize;
        if (position + blockSize > length)
            position = 0;
    }

    const double audioSeconds = (double) state.iterations() * blockSize / fs;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        state.counters["block_p99_us"] = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)] * 1e6;
        state.counters["block_budget_us"] = blockSize / fs * 1e6;
    }
}
} // namespace tone_bench

static void matchEqAlone(benchmark::State& state)
{
    tone_bench::run(state, [](GlimmerhainProcessor& p) { tone_bench::onlyModule(p, "match"); tone_bench::matchAtMost(p); });
}
static void tonbalanceAlone(benchmark::State& state)
{
    tone_bench::run(state, [](GlimmerhainProcessor& p) { tone_bench::onlyModule(p, "bal"); tone_bench::balanceAtMost(p); });
}
static void outputAnalysisAlone(benchmark::State& state)
{
    tone_bench::run(state, [](GlimmerhainProcessor& p) { tone_bench::onlyModule(p, ""); p.analysisWanted = true; });
}
static void wholeChainAtMost(benchmark::State& state) { tone_bench::run(state, tone_bench::wholeChainAtMost); }

BENCHMARK(matchEqAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(tonbalanceAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(outputAnalysisAlone)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0 } })->Args({ 44100, 512, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(wholeChainAtMost)->ArgNames({ "fs", "block", "silence" })->ArgsProduct({ { 44100, 96000 }, { 64, 512, 2048 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);
// ---- end of Match-EQ, Tonbalance, output analysis and the whole chain ----------
