// prepareToPlay: a host may call it on its audio thread (Ardour re-activates a plug-in there when
// it re-enables its buses), so it must fit well into one cycle. "first" prepares at a rate no
// processor of this program has used before, "repeat" at the rate it already runs at.
#include "BenchSupport.h"

namespace
{
void prepareFirst(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    // Distinct rates, each new to the program (an odd step keeps them off the usual ones).
    double fs = 48000.0 + 0.37;
    for (auto _ : state)
    {
        processor->prepareToPlay(fs, 1024);
        fs += 0.37;
    }
}

void prepareRepeat(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->prepareToPlay(48000.0, 1024);
    for (auto _ : state)
        processor->prepareToPlay(48000.0, 1024);
}
} // namespace

BENCHMARK(prepareFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(prepareRepeat)->Unit(benchmark::kMillisecond);
