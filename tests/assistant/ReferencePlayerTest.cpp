// The reference player: what it measures and draws of a song, how it keeps at most four
// songs, what a bad file does to it, and that it lets go quickly when the app closes.
#include "assistant/ReferencePlayer.h"
#include "processor/dsp/LoudnessMeter.h"
#include "AllocationCounter.h"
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

// A song of any length without a buffer of that length: one period of a sine, repeated.
struct ToneReader final : juce::AudioFormatReader
{
    ToneReader (double rate, juce::int64 length, int samplesPerPeriod, float amplitude)
        : juce::AudioFormatReader (nullptr, "Ton")
    {
        sampleRate = rate;
        numChannels = 2;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        for (int i = 0; i < samplesPerPeriod; ++i)
            period.push_back (amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / samplesPerPeriod));
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        const auto size = (juce::int64) period.size();
        for (int ch = 0; ch < numDest; ++ch)
            if (auto* d = reinterpret_cast<float*> (dest[ch]))
                for (int i = 0; i < num; ++i)
                    d[offset + i] = start + i < lengthInSamples ? period[(size_t) ((start + i) % size)] : 0.0f;
        return true;
    }

    std::vector<float> period;
};

// RMS level in dB of the left channel between `skip` seconds from each end.
double middleRmsDb (const juce::AudioBuffer<float>& audio, double rate, double skip)
{
    const int from = (int) (skip * rate);
    return glimtest::rmsDb (audio.getReadPointer (0, from), audio.getNumSamples() - 2 * from);
}

// Music-like and band-limited as real songs are (nothing above 16 kHz): a hundred partials
// with a falling spectrum, swelling by the bar, and a kick every half second.
juce::AudioBuffer<float> denseSong (double rate, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    juce::Random random (17);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int k = 0; k < 100; ++k)
    {
        const double hz = 40.0 * std::pow (400.0, random.nextDouble()); // 40 Hz .. 16 kHz
        const double amplitude = 0.05 / std::sqrt (hz / 40.0);
        const double stepCos = std::cos (twoPi * hz / rate), stepSin = std::sin (twoPi * hz / rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double phase = twoPi * random.nextDouble();
            double re = std::cos (phase), im = std::sin (phase); // a turning phasor: no sin per sample
            float* x = audio.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                x[i] += (float) (amplitude * im);
                const double next = re * stepCos - im * stepSin;
                im = re * stepSin + im * stepCos;
                re = next;
            }
        }
    }
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double sinceKick = std::fmod (t, 0.5);
        const double kick = 0.5 * std::exp (-sinceKick * 30.0) * std::sin (twoPi * 55.0 * sinceKick);
        const double swell = 0.7 + 0.3 * std::sin (twoPi * t / 4.0);
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, (float) (swell * audio.getSample (ch, i) + kick));
    }
    return audio;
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

TEST (ReferenceResampling, passesTheAudibleBandUnchangedAndLeavesNothingAboveTheLowerNyquist)
{
    struct Case { double from, to, hz, expectedDb; };
    constexpr double kGone = -999.0; // at least 100 dB below the tone
    const Case cases[] = {
        { 48000.0, 44100.0, 1000.0, 0.0 },
        { 44100.0, 48000.0, 1000.0, 0.0 },
        { 44100.0, 96000.0, 1000.0, 0.0 },
        { 96000.0, 44100.0, 1000.0, 0.0 },
        { 48000.0, 44100.0, 20000.0, 0.0 },
        { 44100.0, 48000.0, 20000.0, 0.0 },
        { 96000.0, 44100.0, 20000.0, 0.0 },
        { 48000.0, 44100.0, 22500.0, kGone },
        { 48000.0, 44100.0, 23500.0, kGone },
        { 96000.0, 44100.0, 23000.0, kGone },
        { 96000.0, 44100.0, 30000.0, kGone },
        { 96000.0, 44100.0, 45000.0, kGone },
        { 192000.0, 48000.0, 40000.0, kGone },
    };
    for (const auto& c : cases)
    {
        const auto tone = glimtest::sineSong (c.from, (int) c.from, 0, c.hz, c.hz, 0.5f);
        glimtest::BufferReader reader (tone, c.from);
        const auto track = ReferencePlayer::analyse (reader, 1 << 24, c.to, kNeverStop);
        ASSERT_NE (track, nullptr);
        const double change = middleRmsDb (track->audio, c.to, 0.1) - middleRmsDb (tone, c.from, 0.1);
        const auto what = ::testing::Message() << c.hz << " Hz from " << c.from << " to " << c.to << " Hz";
        if (c.expectedDb == kGone)
            EXPECT_LE (change, -100.0) << what;
        else
            EXPECT_NEAR (change, c.expectedDb, c.hz < 10000.0 ? 0.01 : 0.1) << what;
    }
}

TEST (ReferenceResampling, keepsTheLengthRuleAndTheTimeOfEverySample)
{
    // A click at 0.1 s lands at 0.1 s: no delay of the filter is left in the track.
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    for (const double from : rates)
        for (const double to : rates)
        {
            if (from == to)
                continue;
            const auto what = ::testing::Message() << from << " to " << to << " Hz";
            juce::AudioBuffer<float> click (2, (int) (0.25 * from) + 7);
            click.clear();
            const int at = (int) (0.1 * from);
            click.setSample (0, at, 1.0f);
            click.setSample (1, at, 1.0f);
            glimtest::BufferReader reader (click, from);
            const auto track = ReferencePlayer::analyse (reader, 1 << 24, to, kNeverStop);
            ASSERT_NE (track, nullptr) << what;

            const int n = click.getNumSamples();
            EXPECT_EQ (track->audio.getNumSamples(), (int) std::floor ((n - 1) / (from / to))) << what;
            const float* x = track->audio.getReadPointer (0);
            const auto peak = std::max_element (x, x + track->audio.getNumSamples(),
                                                [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x;
            EXPECT_NEAR ((double) peak, at * to / from, 1.0) << what;
        }

    // One frame gives one sample.
    juce::AudioBuffer<float> single (2, 1);
    single.clear();
    glimtest::BufferReader one (single, 44100.0);
    const auto tiny = ReferencePlayer::analyse (one, 1 << 20, 48000.0, kNeverStop);
    ASSERT_NE (tiny, nullptr);
    EXPECT_EQ (tiny->audio.getNumSamples(), 1);
}

TEST (ReferenceResampling, aResampledSongReadsTheLoudnessAndTruePeakOfItsOwnRate)
{
    glimtest::TempFolder temp;
    struct Case { double fileRate, deviceRate; };
    for (const auto c : { Case { 44100.0, 48000.0 }, Case { 48000.0, 44100.0 }, Case { 96000.0, 48000.0 } })
    {
        const auto file = writeWav (temp.dir.getChildFile ("song" + juce::String ((int) c.fileRate) + ".wav"),
                                    denseSong (c.fileRate, 12.0), c.fileRate);
        const auto own = ReferencePlayer::analyseFile (file, c.fileRate, kNeverStop);
        const auto resampled = ReferencePlayer::analyseFile (file, c.deviceRate, kNeverStop);
        ASSERT_NE (own, nullptr);
        ASSERT_NE (resampled, nullptr);
        const auto what = ::testing::Message() << c.fileRate << " Hz into " << c.deviceRate << " Hz";
        EXPECT_NEAR (resampled->lufs, own->lufs, 0.05) << what;
        EXPECT_NEAR (resampled->truePeak, own->truePeak, 0.1) << what;
        EXPECT_NEAR (resampled->lra, own->lra, 0.1) << what;
        EXPECT_GT (own->truePeak, -3.0f) << what; // loud enough for the peak to mean something
    }
}

TEST (ReferenceResampling, aLongSongAt768kHzIsNeverHeldAtItsOwnRate)
{
    // Four minutes at 768 kHz: 1.5 GB as floats at the file's rate, 92 MB as the 48 kHz track.
    constexpr double kFileRate = 768000.0;
    constexpr juce::int64 kFrames = (juce::int64) (240 * kFileRate);
    ToneReader reader (kFileRate, kFrames, 768, 0.5f); // 1 kHz
    glimtest::startCountingBytes();
    auto track = ReferencePlayer::analyse (reader, kFrames * 4, 48000.0, kNeverStop);
    const long long peak = glimtest::stopCountingBytes();
    ASSERT_NE (track, nullptr);

    const long long trackBytes = 2LL * track->audio.getNumSamples() * (long long) sizeof (float);
    EXPECT_EQ (track->audio.getNumSamples(), (int) std::floor ((kFrames - 1) / 16.0));
    EXPECT_LE (peak, trackBytes + (16LL << 20)) << "peak " << (peak >> 20) << " MB for a track of " << (trackBytes >> 20) << " MB";
    EXPECT_NEAR (glimtest::frequency (track->audio.getReadPointer (0, 480000), 48000, 48000.0), 1000.0, 0.1);
    EXPECT_NEAR (track->truePeak, 20.0 * std::log10 (0.5), 0.05);
}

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

TEST (ReferencePlayerList, aSongStillDecodingWhenTheRateChangesIsDecodedAgainAtTheNewRate)
{
    // 720 s of a 1 kHz tone at 8 kHz: long enough to be still decoding when the rate changes.
    glimtest::TempFolder temp;
    juce::AudioBuffer<float> audio (1, 720 * 8000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (i % 8) / 8.0));
    juce::WavAudioFormat wavFormat;
    const auto file = temp.dir.getChildFile ("long.wav");
    ASSERT_TRUE (glimtest::writeWithJuce (wavFormat, file, audio, 8000.0, 16, 0));

    ReferencePlayer player; // not prepared yet: the load starts for 48 kHz
    player.load (file);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_GT (player.pendingLoads.load(), 0);
    player.sampleRate = 44100.0; // as a preparation does, finding no track to reload yet

    ASSERT_TRUE (waitForLoads (player));
    ASSERT_EQ (player.tracks.size(), 1u);
    const auto& track = *player.tracks[0];
    EXPECT_EQ (track.sampleRate, 44100.0);
    EXPECT_EQ (track.audio.getNumSamples(), (int) std::floor ((720 * 8000 - 1) * 44100.0 / 8000.0));
    EXPECT_NEAR (glimtest::frequency (track.audio.getReadPointer (0, 441000), 44100, 44100.0), 1000.0, 1.0);
}

TEST (ReferencePlayerList, aNewSongStartsWithoutTheLoopOfTheSongBefore)
{
    glimtest::TempFolder temp;
    ReferencePlayer player;
    const auto a = writeWav (temp.dir.getChildFile ("a.wav"), glimtest::sineSong (48000.0, 480000, 0, 440.0, 440.0, 0.5f), 48000.0);
    const auto b = writeWav (temp.dir.getChildFile ("b.wav"), glimtest::sineSong (48000.0, 480000, 0, 440.0, 440.0, 0.2f), 48000.0);
    player.load (a);
    ASSERT_TRUE (waitForLoads (player));
    player.loopStart = 4.9;
    player.loopEnd = 7.1;

    // The same song again (a reload, at another rate or not) keeps its loop.
    player.load (a);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (player.loopStart.load(), 4.9);
    EXPECT_EQ (player.loopEnd.load(), 7.1);

    player.load (b);
    ASSERT_TRUE (waitForLoads (player));
    EXPECT_EQ (player.selected.load(), 1);
    EXPECT_EQ (player.loopStart.load(), 0.0);
    EXPECT_EQ (player.loopEnd.load(), 0.0);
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
    // 720 s at 8 kHz, played at 48 kHz: a small file and a track of 35 million frames to fill and measure.
    juce::AudioBuffer<float> audio (1, 720 * 8000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
    juce::WavAudioFormat wavFormat;
    const auto file = temp.dir.getChildFile ("long.wav");
    ASSERT_TRUE (glimtest::writeWithJuce (wavFormat, file, audio, 8000.0, 16, 0));

    auto player = std::make_unique<ReferencePlayer>();
    player->sampleRate = 48000.0;
    player->load (file);
    player->load (file); // queued behind it: never runs
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_GT (player->pendingLoads.load(), 0);

    const auto started = Clock::now();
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
