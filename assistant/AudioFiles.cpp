#include "assistant/AudioFiles.h"

#include "assistant/M4aFormat.h"

#include <sys/stat.h>

#include <algorithm>

namespace audiofiles
{
void registerFormats (juce::AudioFormatManager& manager)
{
    // JUCE's basic set, but MP3 through FFmpeg: JUCE's MP3 reader keeps the encoder delay and
    // takes random bytes or an M4A file named .mp3 for a song.
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new GaplessMp3AudioFormat(), false);
    manager.registerFormat (new M4aAudioFormat(), false);
}

bool isOpenableFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool isOpenableFile (const juce::File& file)
{
    return isOpenableFile (file.getFullPathName());
}

bool claimsTooMuch (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    constexpr double kMaxRate = 768000.0;
    // Digital silence in FLAC comes to a few hundred frames per byte.
    constexpr juce::int64 kMaxFramesPerByte = 1024;
    constexpr juce::int64 kFramesAlwaysBelievable = 65536;
    return reader.sampleRate > kMaxRate
        || reader.lengthInSamples > std::max<juce::int64> (0, fileBytes) * kMaxFramesPerByte + kFramesAlwaysBelievable;
}

std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& manager,
                                                     const juce::File& file)
{
    if (! isOpenableFile (file))
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}
} // namespace audiofiles
