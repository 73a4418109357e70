// The whole processor chain at its default settings, idle and while the assistant listens:
// stereo, blocks of 512, as a multiple of real time, with the worst and the 99th-percentile
// block time as counters.
#include "BenchSupport.h"

namespace
{
// Ten seconds of music, loud enough to keep the Maximizer at work.
bench::ProcessorRun defaultChain(const benchmark::State& state)
{
    bench::ProcessorRun run;
    run.fs = static_cast<double>(state.range(0));
    run.blockSize = 512;
    run.musicSeconds = 10.0;
    run.reportWorst = true;
    return run;
}

void chainAtDefaults(benchmark::State& state)
{
    bench::runProcessor(state, defaultChain(state));
}

// The same while the mastering assistant listens; whenever it has heard enough it starts
// over, untimed, so the listening never ends.
void chainWhileListening(benchmark::State& state)
{
    auto run = defaultChain(state);
    run.beforeBlock = [](GlimmerhainProcessor& p, std::int64_t)
    {
        if (p.assistantState.load() != AssistantState::listening)
        {
            p.assistantState = AssistantState::ready;
            p.startAssistant();
        }
    };
    bench::runProcessor(state, run);
}

// Every module switched off: what remains is the frame of the chain, the meters and the
// Maximizer's delay.
void chainAllOff(benchmark::State& state)
{
    auto run = defaultChain(state);
    run.setUp = [](GlimmerhainProcessor& p) { bench::onlyModule(p, ""); };
    bench::runProcessor(state, run);
}
} // namespace

BENCHMARK(chainAtDefaults)->Arg(44100)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(chainWhileListening)->Arg(44100)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(chainAllOff)->Arg(44100)->Arg(96000)->Unit(benchmark::kMicrosecond);
