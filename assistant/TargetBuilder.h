#pragma once

#include "assistant/TargetCurve.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace targets
{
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
