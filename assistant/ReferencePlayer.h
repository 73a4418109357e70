#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Up to four reference songs, decoded once at the processor's rate, played by the audio
// thread under a try-lock for level-matched A/B listening.
class ReferencePlayer
{
public:
    // One decoded song; shared so that a replaced song stays valid while a copy lives.
    struct Track
    {
        juce::String name;                 // file name without extension
        juce::String path;                 // full path: the identity of a song
        juce::AudioBuffer<float> audio;    // two channels at sampleRate, at most 720 s
        double sampleRate = 48000.0;
        float lufs = -70.0f;
        float truePeak = -120.0f;
        float lra = 0.0f;
        std::vector<float> waveform;       // 1200 peak values
    };

    // What the editor and the bridge see of a loaded song.
    struct Info
    {
        juce::String name;
        juce::String path;
        float lufs = -70.0f;
        float truePeak = -120.0f;
        float lra = 0.0f;
        double durationSeconds = 0.0;
        std::vector<float> waveform;
    };

    ReferencePlayer();
    ~ReferencePlayer();

    // Queues the decoding of a file at the player's rate; returns at once.
    void load(const juce::File& file);

    std::function<void()> onChange;

    juce::SpinLock lock;                                  // guards tracks, their selection, positionSamples
    std::vector<std::shared_ptr<Track>> tracks;           // oldest first, at most 4
    std::atomic<int> selected { -1 };
    std::atomic<int> pendingLoads { 0 };
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<double> seekRequest { -1.0 };
    std::atomic<double> loopStart { 0.0 };
    std::atomic<double> loopEnd { 0.0 };
    std::atomic<float> selectedLufs { -70.0f };
    double positionSamples = 0.0;                         // under lock
    double sampleRate = 0.0;                              // 0 until the processor is prepared
    juce::String lastError;                               // under errorLock
    juce::CriticalSection errorLock;
    juce::ThreadPool pool { 1 };
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

private:
    JUCE_DECLARE_NON_COPYABLE(ReferencePlayer)
};
