// ms::Maximizer alone in each of its modes with true-peak detection on: stereo,
// blocks of 512, reported as a multiple of real time.
#include "BenchSupport.h"
#include "processor/dsp/Maximizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
    const auto beat = static_cast<size_t> (0.5 * fs);
    const auto signal = bench::stereoSignal (fs, 10.0, kBlock, [fs, beat] (size_t i, auto& draw)
    {
        const double t = static_cast<double> (i % beat) / fs;
        const auto kick = static_cast<float> (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * 3.141592653589793 * 55.0 * t));
        return 0.25f * draw() + kick;
    });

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
    bench::timeBlocks (state, signal, kBlock, fs, [&] (size_t position)
    {
        std::copy_n (signal.left.data() + position, kBlock, workLeft.data());
        std::copy_n (signal.right.data() + position, kBlock, workRight.data());
        maximizer->process (workLeft.data(), workRight.data(), kBlock, settings);
        benchmark::DoNotOptimize (workLeft.data());
        benchmark::DoNotOptimize (workRight.data());
        benchmark::ClobberMemory();
    });
}
} // namespace

// Modes: 0 Transparent, 1 Ausgewogen, 2 Druckvoll, 3 Clipper.
BENCHMARK (maximizerStereo)
    ->Name ("Maximizer/stereo/block512/truepeak")
    ->ArgNames ({ "fs", "mode" })
    ->ArgsProduct ({ { 44100, 96000 }, { 0, 1, 2, 3 } });
