// ms::Maximizer alone in each of its modes with true-peak detection on: stereo,
// blocks of 512, reported as a multiple of real time.
#include "processor/dsp/Maximizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
void maximizerStereo (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int mode = static_cast<int> (state.range (1));
    constexpr int kBlock = 512;

    // Ten seconds of noise with a kick every half second, driven 12 dB into a -1 dB
    // ceiling, so that the limiter, its envelope and (modes 1 to 3) the clipper work.
    const size_t length = static_cast<size_t> (fs) * 10 / kBlock * kBlock;
    std::vector<float> left (length), right (length);
    std::minstd_rand rng (4711);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto beat = static_cast<size_t> (0.5 * fs);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double> (i % beat) / fs;
        const auto kick = static_cast<float> (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * 3.141592653589793 * 55.0 * t));
        left[i] = 0.25f * noise (rng) + kick;
        right[i] = 0.25f * noise (rng) + kick;
    }

    ms::MaximizerSettings settings;
    settings.gain = 12.0f;
    settings.ceiling = -1.0f;
    settings.mode = mode;
    settings.truePeak = true;
    settings.enabled = true;

    auto maximizer = std::make_unique<ms::Maximizer>();
    maximizer->prepare (fs);

    // The Maximizer works in place: each block is copied into a work buffer first.
    std::vector<float> workLeft (kBlock), workRight (kBlock);
    size_t position = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        std::copy_n (left.data() + position, kBlock, workLeft.data());
        std::copy_n (right.data() + position, kBlock, workRight.data());
        maximizer->process (workLeft.data(), workRight.data(), kBlock, settings);
        benchmark::DoNotOptimize (workLeft.data());
        benchmark::DoNotOptimize (workRight.data());
        benchmark::ClobberMemory();
        position += kBlock;
        if (position >= length)
            position = 0;
        frames += kBlock;
    }

    state.counters["x_realtime"] = benchmark::Counter (static_cast<double> (frames) / fs, benchmark::Counter::kIsRate);
}
} // namespace

// Modes: 0 Transparent, 1 Ausgewogen, 2 Druckvoll, 3 Clipper.
BENCHMARK (maximizerStereo)
    ->Name ("Maximizer/stereo/block512/truepeak")
    ->ArgNames ({ "fs", "mode" })
    ->ArgsProduct ({ { 44100, 96000 }, { 0, 1, 2, 3 } });
