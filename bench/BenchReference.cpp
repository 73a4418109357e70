// The reference analysis of a 3-minute stereo song per format (decode, resample, measure,
// waveform), as a load runs it on one core, and the Match-EQ design.
#include "assistant/ReferencePlayer.h"
#include "processor/dsp/MatchDesign.h"
#include "SongFiles.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

namespace
{
constexpr double kSongRate = 44100.0;
constexpr double kSongSeconds = 180.0;

// Music-like: a few tones over noise, louder and softer by the bar.
juce::AudioBuffer<float> song()
{
    const int n = (int) (kSongRate * kSongSeconds);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (5);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kSongRate;
        const float bar = 0.6f + 0.4f * (float) std::sin (t * 0.8);
        const float tone = (float) (0.2 * std::sin (2 * juce::MathConstants<double>::pi * 110.0 * t)
                                    + 0.1 * std::sin (2 * juce::MathConstants<double>::pi * 660.0 * t));
        audio.setSample (0, i, bar * (tone + 0.1f * (random.nextFloat() - 0.5f)));
        audio.setSample (1, i, bar * (tone + 0.1f * (random.nextFloat() - 0.5f)));
    }
    return audio;
}

// The songs of one run, in a folder of their own below the program's folder (the build
// folder), removed with everything in it when the run ends.
struct SongFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                         .getParentDirectory().getNonexistentChildFile ("bench-songs", "", false);
    SongFolder() { dir.createDirectory(); }
    ~SongFolder() { dir.deleteRecursively(); }
};

// One file per format, written once per run.
const juce::File& songFile (int formatIndex)
{
    static const SongFolder folder;
    static std::map<int, juce::File> files;
    auto& file = files[formatIndex];
    if (file == juce::File())
    {
        static const auto audio = song();
        const auto& info = glimtest::kSongFormats[formatIndex];
        file = folder.dir.getChildFile (juce::String ("song-") + info.id + info.extension);
        if (! glimtest::writeSong (info.format, file, audio, kSongRate))
            file = juce::File();
    }
    return file;
}

void referenceAnalysis (benchmark::State& state)
{
    const int formatIndex = (int) state.range (0);
    const double rate = (double) state.range (1);
    state.SetLabel (glimtest::kSongFormats[formatIndex].label);
    const auto& file = songFile (formatIndex);
    if (file == juce::File())
    {
        state.SkipWithError ("song not written");
        return;
    }
    for (auto _ : state)
    {
        auto track = ReferencePlayer::analyseFile (file, rate, [] { return false; });
        if (track == nullptr)
        {
            state.SkipWithError ("song not read");
            return;
        }
        benchmark::DoNotOptimize (track->lufs);
    }
    state.counters["x_realtime"] = benchmark::Counter (kSongSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void matchDesign (benchmark::State& state)
{
    ms::ThirdOctaveArray src {}, ref {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
    {
        src[(size_t) i] = -20.0f - 0.5f * (float) i;
        ref[(size_t) i] = src[(size_t) i] + 0.4f * (float) (i - 17) + 3.0f * (float) std::sin (i * 0.7);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (ms::designMatchCorrection (ref, src, 100.0f, 50.0f, 48000.0));
}
} // namespace

// Song formats by their index in glimtest::kSongFormats; the processor at 48 kHz (resampled)
// and at the song's own 44.1 kHz.
BENCHMARK (referenceAnalysis)->Name ("ReferenceAnalysis/3min")->ArgNames ({ "format", "fs" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6 }, { 48000, 44100 } })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (matchDesign)->Name ("MatchDesign/31bands")->Unit (benchmark::kMicrosecond);
