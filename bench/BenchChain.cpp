// The whole processor chain at its default settings: stereo, blocks of 512, as a multiple
// of real time, with the worst and the 99th-percentile block time as counters.
#include "BenchSupport.h"

namespace
{
void chainAtDefaults(benchmark::State& state)
{
    // Ten seconds of music, loud enough to keep the Maximizer at work.
    bench::ProcessorRun run;
    run.fs = static_cast<double>(state.range(0));
    run.blockSize = 512;
    run.musicSeconds = 10.0;
    run.reportWorst = true;
    bench::runProcessor(state, run);
}
} // namespace

BENCHMARK(chainAtDefaults)->Arg(44100)->Arg(96000)->Unit(benchmark::kMicrosecond);
