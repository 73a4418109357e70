#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Song formats decoded through FFmpeg with their exact length: the encoder's priming (and,
// where the file says so, its padding) is removed, as the container's edit list or the MP3
// encoder's info frame give it.
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    // demuxer: FFmpeg's name of the one container this format reads. minProbeScore > 0 checks
    // the first bytes first, for containers whose demuxer takes almost anything.
    FfmpegAudioFormat (const juce::String& name, const juce::String& extension, const char* demuxer, int minProbeScore);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // nullptr for anything FFmpeg cannot decode as audio; never blocks on a regular file.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    // Decoding only.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    const char* demuxer;
    int minProbeScore;
};

// AAC and ALAC in MP4 containers (".m4a").
class M4aAudioFormat : public FfmpegAudioFormat
{
public:
    M4aAudioFormat() : FfmpegAudioFormat ("M4A", ".m4a", "mov", 0) {}
};

// MP3 without the encoder's delay, which JUCE's own MP3 reader keeps (about 1100 samples of
// silence at the start); the first bytes must look like MP3 frames.
class GaplessMp3AudioFormat : public FfmpegAudioFormat
{
public:
    GaplessMp3AudioFormat() : FfmpegAudioFormat ("MP3", ".mp3", "mp3", 25) {}
};
