// Songs in every supported format decode to what was written; paths that are no regular
// file and files that are no song give no reader, quickly.
#include "assistant/AudioFiles.h"
#include "assistant/M4aFormat.h"
#include "SongFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// Generated sines go to disk through glimtest::writeSong, come back through audiofiles::openReader
// and are measured for length, level, pitch and onset. Every test builds its own TempFolder and
// AudioFormatManager, and registerFormats fills the manager before openReader gets it. The
// parameterised test takes its tolerances from the format's own entry in glimtest::kSongFormats.
// The plain tests cover AAC priming, damaged files and the path check that keeps openReader off
// blocking files.
constexpr double kRate = 44100.0;
constexpr int kLength = 88200;
// 0.1 s of silence before the sine, so a start that comes too early is as visible as one that
// comes too late.
constexpr int kLeadIn = 4410;
constexpr float kAmplitude = 0.5f;
// Each channel has its own pitch, so swapped or duplicated channels fail the frequency check.
constexpr double kLeftHz = 1000.0, kRightHz = 1500.0;


// The comparison is strict and takes the magnitude. Source and decoded song are measured with the
// same threshold, so the samples the sine needs to climb to it cancel out.
int onset (const float* x, int n, float threshold)
{
    for (int i = 0; i < n; ++i)
        if (std::abs (x[i]) > threshold)
            return i;
    // No hit gives -1, which lies far outside the tolerance around the written onset, so a silent
    // decode fails.
    return -1;
}

class FormatsTest : public ::testing::TestWithParam<glimtest::SongFormatInfo>
{
protected:
    glimtest::TempFolder temp;
    juce::AudioFormatManager formats;
    void SetUp() override { audiofiles::registerFormats (formats); }
};
} // namespace

TEST_P (FormatsTest, aWrittenSineComesBackWithItsLengthLevelPitchAndTiming)
{
    const auto info = GetParam();
    const auto file = temp.dir.getChildFile (juce::String ("song") + info.extension);
    const auto source = glimtest::sineSong (kRate, kLength, kLeadIn, kLeftHz, kRightHz, kAmplitude);
    // ASSERT ends the test here; a failed write would otherwise show up as a reader fault.
    ASSERT_TRUE (glimtest::writeSong (info.format, file, source, kRate));

    auto reader = audiofiles::openReader (formats, file);
    ASSERT_NE (reader, nullptr) << info.label;
    EXPECT_EQ (reader->sampleRate, kRate);
    EXPECT_EQ (reader->numChannels, 2u);
    // Codecs that work in whole frames may be off by up to one frame. A frameLength of 0 demands
    // exactly 88200 samples.
    EXPECT_LE (std::abs (reader->lengthInSamples - kLength), (juce::int64) info.frameLength) << reader->lengthInSamples;

    // Read in blocks, as the song analysis does, and a little past the end.
    const int total = (int) reader->lengthInSamples + 1000;
    juce::AudioBuffer<float> decoded (2, total);
    // The last block is cut to what is left. With 88200 samples total is 89200: ten blocks reach
    // 81920, and the last one of 7280 runs across the end.
    for (int start = 0; start < total; start += 8192)
        ASSERT_TRUE (reader->read (&decoded, start, std::min (8192, total - start), start, true, true));

    // Measuring starts at 8820, 0.1 s after the sine, and stops at 52920, well before the end, so
    // codec ripple at the edges stays out. One second holds whole cycles of both pitches.
    const int steadyFrom = kLeadIn + 4410, steadyLength = 44100;
    // A sine's RMS is its peak divided by the root of two: 0.5 gives 0.354, or about -9.03 dB.
    const double expectedDb = 20.0 * std::log10 (kAmplitude / std::sqrt (2.0));
    const double hz[2] = { kLeftHz, kRightHz };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = decoded.getReadPointer (ch);
        EXPECT_NEAR (glimtest::rmsDb (x + steadyFrom, steadyLength), expectedDb, info.levelToleranceDb) << info.label << " channel " << ch;
        EXPECT_NEAR (glimtest::frequency (x + steadyFrom, steadyLength, kRate), hz[ch], 0.5) << info.label << " channel " << ch;
    }

    // The encoder's delay is gone: the sine starts where it was written.
    const int written = onset (source.getReadPointer (0), kLength, kAmplitude * 0.25f);
    // Formats without frames must match to the sample. The others get 32 samples, far less than a
    // whole AAC frame of 1024.
    EXPECT_NEAR (onset (decoded.getReadPointer (0), total, kAmplitude * 0.25f), written, info.frameLength == 0 ? 0 : 32) << info.label;

    // Past the stated length there is only silence.
    EXPECT_EQ (decoded.getMagnitude ((int) reader->lengthInSamples, 1000), 0.0f);
}

// The id becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (EveryFormat, FormatsTest, ::testing::ValuesIn (glimtest::kSongFormats),
                          [] (const auto& p) { return std::string (p.param.id); });

TEST (M4aTest, encoderPrimingIsRemovedAndRereadsGiveTheSameSamples)
{
    glimtest::TempFolder temp;
    juce::AudioFormatManager formats;
    audiofiles::registerFormats (formats);
    const auto file = temp.dir.getChildFile ("primed.m4a");
    ASSERT_TRUE (glimtest::writeSong (glimtest::SongFormat::m4aAac, file, glimtest::sineSong (48000.0, 96000, 9600, 440.0, 440.0, kAmplitude), 48000.0));

    auto reader = audiofiles::openReader (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // 96000 samples are 93.75 AAC frames, so the exact length also shows that the padding of the
    // last frame is cut off.
    EXPECT_EQ (reader->lengthInSamples, 96000);

    // The middle part, 12000 to 15999, lies inside the first read and can be compared with it.
    // 12000 is no multiple of 1024, so the seek must land within a frame.
    juce::AudioBuffer<float> first (2, 20000), again (2, 20000), middle (2, 4000);
    reader->read (&first, 0, 20000, 0, true, true);
    reader->read (&middle, 0, 4000, 12000, true, true); // a jump forward
    reader->read (&again, 0, 20000, 0, true, true);     // and back to the start

    // Without the skip the sine would start 1024 samples (one AAC frame) late.
    EXPECT_NEAR (onset (first.getReadPointer (0), 20000, kAmplitude * 0.25f), 9600, 16);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Equality is exact: AAC frames overlap, so decoder state left over from another position
        // would change the samples.
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (first.getSample (ch, i), again.getSample (ch, i)) << "at " << i;
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (first.getSample (ch, 12000 + i), middle.getSample (ch, i)) << "at " << 12000 + i;
    }
}

TEST (AudioFilesTest, filesThatAreNoSongGiveNoReaderWithoutHanging)
{
    glimtest::TempFolder temp;
    juce::AudioFormatManager formats;
    audiofiles::registerFormats (formats);

    const auto good = temp.dir.getChildFile ("good.m4a");
    ASSERT_TRUE (glimtest::writeSong (glimtest::SongFormat::m4aAac, good, glimtest::sineSong (kRate, kLength, 0, kLeftHz, kLeftHz, kAmplitude), kRate));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));

    juce::MemoryBlock garbage (200000);
    // The fixed seed gives the same garbage on every run.
    juce::Random random (7);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    const auto write = [&] (const char* name, const void* data, size_t size) {
        const auto f = temp.dir.getChildFile (name);
        f.replaceWithData (data, size);
        return f;
    };
    // The reader has to judge content and not the name: the last entry is a complete AAC song that
    // must be refused as .mp3.
    const juce::File bad[] = {
        write ("empty.m4a", "", 0),
        write ("garbage.m4a", garbage.getData(), garbage.getSize()),
        write ("header-only.m4a", bytes.getData(), 64),
        write ("text.m4a", "ftypM4A not really", 18),
        write ("garbage.mp3", garbage.getData(), garbage.getSize()),
        write ("empty.mp3", "", 0),
        write ("m4a-named.mp3", bytes.getData(), bytes.getSize()),
    };
    for (const auto& f : bad)
    {
        const auto started = std::chrono::steady_clock::now();
        auto reader = audiofiles::openReader (formats, f);
        EXPECT_EQ (reader, nullptr) << f.getFileName() << " " << (reader != nullptr ? reader->getFormatName() : juce::String());
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5)) << f.getFileName();
    }

    // Cut in the middle of the audio data: either no reader, or one that fills up with silence.
    const auto cut = write ("cut.m4a", bytes.getData(), bytes.getSize() / 2);
    if (auto reader = audiofiles::openReader (formats, cut))
    {
        juce::AudioBuffer<float> all (2, (int) reader->lengthInSamples);
        EXPECT_TRUE (reader->read (&all, 0, all.getNumSamples(), 0, true, true));
        EXPECT_EQ (all.getMagnitude (all.getNumSamples() - 100, 100), 0.0f);
    }

    // A caller's own stream stays usable when the format refuses it.
    M4aAudioFormat m4a;
    // The stream only refers to garbage's memory (false means no copy), so garbage must outlive
    // it.
    auto* stream = new juce::MemoryInputStream (garbage, false);
    // With false the caller keeps ownership when opening fails, hence the delete below. Reading
    // the length first shows that the stream still exists.
    EXPECT_EQ (m4a.createReaderFor (stream, false), nullptr);
    EXPECT_EQ (stream->getTotalLength(), (juce::int64) garbage.getSize());
    delete stream;
}

TEST (AudioFilesTest, onlyAbsolutePathsToRegularFilesAreOpened)
{
    glimtest::TempFolder temp;
    // One letter is enough, because isOpenableFile looks at the path and the kind of file, not at
    // the audio.
    const auto song = temp.dir.getChildFile ("song.wav");
    ASSERT_TRUE (song.replaceWithText ("x"));
    const auto fifo = temp.dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp.dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    struct Case { juce::String path; bool openable; };
    // The FIFO and the folder also end in .wav, so the extension cannot be what rejects them. The
    // relative and the empty path fail for not being absolute.
    const Case cases[] = {
        { song.getFullPathName(), true },
        { fifo.getFullPathName(), false },
        { folder.getFullPathName(), false },
        { "/dev/zero", false },
        { temp.dir.getChildFile ("missing.wav").getFullPathName(), false },
        { "song.wav", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (audiofiles::isOpenableFile (c.path), c.openable) << c.path;

    // Opening the FIFO would block here for good.
    juce::AudioFormatManager formats;
    audiofiles::registerFormats (formats);
    EXPECT_EQ (audiofiles::openReader (formats, fifo), nullptr);
}

TEST (AudioFilesTest, aNameSwappedBetweenSongAndFifoWhileOpeningNeverBlocks)
{
    // A neighbour swaps the name between a song and a FIFO as fast as it can while a worker
    // opens it again and again, as the reference analyses do. Checking the name first and
    // opening it afterwards left the worker in the FIFO's open for good.
    glimtest::TempFolder temp;
    const auto song = temp.dir.getChildFile ("song.wav");
    ASSERT_TRUE (glimtest::writeSong (glimtest::SongFormat::wav, song, glimtest::sineSong (kRate, 4410, 0, kLeftHz, kLeftHz, kAmplitude), kRate));
    const auto fifo = temp.dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto swapped = temp.dir.getChildFile ("swapped.wav").getFullPathName().toStdString();
    const auto staged = temp.dir.getChildFile ("staged").getFullPathName().toStdString();
    ASSERT_EQ (::link (song.getFullPathName().toRawUTF8(), swapped.c_str()), 0);

    std::atomic<bool> stop { false };
    std::thread neighbour ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto& source = i % 2 == 0 ? fifo : song;
            ::unlink (staged.c_str());
            if (::link (source.getFullPathName().toRawUTF8(), staged.c_str()) == 0)
                ::rename (staged.c_str(), swapped.c_str());
        }
    });

    constexpr int kOpenings = 3000;
    std::atomic<int> done { 0 }, songs { 0 };
    std::thread worker ([&] {
        juce::AudioFormatManager formats;
        audiofiles::registerFormats (formats);
        for (int i = 0; i < kOpenings; ++i, ++done)
            if (auto reader = audiofiles::openReader (formats, juce::File (swapped)))
                songs += reader->lengthInSamples == 4410 ? 1 : 0;
    });

    // Each opening returns at once; a worker left waiting is freed by a writer on the FIFO.
    int seen = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    bool stuck = false;
    while (done.load() < kOpenings && ! stuck)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (done.load() != seen)
        {
            seen = done.load();
            lastProgress = std::chrono::steady_clock::now();
        }
        stuck = std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds (5);
    }
    stop = true;
    neighbour.join();
    if (stuck)
    {
        // The name stays with the song, so the openings left after this one find it.
        ::unlink (staged.c_str());
        ::link (song.getFullPathName().toRawUTF8(), staged.c_str());
        ::rename (staged.c_str(), swapped.c_str());
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }
    worker.join();

    EXPECT_FALSE (stuck) << "the worker waited in an opening after " << seen << " of " << kOpenings;
    EXPECT_GT (songs.load(), 0); // the song itself still opens
}
