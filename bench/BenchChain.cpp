// The whole processor chain at its default settings: stereo, blocks of 512, as a multiple
// of real time, with the worst and the 99th-percentile block time as counters.
#include "processor/GlimmerhainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
void chainAtDefaults(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    constexpr int kBlock = 512;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->prepareToPlay(fs, kBlock);

    // Ten seconds of noise with a kick every half second, loud enough to keep the
    // Maximizer at work.
    const int length = static_cast<int>(fs) * 10 / kBlock * kBlock;
    juce::AudioBuffer<float> source(2, length);
    std::minstd_rand rng(4711);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int beat = static_cast<int>(0.5 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % beat;
        const float kick = t < 2000 ? 0.9f * std::exp(-(float) t / 600.0f) * std::sin(0.02f * (float) t) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            source.setSample(ch, i, 0.25f * noise(rng) + kick);
    }

    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 16);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, kBlock);

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock(block, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block.getReadPointer(0));

        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(std::chrono::duration<double>(end - start).count());
        position = (position + kBlock) % length;
    }

    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / fs;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);

    if (! blockSeconds.empty())
    {
        std::sort(blockSeconds.begin(), blockSeconds.end());
        const auto p99 = blockSeconds[std::min(blockSeconds.size() - 1, blockSeconds.size() * 99 / 100)];
        state.counters["block_worst_us"] = blockSeconds.back() * 1e6;
        state.counters["block_p99_us"] = p99 * 1e6;
        state.counters["block_budget_us"] = kBlock / fs * 1e6;
    }
}
} // namespace

BENCHMARK(chainAtDefaults)->Arg(44100)->Arg(96000)->Unit(benchmark::kMicrosecond);
