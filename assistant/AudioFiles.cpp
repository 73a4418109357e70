#include "assistant/AudioFiles.h"

#include "assistant/M4aFormat.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace audiofiles
{
namespace
{
    // Reads a song through a descriptor of its own, never through its name: the name may
    // meanwhile lead to a FIFO or another file. Reads at an offset, so that copies over the
    // same open file do not share a position.
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        DescriptorInputStream (int ownedDescriptor, juce::int64 bytes) : fd (ownedDescriptor), length (bytes) {}
        ~DescriptorInputStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit<juce::int64> (0, length, newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const auto wanted = (size_t) std::max<juce::int64> (0, std::min<juce::int64> (maxBytesToRead, length - position));
            size_t got = 0;
            while (got < wanted)
            {
                const auto n = ::pread (fd, static_cast<char*> (destBuffer) + got, wanted - got, (off_t) (position + (juce::int64) got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // a file cut short meanwhile ends here
                got += (size_t) n;
            }
            position += (juce::int64) got;
            return (int) got;
        }

    private:
        const int fd;
        const juce::int64 length;
        juce::int64 position = 0;
    };

    // A descriptor for reading the regular file at the path, and its size; -1 for anything
    // else. The open does not wait for a FIFO's writer, and the kind of file is asked of the
    // descriptor itself, so a name swapped after any earlier check cannot block the caller.
    int openRegularFile (const juce::File& file, juce::int64& bytes)
    {
        const auto path = file.getFullPathName();
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return -1;

        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;

        struct stat info {};
        const int flags = ::fcntl (fd, F_GETFL);
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0
            || flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            ::close (fd);
            return -1;
        }
        bytes = (juce::int64) info.st_size;
        return fd;
    }
} // namespace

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
    juce::int64 bytes = 0;
    const int fd = openRegularFile (file, bytes);
    if (fd < 0)
        return nullptr;

    // The formats the name's extension suggests, in the manager's order, as the manager itself
    // would try them; each over its own copy of the one descriptor.
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (auto* format : manager)
    {
        if (! format->canHandleFile (file))
            continue;
        const int copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            break;
        reader.reset (format->createReaderFor (new DescriptorInputStream (copy, bytes), true));
        if (reader != nullptr)
            break;
    }
    ::close (fd);

    if (reader != nullptr && claimsTooMuch (*reader, bytes))
        reader.reset();
    return reader;
}
} // namespace audiofiles
