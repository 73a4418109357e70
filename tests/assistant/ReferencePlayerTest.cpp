// The reference player: what it measures and draws of a song, how it keeps at most four
// songs, what a bad file does to it, and that it lets go quickly when the app closes.
#include "assistant/ReferencePlayer.h"
#include "processor/dsp/LoudnessMeter.h"
#include "BufferReader.h"
#include "SongFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
// The analysis takes this callback to learn whether it should give up early; answering false lets
// each direct call run to its end.
const std::function<bool()> kNeverStop = [] { return false; };

bool waitForLoads (ReferencePlayer& player)
{
    // Loads finish off the calling thread, so the test polls the counter. The result has to be
    // asserted: going on after a timeout would compare a half-updated list.
    return glimtest::waitUntil ([&] { return player.pendingLoads.load() <= 0; });
}

juce::String lastError (ReferencePlayer& player)
{
    // The text may be replaced by a load in progress, and a juce::String must not be read during a
    // write. The returned copy is made before the lock is released.
    const juce::ScopedLock sl (player.errorLock);
    return player.lastError;
}

juce::StringArray names (ReferencePlayer& player)
{
    // Names keep the order of the list, so comparing the array checks the order of the songs as
    // well as which ones are there.
    juce::StringArray out;
    for (const auto& info : player.getInfos())
        out.add (info.name);
    return out;
}

juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. The file
    // is handed back so that a call can sit directly inside player.load().
    EXPECT_TRUE (glimtest::writeSong (glimtest::SongFormat::wav, file, audio, rate)) << file.getFullPathName();
    return file;
}

} // namespace

//==============================================================================
class SongAnalysisTest : public ::testing::TestWithParam<glimtest::SongFormatInfo>
{
protected:
    // googletest builds a new fixture for each parameter, so every format writes into its own
    // TempFolder object.
    glimtest::TempFolder temp;
};

TEST_P (SongAnalysisTest, aSongAt441kHzIsResampledTo48kHzWithItsLengthLevelAndPitch)
{
    const auto info = GetParam();
    constexpr int kLength = 88200;
    const auto file = temp.dir.getChildFile (juce::String ("song") + info.extension);
    ASSERT_TRUE (glimtest::writeSong (info.format, file, glimtest::sineSong (44100.0, kLength, 0, 1000.0, 1500.0, 0.5f), 44100.0));

    const auto track = ReferencePlayer::analyseFile (file, 48000.0, kNeverStop);
    ASSERT_NE (track, nullptr) << info.label;
    EXPECT_EQ (track->sampleRate, 48000.0);
    EXPECT_EQ (track->audio.getNumChannels(), 2);
    EXPECT_EQ (track->name, "song");
    EXPECT_EQ (track->path, file.getFullPathName());

    // Interpolation can only reach the last input sample: 88199 * 48000 / 44100 is 95998.9,
    // floored to 95998. Codecs may pad or drop part of a frame, so the allowance is one frame at
    // the new rate; a frame of 1152 samples would allow 1254.
    const double expected = std::floor ((kLength - 1) * 48000.0 / 44100.0);
    EXPECT_LE (std::abs (track->audio.getNumSamples() - expected), std::ceil (info.frameLength * 48000.0 / 44100.0)) << info.label;

    // A different pitch on each side makes swapped or merged channels fail.
    const double hz[2] = { 1000.0, 1500.0 };
    for (int ch = 0; ch < 2; ++ch)
    {
        // Measuring starts 0.1 s in, away from the onset, and covers exactly one second, which
        // holds whole cycles of both tones. A sine with peak 0.5 has an RMS of 0.354, or -9.03 dB.
        const float* x = track->audio.getReadPointer (ch, 4800);
        EXPECT_NEAR (glimtest::rmsDb (x, 48000), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), info.levelToleranceDb + 0.1) << info.label;
        EXPECT_NEAR (glimtest::frequency (x, 48000, 48000.0), hz[ch], 0.5) << info.label;
    }
}

// The id becomes part of the test name, so each one must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (EveryFormat, SongAnalysisTest, ::testing::ValuesIn (glimtest::kSongFormats),
                          [] (const auto& p) { return std::string (p.param.id); });

TEST (ReferenceAnalysis, loudnessRangeAndTruePeakAreTheProjectMetersOnTheSameAudio)
{
    // Ten seconds that get louder halfway, with one hot sample: a range and a peak to find.
    juce::AudioBuffer<float> audio (2, 480000);
    // The fixed seed gives the same noise on every run.
    juce::Random random (3);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // The step from 0.05 to 0.3 after five seconds is a factor of 6, about 15.6 dB, which
        // leaves ample room for the range of more than 5 expected below.
        const float gain = i < 240000 ? 0.05f : 0.3f;
        audio.setSample (0, i, gain * (random.nextFloat() * 2.0f - 1.0f));
        audio.setSample (1, i, gain * (random.nextFloat() * 2.0f - 1.0f));
    }
    // The noise stays below 0.3, about -10.5 dB, so this sample alone sets the peak: 0.9 is -0.92
    // dB, above the -1.5 limit checked below. It sits on the second channel, so a meter that reads
    // only the first would miss it.
    audio.setSample (1, 300000, 0.9f);

    glimtest::BufferReader reader (audio, 48000.0);
    const auto track = ReferencePlayer::analyse (reader, 1 << 24, 48000.0, kNeverStop);
    ASSERT_NE (track, nullptr);

    ms::LoudnessMeter meter;
    meter.prepare (48000.0);
    meter.process (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
    EXPECT_NEAR (track->lufs, meter.integrated, 0.01);
    EXPECT_NEAR (track->lra, meter.loudnessRange, 0.01);
    // The meter holds its peak as a linear factor while the track holds decibels, hence the
    // conversion.
    EXPECT_NEAR (track->truePeak, 20.0f * std::log10 (meter.truePeak), 0.01);
    EXPECT_GT (track->lra, 5.0f);
    EXPECT_GT (track->truePeak, -1.5f);

    // Digital silence: nothing passes the gate, no peak.
    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    glimtest::BufferReader quiet (silence, 48000.0);
    const auto silent = ReferencePlayer::analyse (quiet, 1 << 20, 48000.0, kNeverStop);
    ASSERT_NE (silent, nullptr);
    // Silence reports -120, which differs from the -70 that the player publishes when no song is
    // selected.
    EXPECT_EQ (silent->lufs, -120.0f);
    EXPECT_EQ (silent->truePeak, -120.0f);
}

TEST (ReferenceAnalysis, waveformHoldsTheLargestSampleOfBothChannelsPerSegment)
{
    // 300 samples on 1200 points: only every fourth point covers a sample.
    juce::AudioBuffer<float> audio (2, 300);
    for (int i = 0; i < 300; ++i)
    {
        // Odd samples are negative, so a maximum taken without the absolute value would fail:
        // sample 1 is -0.001 and must show as 0.001.
        audio.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * (float) i / 1000.0f);
        audio.setSample (1, i, i == 150 ? -0.9f : 0.0f);
    }
    glimtest::BufferReader reader (audio, 48000.0);
    const auto track = ReferencePlayer::analyse (reader, 1 << 20, 48000.0, kNeverStop);
    ASSERT_NE (track, nullptr);
    // Fatal on purpose, since the loop below indexes all 1200 points.
    ASSERT_EQ (track->waveform.size(), 1200u);
    for (int i = 0; i < 1200; ++i)
    {
        // Point i ends at sample (i + 1) / 4, so a sample falls only to points 3, 7, 11 and so on,
        // and i / 4 names it. Point 603 covers sample 150, where the second channel's -0.9 beats
        // the first channel's 0.15.
        const float expected = i % 4 != 3 ? 0.0f : i / 4 == 150 ? 0.9f : (float) (i / 4) / 1000.0f;
        ASSERT_FLOAT_EQ (track->waveform[(size_t) i], expected) << "point " << i;
    }

    // A mono song plays on both channels.
    juce::AudioBuffer<float> mono (1, 4800);
    for (int i = 0; i < 4800; ++i)
        mono.setSample (0, i, 0.25f * (float) std::sin (i * 0.1));
    glimtest::BufferReader monoReader (mono, 48000.0);
    const auto monoTrack = ReferencePlayer::analyse (monoReader, 1 << 20, 48000.0, kNeverStop);
    ASSERT_NE (monoTrack, nullptr);
    // Equal rates mean no resampling, so the copy must match bit for bit.
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (monoTrack->audio.getSample (1, i), mono.getSample (0, i));
}

TEST (ReferenceAnalysis, ratesWithinHalfAHertzAreTakenAsTheyAreAndOnlyTheFirst720SecondsCount)
{
    juce::AudioBuffer<float> audio (2, 1000);
    audio.clear();
    audio.setSample (0, 10, 0.5f);

    // The rates are 0.3 Hz apart. Resampling would shorten the song to 998 samples and blur the
    // single impulse; taken as it is, it keeps all 1000, and the track reports the player's rate
    // rather than 48000.3.
    glimtest::BufferReader nearlyEqual (audio, 48000.3);
    const auto same = ReferencePlayer::analyse (nearlyEqual, 1 << 20, 48000.0, kNeverStop);
    ASSERT_NE (same, nullptr);
    EXPECT_EQ (same->audio.getNumSamples(), 1000);
    EXPECT_EQ (same->sampleRate, 48000.0);
    EXPECT_EQ (same->audio.getSample (0, 10), 0.5f);

    // A long song at a low rate: 30 minutes claimed, 720 s kept.
    glimtest::BufferReader longSong (audio, 1000.0, 1800 * 1000);
    const auto cut = ReferencePlayer::analyse (longSong, 1 << 20, 1000.0, kNeverStop);
    ASSERT_NE (cut, nullptr);
    EXPECT_EQ (cut->audio.getNumSamples(), 720 * 1000);
}

TEST (ReferenceAnalysis, headersThatClaimTheImpossibleAreRefused)
{
    juce::AudioBuffer<float> audio (2, 1000);
    audio.clear();
    struct Case { const char* what; double rate; juce::int64 length; juce::int64 fileBytes; };
    // Each row spoils one property. 8000 bytes is just what 1000 stereo frames of 32-bit floats
    // need, so the size gives no reason to refuse the first three. NaN compares false with
    // everything, so a check of the form "too low or too high" would let it through. The cast
    // comes before the shift because 1 << 40 does not fit an int.
    const Case cases[] = {
        { "a rate of millions of Hz", 5.0e6, 1000, 8000 },
        { "no rate", 0.0, 1000, 8000 },
        { "a rate that is no number", std::nan (""), 1000, 8000 },
        { "no samples", 48000.0, 0, 8000 },
        { "a length no file of 100 bytes holds", 48000.0, (juce::int64) 1 << 40, 100 },
    };
    for (const auto& c : cases)
    {
        glimtest::BufferReader reader (audio, c.rate, c.length);
        EXPECT_EQ (ReferencePlayer::analyse (reader, c.fileBytes, 48000.0, kNeverStop), nullptr) << c.what;
    }
}

//==============================================================================
TEST (ReferencePlayerList, fourSongsTheFifthEvictsTheOldestAndAReloadReplacesInPlace)
{
    // Declared before the player, so it is destroyed after it, and no load can outlive the folder
    // object.
    glimtest::TempFolder temp;
    ReferencePlayer player;
    std::vector<juce::File> files;
    for (int k = 0; k < 5; ++k)
        files.push_back (writeWav (temp.dir.getChildFile ("song" + juce::String (k) + ".wav"),
                                   glimtest::sineSong (48000.0, 24000, 0, 440.0, 440.0, 0.1f * (float) (k + 1)), 48000.0));

    for (int k = 0; k < 4; ++k)
        player.load (files[(size_t) k]);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (names (player), juce::StringArray ({ "song0", "song1", "song2", "song3" }));
    // A newly added song takes the selection, so after four loads the last index is selected.
    EXPECT_EQ (player.selected.load(), 3);
    EXPECT_EQ (player.getInfos()[3].lufs, player.selectedLufs.load());

    // A reload of a song already there keeps the list, the selection and the position.
    player.selected = 1;
    // Written only while no load is pending, because a load may change the position itself.
    player.positionSamples = 1234.0;
    player.load (files[2]);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (names (player), juce::StringArray ({ "song0", "song1", "song2", "song3" }));
    EXPECT_EQ (player.selected.load(), 1);
    EXPECT_EQ (player.positionSamples, 1234.0);

    // The fifth drops the oldest, is selected and starts at 0.
    player.load (files[4]);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (names (player), juce::StringArray ({ "song1", "song2", "song3", "song4" }));
    // Dropping song0 moves the others down by one and the newcomer lands at index 3. The selection
    // was 1 before, so this shows that it really moved.
    EXPECT_EQ (player.selected.load(), 3);
    EXPECT_EQ (player.positionSamples, 0.0);
    EXPECT_NEAR (player.selectedLufs.load(), player.getInfos()[3].lufs, 1e-6);

    // A selection beyond the list has no loudness to match.
    for (const int bad : { -1, 4, 99 })
    {
        player.selected = bad;
        // The selection is written directly, so publish() has to bring selectedLufs in line with
        // it.
        player.publish();
        EXPECT_EQ (player.selectedLufs.load(), -70.0f) << bad;
    }
}

TEST (ReferencePlayerList, pathsThatDifferOnlyInLetterCaseAreTwoSongs)
{
    glimtest::TempFolder temp;
    ReferencePlayer player;
    // This needs a file system that tells Song.wav and song.wav apart; on one that ignores case
    // the second write would land in the first file.
    player.load (writeWav (temp.dir.getChildFile ("Song.wav"), glimtest::sineSong (48000.0, 4800, 0, 440.0, 440.0, 0.5f), 48000.0));
    player.load (writeWav (temp.dir.getChildFile ("song.wav"), glimtest::sineSong (48000.0, 4800, 0, 440.0, 440.0, 0.1f), 48000.0));
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (names (player), juce::StringArray ({ "Song", "song" }));
}

TEST (ReferencePlayerList, aSelectedSongReloadedAtANewRateKeepsItsPlaceInTime)
{
    glimtest::TempFolder temp;
    ReferencePlayer player;
    const auto file = writeWav (temp.dir.getChildFile ("a.wav"), glimtest::sineSong (48000.0, 96000, 0, 440.0, 440.0, 0.5f), 48000.0);
    player.load (file); // before the processor is prepared: decoded at 48 kHz
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (player.getInfos().at (0).durationSeconds, 2.0);
    player.positionSamples = 48000.0; // one second in

    // The next load decodes for this rate; the track already in the list stays at 48 kHz until it
    // is replaced.
    player.sampleRate = 96000.0;
    player.load (file);
    ASSERT_TRUE (waitForLoads (player));
    ASSERT_EQ (player.tracks.size(), 1u);
    EXPECT_EQ (player.tracks[0]->sampleRate, 96000.0);
    // The position counts samples of the track, so it has to scale with the rate: 48000 * 96000 /
    // 48000 is 96000, still one second in.
    EXPECT_DOUBLE_EQ (player.positionSamples, 96000.0);
    EXPECT_EQ (player.selected.load(), 0);
}

TEST (ReferencePlayerList, aBadFileGivesItsErrorAndChangesNothingElse)
{
    glimtest::TempFolder temp;
    ReferencePlayer player;
    const auto good = writeWav (temp.dir.getChildFile ("good.wav"), glimtest::sineSong (48000.0, 4800, 0, 440.0, 440.0, 0.5f), 48000.0);
    player.load (good);
    ASSERT_TRUE (waitForLoads (player));
    player.selected = 0;
    player.positionSamples = 100.0;

    juce::MemoryBlock wav;
    ASSERT_TRUE (good.loadFileAsData (wav));
    juce::MemoryBlock garbage (50000);
    juce::Random (11).fillBitsRandomly (garbage.getData(), garbage.getSize());

    const auto write = [&] (const char* name, const void* data, size_t size) {
        auto f = temp.dir.getChildFile (name);
        f.replaceWithData (data, size);
        return f;
    };
    // A plain 16-bit stereo WAV with 100 frames whose header claims the given rate and data size.
    const auto claimedWav = [&] (const char* name, juce::uint32 rate, juce::uint32 dataBytes) {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + 400));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (2);
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * 4));
        out.writeShort (4);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        for (int i = 0; i < 200; ++i)
            out.writeShort ((short) (i * 50));
        return write (name, out.getData(), out.getDataSize());
    };
    const auto fifo = temp.dir.getChildFile ("pipe.wav");
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // A loader that simply opened it would hang, and the wait below would fail.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp.dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    // The order matters: the folder comes last, and the check after the loop expects its error to
    // be the one left standing.
    const juce::File bad[] = {
        write ("empty.wav", "", 0),
        write ("truncated.wav", wav.getData(), 30),
        write ("garbage.mp3", garbage.getData(), garbage.getSize()),
        write ("garbage.wav", garbage.getData(), garbage.getSize()),
        write ("notes.txt", "no song", 7),
        claimedWav ("fast.wav", 5000000u, 400),
        claimedWav ("endless.wav", 48000u, 0x7ffffff0u),
        fifo,
        folder,
    };
    for (const auto& f : bad)
    {
        player.load (f);
        ASSERT_TRUE (waitForLoads (player)) << f.getFileName();
        // The message starts with the file name, so an error left over from the previous file
        // cannot pass for this one.
        EXPECT_EQ (lastError (player), f.getFileName() + ": kein lesbares Audioformat");
        EXPECT_EQ (names (player), juce::StringArray ({ "good" })) << f.getFileName();
        EXPECT_EQ (player.selected.load(), 0);
        EXPECT_EQ (player.positionSamples, 100.0);
        // The wait accepts anything at or below zero; this also catches a failed load that is
        // counted down twice.
        EXPECT_EQ (player.pendingLoads.load(), 0);
    }

    // A later success leaves the last error standing.
    player.load (good);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (lastError (player), "folder.wav: kein lesbares Audioformat");
}

TEST (ReferencePlayerLifetime, closingWhileALongSongDecodesEndsQuickly)
{
    glimtest::TempFolder temp;
    // 720 s at 8 kHz, played at 48 kHz: a small file and seconds of resampling work.
    juce::AudioBuffer<float> audio (1, 720 * 8000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
    juce::WavAudioFormat wavFormat;
    const auto file = temp.dir.getChildFile ("long.wav");
    ASSERT_TRUE (glimtest::writeWithJuce (wavFormat, file, audio, 8000.0, 16, 0));

    // Held by pointer so that the destructor runs at a chosen moment and can be timed.
    auto player = std::make_unique<ReferencePlayer>();
    player->sampleRate = 48000.0;
    player->load (file);
    player->load (file); // queued behind it: never runs
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // Makes sure that work is still outstanding; otherwise the test would only time the closing of
    // an idle player.
    ASSERT_GT (player->pendingLoads.load(), 0);

    const auto started = Clock::now();
    // Returns once the destructor is done, so the time covers stopping the decode in progress and
    // dropping the queued one.
    player.reset();
    EXPECT_LT (Clock::now() - started, std::chrono::seconds (15));
}

TEST (ReferencePlayerList, aSavedSelectionIsFoundByItsPathAndStartsFromTheBeginning)
{
    glimtest::TempFolder temp;
    ReferencePlayer player;
    const auto a = writeWav (temp.dir.getChildFile ("a.wav"), glimtest::sineSong (48000.0, 4800, 0, 440.0, 440.0, 0.5f), 48000.0);
    const auto b = writeWav (temp.dir.getChildFile ("b.wav"), glimtest::sineSong (48000.0, 4800, 0, 440.0, 440.0, 0.2f), 48000.0);
    player.load (a);
    player.load (b);
    ASSERT_TRUE (waitForLoads (player));
    // The signature is the paths joined by line feeds, then the selected index and the two loop
    // values, split by bars. Any change in these changes the text.
    EXPECT_EQ (player.signature(), a.getFullPathName() + "\n" + b.getFullPathName() + "|1|0|0");

    player.positionSamples = 2000.0;
    EXPECT_TRUE (player.restoreSelection (a.getFullPathName(), 0.01, 0.08));
    EXPECT_EQ (player.selected.load(), 0);
    EXPECT_EQ (player.positionSamples, 0.0);
    // No publish() call is needed here: restoreSelection refreshes the loudness itself.
    EXPECT_EQ (player.selectedLufs.load(), player.getInfos()[0].lufs);
    EXPECT_EQ (player.signature(), a.getFullPathName() + "\n" + b.getFullPathName() + "|0|0.01|0.08");

    // A stored list splits at every kind of line end.
    EXPECT_EQ (ReferencePlayer::splitPaths ("/a\n/b\r/c\r\n\n/d"), juce::StringArray ({ "/a", "/b", "/c", "", "/d" }));
    EXPECT_EQ (ReferencePlayer::splitPaths (""), juce::StringArray ({ "" }));

    // A path that is not loaded, or differs in letter case, selects nothing.
    player.positionSamples = 300.0;
    // The upper-case path would select index 1 if case were ignored, so the index staying at 0
    // proves the exact comparison.
    for (const auto& missing : { temp.dir.getChildFile ("gone.wav").getFullPathName(), b.getFullPathName().toUpperCase(), juce::String() })
    {
        EXPECT_FALSE (player.restoreSelection (missing, 1.0, 2.0)) << missing;
        EXPECT_EQ (player.selected.load(), 0);
        EXPECT_EQ (player.positionSamples, 300.0);
        // The loop end is still the one from the successful call above; a failed call must not
        // take over its 1.0 and 2.0.
        EXPECT_EQ (player.loopEnd.load(), 0.08);
    }
}
