#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Up to four reference songs, decoded once at the processor's rate, played by the audio
// thread under a try-lock for level-matched A/B listening.
//
// Lock rules: the audio thread only tries `lock` and reads a track through a plain reference
// while it holds it, never copying the owning pointer; every other holder keeps it for a few
// instructions and frees a replaced or removed track only after releasing it.
class ReferencePlayer
{
public:
    static constexpr int kMaxTracks = 4;
    static constexpr int kWaveformPoints = 1200;
    static constexpr double kMaxSeconds = 720.0;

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

    // Queues the decoding of a file at the player's rate (48 kHz before the processor is
    // prepared); returns at once.
    void load (const juce::File& file);

    // Refreshes selectedLufs from the selection and posts onChange. Never under `lock`.
    void publish();

    std::vector<Info> getInfos() const;

    // The full paths of the tracks, oldest first.
    juce::StringArray getPaths() const;

    // The lines of a stored path list: a line ends at a line feed, a carriage return, or both.
    static juce::StringArray splitPaths (const juce::String& text);

    // The list, selection and loop as one text ("\n"-joined paths, then "|" selection "|"
    // loop start "|" loop end): the control timer rewrites the stored state when it changes.
    juce::String signature() const;

    // Selects the loaded track with exactly this path (playing from its start when it was
    // not selected yet) and sets the loop; false, and nothing changed, when no track has it.
    bool restoreSelection (const juce::String& path, double loopFrom, double loopTo);

    // The analysis of one song, as a load runs it: reads at most the first 720 s of the
    // reader in blocks, resampling each block to `rate` on the way (the song is held only at
    // that rate), measures loudness, loudness range and true peak and draws the waveform.
    // nullptr when the song cannot be read, its header claims what no file of its size
    // holds, memory runs out, or shouldStop() turns true.
    static std::shared_ptr<Track> analyse (juce::AudioFormatReader& reader, juce::int64 fileBytes, double rate,
                                           const std::function<bool()>& shouldStop);

    // All of a load that needs no player: opens the file (regular files only) and
    // analyses it. The track's name and path come from the file.
    static std::shared_ptr<Track> analyseFile (const juce::File& file, double rate,
                                               const std::function<bool()>& shouldStop);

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
    std::atomic<double> sampleRate { 0.0 };               // 0 until the processor is prepared
    juce::String lastError;                               // under errorLock
    juce::CriticalSection errorLock;
    juce::ThreadPool pool { 1 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

private:
    class LoadJob;
    std::vector<std::shared_ptr<Track>> heldTracks (int* selectedIndex = nullptr) const;
    double targetRate() const;
    bool insert (std::shared_ptr<Track> track); // false: decoded for a rate no longer wanted
    void reportUnreadable (const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE (ReferencePlayer)
};
