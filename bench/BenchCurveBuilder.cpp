// The curve builder over a folder of 3-minute songs, one format at a time: decoding and
// analysis on the builder's one thread, as songs per second and a multiple of real time.
#include "BenchSupport.h"
#include "SongFiles.h"
#include "assistant/TargetBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
constexpr double kSongSeconds = 180.0;
constexpr int kSongsPerFolder = 3;

// Songs and curves go to a folder of the bench's own, never to the user's curves.
juce::File benchHome()
{
    // Built on the first call only. songFolder calls this before curveBuilder creates its Builder,
    // so HOME and XDG_CONFIG_HOME already point here by then.
    static const juce::File home = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("glimmerhain-bench", "");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        // The handler captures nothing and finds the folder through HOME again, so HOME must keep
        // this value until exit: whatever it names then is deleted with all its contents.
        std::atexit ([] { juce::File (std::getenv ("HOME")).deleteRecursively(); });
        return folder;
    }();
    return home;
}

juce::Array<juce::File> songFolder (const glimtest::SongFormatInfo& info, double fs)
{
    // Only the capitals of the label count: "Flac" at 44100 would give "F44100". Formats run at
    // the same rate therefore need labels that differ in their capitals.
    const auto folder = benchHome().getChildFile (juce::String (info.label).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                                  + juce::String ((int) fs));
    juce::Array<juce::File> files;
    for (int i = 0; i < kSongsPerFolder; ++i)
        files.add (folder.getChildFile ("song" + juce::String (i) + info.extension));
    // An existing folder counts as a finished set, so another run with the same format and rate
    // skips the writing.
    if (folder.isDirectory())
        return files;

    folder.createDirectory();
    const auto audio = bench::music (fs, (int) (fs * kSongSeconds));
    for (const auto& file : files)
        if (! glimtest::writeSong (info.format, file, audio, fs))
            return {};
    return files;
}

void curveBuilder (benchmark::State& state)
{
    const auto& info = glimtest::kSongFormats[state.range (0)];
    const double fs = (double) state.range (1);
    const auto files = songFolder (info, fs);
    if (files.isEmpty())
    {
        state.SkipWithError ("could not write the songs");
        return;
    }

    auto builder = std::make_unique<targets::Builder>();
    for (auto _ : state)
    {
        // The fields are set while no thread runs: the wait below ends each pass before the next
        // one touches them.
        builder->files = files;
        builder->curveName = "Bench";
        builder->resultReady = false;
        builder->startThread();
        while (builder->isThreadRunning())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Two iterations over three songs make 6 songs, or 1080 seconds of audio.
    const auto songs = (double) state.iterations() * files.size();
    state.counters["songs_per_s"] = benchmark::Counter (songs, benchmark::Counter::kIsRate);
    bench::reportRealTime (state, songs * kSongSeconds);
    state.SetLabel (info.label);
}
} // namespace

// The work happens on the builder's thread while this one mostly sleeps, so rates must rest on
// wall-clock time, not on this thread's CPU time.
BENCHMARK (curveBuilder)->Name ("CurveBuilder/3min")->ArgNames ({ "format", "fs" })
    ->Args ({ 0, 44100 })->Args ({ 2, 44100 })->Args ({ 3, 44100 })->Args ({ 4, 44100 })->Args ({ 5, 44100 })
    ->Args ({ 0, 96000 })
    ->UseRealTime()->Unit (benchmark::kMillisecond)->Iterations (2);
