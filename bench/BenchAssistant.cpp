// One plan of the mastering assistant from a measured song.
#include "BenchSupport.h"

#include "assistant/Planner.h"

namespace
{
void planOfASong(benchmark::State& state)
{
    // A dull, bass-heavy song against "Hell & modern": six bells to place.
    assistant::Analysis analysis;
    for (int i = 0; i < 31; ++i)
        analysis.thirdsDb[i] = -20.0f - 0.6f * (float) i;
    analysis.lufs = -16.0f;
    analysis.peak = -1.0f;
    analysis.rms = -15.0f;
    assistant::Options options;
    options.tone = 2;

    for (auto _ : state)
        benchmark::DoNotOptimize(assistant::makePlan(analysis, options, 48000.0));
}
} // namespace

BENCHMARK(planOfASong)->Unit(benchmark::kMicrosecond);
