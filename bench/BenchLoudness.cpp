// ms::LoudnessMeter alone: stereo, blocks of 512, reported as a multiple of real time.
#include "BenchSupport.h"
#include "processor/dsp/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
void loudnessMeterStereo (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    constexpr int kBlock = 512;

    // Ten seconds of noise whose level moves every half second, so that the gates
    // and both histograms do real work at every step end.
    const auto signal = bench::stereoSignal (fs, 10.0, kBlock, [fs] (size_t i, auto& draw)
    {
        const auto halfSecond = static_cast<int> (static_cast<double> (i) / (0.5 * fs));
        const float gain = std::pow (10.0f, static_cast<float> (-30 + (halfSecond * 7) % 25) / 20.0f);
        return gain * draw();
    });

    auto meter = std::make_unique<ms::LoudnessMeter>();
    meter->prepare (fs);

    bench::timeBlocks (state, signal, kBlock, fs, [&] (size_t position)
    {
        meter->process (signal.left.data() + position, signal.right.data() + position, kBlock);
        benchmark::DoNotOptimize (meter->truePeak);
        benchmark::DoNotOptimize (meter->integrated);
    });
}
} // namespace

BENCHMARK (loudnessMeterStereo)->Name ("LoudnessMeter/stereo/block512")->ArgName ("fs")->Arg (44100)->Arg (96000);
