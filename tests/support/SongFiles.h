#pragma once

// Songs in every format Glimmerhain reads, written on the spot from a buffer: JUCE's own
// writers where it has them, the ffmpeg program (libavcodec's encoders) for MP3 and M4A.
// GLIM_FFMPEG names the program (set by the build).
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace glimtest
{
enum class SongFormat { wav, aiff, flac, ogg, mp3, m4aAac, m4aAlac };

struct SongFormatInfo
{
    SongFormat format;
    const char* id; // for test names
    const char* label;
    const char* extension;
    int frameLength; // samples a decoder may add or drop at the ends
    double levelToleranceDb;
};

inline constexpr SongFormatInfo kSongFormats[] = {
    { SongFormat::wav, "Wav", "WAV", ".wav", 0, 0.01 },
    { SongFormat::aiff, "Aiff", "AIFF", ".aiff", 0, 0.01 },
    { SongFormat::flac, "Flac", "FLAC", ".flac", 0, 0.01 },
    { SongFormat::ogg, "Ogg", "Ogg Vorbis", ".ogg", 2048, 0.3 },
    { SongFormat::mp3, "Mp3", "MP3", ".mp3", 1152, 0.3 },
    { SongFormat::m4aAac, "M4aAac", "M4A (AAC)", ".m4a", 1024, 0.3 },
    { SongFormat::m4aAlac, "M4aAlac", "M4A (ALAC)", ".m4a", 0, 0.01 },
};

inline bool writeWithJuce (juce::AudioFormat& format, const juce::File& file,
                           const juce::AudioBuffer<float>& audio, double rate, int bits, int quality)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline bool runFfmpeg (const juce::File& source, const juce::File& target, const juce::StringArray& codecArgs)
{
    juce::StringArray args { GLIM_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", source.getFullPathName() };
    args.addArray (codecArgs);
    args.add (target.getFullPathName());
    juce::ChildProcess ffmpeg;
    return ffmpeg.start (args, juce::ChildProcess::wantStdErr) && ffmpeg.waitForProcessToFinish (120000)
        && ffmpeg.getExitCode() == 0 && target.existsAsFile();
}

// Writes audio (any rate, one or two channels) to file in the given format.
inline bool writeSong (SongFormat format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    switch (format)
    {
        case SongFormat::wav: { juce::WavAudioFormat f; return writeWithJuce (f, file, audio, rate, 24, 0); }
        case SongFormat::aiff: { juce::AiffAudioFormat f; return writeWithJuce (f, file, audio, rate, 24, 0); }
        case SongFormat::flac: { juce::FlacAudioFormat f; return writeWithJuce (f, file, audio, rate, 24, 0); }
        case SongFormat::ogg: { juce::OggVorbisAudioFormat f; return writeWithJuce (f, file, audio, rate, 16, 8); }
        case SongFormat::mp3:
        case SongFormat::m4aAac:
        case SongFormat::m4aAlac:
        {
            const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + "-source.wav");
            juce::WavAudioFormat f;
            if (! writeWithJuce (f, wav, audio, rate, 24, 0))
                return false;
            juce::StringArray codec;
            if (format == SongFormat::mp3)
                codec = { "-c:a", "libmp3lame", "-b:a", "256k" };
            else if (format == SongFormat::m4aAac)
                codec = { "-c:a", "aac", "-b:a", "256k" };
            else
                codec = { "-c:a", "alac", "-sample_fmt", "s32p" };
            const bool ok = runFfmpeg (wav, file, codec);
            wav.deleteFile();
            return ok;
        }
    }
    return false;
}

// A fresh folder below the test program's own HOME (never the shared /tmp, where test runs of
// other build folders pick the same names), removed with everything in it at the end.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getNonexistentChildFile ("glim-songs", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Waits up to a minute for done() to turn true; false when it did not.
inline bool waitUntil (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// RMS level in dB of n samples.
inline double rmsDb (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / n + 1e-30);
}

// Frequency from the rising zero crossings, interpolated between samples.
inline double frequency (const float* x, int n, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = i - 1 + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// A stereo test song: silence for leadIn samples, then a sine per channel at amplitude.
inline juce::AudioBuffer<float> sineSong (double rate, int numSamples, int leadIn, double leftHz, double rightHz, float amplitude)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    const double hz[2] = { leftHz, rightHz };
    for (int ch = 0; ch < 2; ++ch)
        for (int i = leadIn; i < numSamples; ++i)
            audio.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz[ch] * (i - leadIn) / rate));
    return audio;
}
} // namespace glimtest
