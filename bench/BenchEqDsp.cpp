// The building blocks under the Equalizer, the splitters and the spectrum analysis, outside the
// processor: eight 48 dB/Okt cuts redesigned every 16 samples (both channels interleaved, and
// as two single-channel passes for comparison), the four-band splitter, the third-octave
// accumulator, one eq::design call, and the accumulator's preparation. Blocks of 512 samples,
// as multiples of real time.
#include "BenchSupport.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/Splitter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 512;

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> v((size_t) n);
    for (auto& x : v)
        x = uniform(rng);
    return v;
}

void realTime(benchmark::State& state, double fs)
{
    bench::reportRealTime(state, (double) state.iterations() * kBlock / fs);
}

// Eight bands of four sections each, the cascade designed anew for every 16-sample sub-block.
// interleaved: both channels in one pass (eq::tickStereo); otherwise one pass per channel.
void eightCuts(benchmark::State& state, bool interleaved)
{
    const double fs = (double) state.range(0);
    auto left = noise(kBlock, 1), right = noise(kBlock, 2);

    eq::BandSettings band;
    band.type = eq::kLowCut;
    band.slope = 5;
    band.q = 0.707f;
    double st[8][16] = {};

    for (auto _ : state)
    {
        for (int b = 0; b < 8; ++b)
        {
            for (int sub = 0; sub < kBlock; sub += 16)
            {
                band.freq = 30.0f + (float) b * 100.0f;
                const auto cascade = eq::design(band, 0.0f, fs);
                for (int j = sub; j < sub + 16; ++j)
                {
                    if (interleaved)
                    {
                        double l = left[(size_t) j], r = right[(size_t) j];
                        eq::tickStereo(cascade, st[b], st[b] + 8, l, r);
                        left[(size_t) j] = (float) l;
                        right[(size_t) j] = (float) r;
                    }
                    else
                    {
                        left[(size_t) j] = (float) eq::tick(cascade, st[b], left[(size_t) j]);
                        right[(size_t) j] = (float) eq::tick(cascade, st[b] + 8, right[(size_t) j]);
                    }
                }
            }
        }
        benchmark::ClobberMemory();
    }
    realTime(state, fs);
}

void eightCutsStereo(benchmark::State& state) { eightCuts(state, true); }
void eightCutsTwoMonoPasses(benchmark::State& state) { eightCuts(state, false); }

// Four bands; argument 1 chooses splitStereo over two split() calls, 2 the block form on floats
// that the multiband modules use.
void splitterFourBands(benchmark::State& state)
{
    const double fs = (double) state.range(0);
    const bool stereo = state.range(1) != 0;
    auto left = noise(kBlock, 1), right = noise(kBlock, 2);

    ms::Splitter splitter;
    splitter.prepare(fs);
    const float crossovers[3] = { 120.0f, 1000.0f, 6000.0f };
    double sum = 0.0;

    for (auto _ : state)
    {
        splitter.set(4, crossovers);
        if (state.range(1) == 2)
        {
            ms::Splitter::BandBlock bandsLeft, bandsRight;
            for (int j = 0; j < kBlock; j += ms::Splitter::kBlock)
            {
                splitter.splitStereo(left.data() + j, right.data() + j, ms::Splitter::kBlock, bandsLeft, bandsRight);
                sum += bandsLeft[0][7] + bandsLeft[3][9] + bandsRight[1][11] + bandsRight[2][13];
            }
            benchmark::DoNotOptimize(sum);
            continue;
        }
        for (int j = 0; j < kBlock; ++j)
        {
            double outLeft[4], outRight[4];
            if (stereo)
            {
                splitter.splitStereo(left[(size_t) j], right[(size_t) j], outLeft, outRight);
            }
            else
            {
                splitter.split(0, left[(size_t) j], outLeft);
                splitter.split(1, right[(size_t) j], outRight);
            }
            sum += outLeft[0] + outLeft[1] + outLeft[2] + outLeft[3] + outRight[0] + outRight[3];
        }
        benchmark::DoNotOptimize(sum);
    }
    realTime(state, fs);
}

void spectrumAccumulator(benchmark::State& state)
{
    const double fs = (double) state.range(0);
    auto left = noise(kBlock, 1), right = noise(kBlock, 2);

    ms::SpectrumAccumulator accumulator;
    accumulator.prepare(fs);

    for (auto _ : state)
    {
        accumulator.accumulate(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(accumulator.energy);
    }
    realTime(state, fs);
}

// One design call; argument: the band type (0 bell, 3 a 48 dB/Okt low cut).
void designOneBand(benchmark::State& state)
{
    eq::BandSettings band;
    band.type = (int) state.range(0);
    band.slope = 5;
    const float gainDb = 3.0f;

    for (auto _ : state)
    {
        band.freq += 0.01f;
        if (band.freq > 5000.0f)
            band.freq = 100.0f;
        auto cascade = eq::design(band, gainDb, 48000.0);
        benchmark::DoNotOptimize(cascade);
    }
}

void spectrumAccumulatorPrepare(benchmark::State& state)
{
    ms::SpectrumAccumulator accumulator;
    for (auto _ : state)
    {
        accumulator.prepare(48000.0);
        benchmark::DoNotOptimize(accumulator.normDb);
    }
}
} // namespace

BENCHMARK(eightCutsStereo)->Arg(44100)->Arg(96000);
BENCHMARK(eightCutsTwoMonoPasses)->Arg(44100)->Arg(96000);
BENCHMARK(splitterFourBands)->Args({ 44100, 0 })->Args({ 44100, 1 })->Args({ 96000, 1 })->Args({ 44100, 2 });
BENCHMARK(spectrumAccumulator)->Arg(44100)->Arg(96000);
BENCHMARK(designOneBand)->Arg(0)->Arg(3);
BENCHMARK(spectrumAccumulatorPrepare)->Unit(benchmark::kMillisecond);
