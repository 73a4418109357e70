// What every benchmark of glimmerhain-bench shares: the speed counter, the test music, and the
// loop that times a headless processor block by block.
#pragma once

#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace bench
{
// Audio seconds processed, reported as a multiple of real time.
inline void reportRealTime(benchmark::State& state, double audioSeconds)
{
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// The number of samples in whole blocks that fit into `seconds` at `fs` (at least one block).
inline int wholeBlocks(double fs, double seconds, int blockSize)
{
    return std::max(blockSize, (int) (seconds * fs) / blockSize * blockSize);
}

// Whole blocks filling `seconds` of a stereo test signal: sample i of each channel is
// shape(i, draw), where draw() gives the next uniform value in -1..1 of one generator that
// serves left, then right.
struct StereoSignal
{
    std::vector<float> left, right;
};

template <typename Shape>
StereoSignal stereoSignal(double fs, double seconds, int blockSize, Shape shape)
{
    const auto length = (size_t) wholeBlocks(fs, seconds, blockSize);
    StereoSignal signal { std::vector<float>(length), std::vector<float>(length) };
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const auto draw = [&] { return noise(rng); };
    for (size_t i = 0; i < length; ++i)
    {
        signal.left[i] = shape(i, draw);
        signal.right[i] = shape(i, draw);
    }
    return signal;
}

// Runs work(offset) for consecutive blocks of the signal, looping it, and reports the speed.
template <typename Work>
void timeBlocks(benchmark::State& state, const StereoSignal& signal, int blockSize, double fs, Work work)
{
    size_t position = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        work(position);
        position += (size_t) blockSize;
        if (position >= signal.left.size())
            position = 0;
        frames += blockSize;
    }
    reportRealTime(state, (double) frames / fs);
}

// Stereo noise with a decaying kick every half second: envelopes and gain stages keep moving.
inline juce::AudioBuffer<float> music(double fs, int length)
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

// How a processor benchmark runs.
struct ProcessorRun
{
    double fs = 44100.0;
    int blockSize = 512;
    double musicSeconds = 4.0;      // the music is looped
    bool silentTail = false;        // play 2 s of music untimed, then time digital silence
    bool reportWorst = false;       // also report the slowest block
    std::function<void(GlimmerhainProcessor&)> setUp;                       // before prepareToPlay
    std::function<void(GlimmerhainProcessor&, std::int64_t block)> beforeBlock;  // untimed, per block
};

// Times processBlock block by block: the multiple of real time, the 99th-percentile block time
// and the block's time budget (and with reportWorst the slowest block).
inline void runProcessor(benchmark::State& state, const ProcessorRun& run)
{
    const double fs = run.fs;
    const int blockSize = run.blockSize;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    if (run.setUp)
        run.setUp(*processor);
    processor->prepareToPlay(fs, blockSize);

    const int length = wholeBlocks(fs, run.musicSeconds, blockSize);
    auto source = music(fs, length);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;

    if (run.silentTail)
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

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);
        if (run.beforeBlock)
            run.beforeBlock(*processor, blocks);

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

    reportRealTime(state, (double) state.iterations() * blockSize / fs);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        if (run.reportWorst)
            state.counters["block_worst_us"] = blockSeconds.back() * 1e6;
        state.counters["block_p99_us"] = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)] * 1e6;
        state.counters["block_budget_us"] = blockSize / fs * 1e6;
    }
}

// The benchmark's usual arguments: sample rate, block size and (when given) the silent tail.
inline ProcessorRun fromArgs(const benchmark::State& state, int silenceArg = 2)
{
    ProcessorRun run;
    run.fs = (double) state.range(0);
    run.blockSize = (int) state.range(1);
    run.silentTail = silenceArg >= 0 && state.range(silenceArg) != 0;
    return run;
}

// Times the processor set up by `setUp`, with the usual arguments (sample rate, block size, silence).
inline void runFromArgs(benchmark::State& state, const std::function<void(GlimmerhainProcessor&)>& setUp)
{
    auto run = fromArgs(state);
    run.setUp = setUp;
    runProcessor(state, run);
}

// Every module switched off except `module` (none for an unknown key), and no dither.
inline void onlyModule(GlimmerhainProcessor& p, const char* module)
{
    for (const char* key : kModuleKeys)
        p.setParam(juce::String(key) + "_on", juce::String(key) == module ? 1.0f : 0.0f);
    p.setParam("dither", 0.0f);
}
} // namespace bench
