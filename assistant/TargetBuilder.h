#pragma once

#include "assistant/TargetCurve.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace targets
{
    enum class SongAnalysis
    {
        passed,      // `song` holds the measurements
        failed,      // a header claiming more than fileBytes hold, an unusable rate, under 10 s by
                     // the header or by what decodes, or fewer than 10 frames of music
        abandoned    // stopped on request before the end
    };

    // Measures one song from the reader of a file of fileBytes: the first 600 s, read in blocks
    // of 65536 samples, with shouldStop asked before each block. Sets every field of `song` but
    // its name and path. Its band levels are those the processor's own analysis reads while the
    // song plays, so that a curve describes its songs as the assistant hears them; a band the
    // song has no content in reads -140 (unmeasured).
    SongAnalysis analyseSong(juce::AudioFormatReader& reader, juce::int64 fileBytes,
                             const std::function<bool()>& shouldStop, Song& song);

    // The songs a learning run takes from what the user chose. A folder is walked with its
    // subfolders for files with a song extension in any letter case, at most 200, leaving out
    // "._" resource-fork files, and sorted by path ignoring case; a single file is taken alone
    // when it has a song extension. A walk ends early, with what it took, once shouldStop is true.
    juce::Array<juce::File> songsToLearn(const juce::File& chosen, const std::function<bool()>& shouldStop = {});

    // Learns a target curve from a list of audio files on a thread of its own. The curve panel
    // drives it through its members: fill files and curveName, reset the counters, startThread().
    class Builder : private juce::Thread
    {
    public:
        Builder();
        ~Builder() override;

        using juce::Thread::startThread;
        using juce::Thread::stopThread;
        using juce::Thread::isThreadRunning;

        juce::Array<juce::File> files;        // the next run's files, in analysis order
        juce::String curveName;               // name of the curve the next run learns

        juce::String currentFile;             // file being analysed, empty when idle; under lock
        juce::String resultMessage;           // German outcome of the last run; under lock
        Curve result;                         // curve of the last successful run; under lock
        bool resultReady = false;             // an outcome waits to be collected; under lock

        std::atomic<bool> cancelRequested { false };
        std::atomic<int> filesDone { 0 };
        std::atomic<int> filesTotal { 0 };

        juce::CriticalSection lock;

    private:
        void run() override;

        JUCE_DECLARE_NON_COPYABLE(Builder)
    };
}
