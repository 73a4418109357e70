// ms::LoudnessMeter alone: stereo, blocks of 512, reported as a multiple of real time.
#include "processor/dsp/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
void loudnessMeterStereo (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    constexpr int kBlock = 512;

    // Ten seconds of noise whose level moves every half second, so that the gates
    // and both histograms do real work at every step end.
    const size_t length = static_cast<size_t> (fs) * 10 / kBlock * kBlock;
    std::vector<float> left (length), right (length);
    std::minstd_rand rng (4711);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (size_t i = 0; i < length; ++i)
    {
        const auto halfSecond = static_cast<int> (static_cast<double> (i) / (0.5 * fs));
        const float gain = std::pow (10.0f, static_cast<float> (-30 + (halfSecond * 7) % 25) / 20.0f);
        left[i] = gain * noise (rng);
        right[i] = gain * noise (rng);
    }

    auto meter = std::make_unique<ms::LoudnessMeter>();
    meter->prepare (fs);

    size_t position = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        meter->process (left.data() + position, right.data() + position, kBlock);
        benchmark::DoNotOptimize (meter->truePeak);
        benchmark::DoNotOptimize (meter->integrated);
        position += kBlock;
        if (position >= length)
            position = 0;
        frames += kBlock;
    }

    state.counters["x_realtime"] = benchmark::Counter (static_cast<double> (frames) / fs, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (loudnessMeterStereo)->Name ("LoudnessMeter/stereo/block512")->ArgName ("fs")->Arg (44100)->Arg (96000);
