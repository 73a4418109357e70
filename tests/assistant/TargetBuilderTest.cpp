// The curve builder: measurements of single songs from synthetic readers, and whole runs over
// folders of songs written here in several formats.
#include "assistant/TargetBuilder.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include "SongFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
    constexpr double kPi = 3.14159265358979323846;

    using Signal = std::function<float(juce::int64 sample, int channel)>;

    // A reader that computes its samples and remembers how far it was read.
    class SignalReader : public juce::AudioFormatReader
    {
    public:
        // No stream is handed to the base class, so there is none to read or delete; the fields
        // set here are all a caller learns about the song. Marking the data as floating point
        // matters because readSamples stores floats through int pointers, and integer data would
        // be scaled on the way out.
        SignalReader(double rate, int channels, juce::int64 length, Signal s)
            : juce::AudioFormatReader(nullptr, "Signal"), signal(std::move(s))
        {
            sampleRate = rate;
            numChannels = (unsigned int) channels;
            lengthInSamples = length;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int num) override
        {
            // Keeps the furthest sample asked for, not clipped to the song's length. The tests use
            // it to prove where a measurement stopped, so it has to be updated even when a channel
            // pointer is null.
            readEnd = std::max(readEnd, start + num);
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                {
                    auto* out = reinterpret_cast<float*>(dest[c]) + offset;
                    // Samples past the end come out as zeros, so a last block reaching beyond the
                    // length still holds defined values.
                    for (int i = 0; i < num; ++i)
                        out[i] = start + i < lengthInSamples ? signal(start + i, c) : 0.0f;
                }
            return true;
        }

        Signal signal;
        juce::int64 readEnd = 0;
    };

    Signal sine(double rate, double hz, float left, float right)
    {
        // The angle is worked out from the absolute sample index in double precision, so blocks
        // join without a phase step wherever they start. Channel 0 takes the left gain, every
        // other channel the right one.
        return [=](juce::int64 i, int c) { return (c == 0 ? left : right) * (float) std::sin(2.0 * kPi * hz * (double) i / rate); };
    }

    // Takes an amplitude above zero: 0.5 gives about -6.02 dB, while 0 would give minus infinity.
    float db(float gain) { return 20.0f * std::log10(gain); }

    // The size of a file that could hold whatever a synthetic reader claims.
    constexpr juce::int64 kRoomyFile = (juce::int64) 1 << 40;

    //==========================================================================
    // Songs whose third-octave levels are known: one sine at the centre of every band the
    // rate carries, at base + gain + tilt * (band - 17) dB. Their mid range averages to
    // base + gain, so the relative level of band j is tilt * (j - 17).
    struct SongSpec
    {
        // Only the folder test uses the name; writeSong takes its file separately, so the other
        // tests leave this empty.
        const char* fileName;
        double rate;
        float tilt;
        float gainDb;
        // The default lies above the 10 s a song needs to be accepted, so a spec has to ask for a
        // shorter length to be refused.
        double seconds = 11.0;
    };

    std::vector<float> shapedSine(const SongSpec& spec)
    {
        const auto n = (size_t) (spec.rate * spec.seconds);
        std::vector<float> out(n, 0.0f);
        for (int band = 0; band < 31; ++band)
        {
            // Band 17 sits at 1000 Hz and three bands make an octave: band 0 is at about 19.7 Hz,
            // band 29 at 16000 Hz and band 30 at about 20159 Hz.
            const double fc = 1000.0 * std::pow(2.0, (band - 17) / 3.0);
            // The factor is the sixth root of two, half a band upwards. Band 30 therefore ends
            // near 22627 Hz, which fits below 0.48 x 48000 = 23040 Hz but not below 0.48 x 44100 =
            // 21168 Hz, so 44.1 kHz songs carry no sine there.
            if (fc * 1.122462048309373 > 0.48 * spec.rate)
                continue;
            // The level is the sine's peak amplitude, which is also how the measured band levels
            // are compared. With a gain of 0 and a tilt of 0.4, band 27 gets -38 + 4 = -34 dB.
            const double a = std::pow(10.0, (-38.0 + spec.gainDb + spec.tilt * (band - 17)) / 20.0);
            const double w = 2.0 * kPi * fc / spec.rate;
            // The phase offset differs from band to band, so the sines do not all start from zero
            // together.
            for (size_t i = 0; i < n; ++i)
                out[i] += (float) (a * std::sin(w * (double) i + 1.7 * band));
        }
        return out;
    }

    // The left channel sizes the buffer for both, so the two vectors must have the same length; a
    // longer right channel would be copied past the end.
    void writeSong(const juce::File& file, double rate, const std::vector<float>& left, const std::vector<float>& right)
    {
        juce::AudioBuffer<float> audio(2, (int) left.size());
        audio.copyFrom(0, 0, left.data(), (int) left.size());
        audio.copyFrom(1, 0, right.data(), (int) right.size());
        const auto ext = file.getFileExtension();
        auto format = glimtest::SongFormat::wav;
        // The extension picks the format, and one the table lacks falls back to WAV. The ALAC
        // entry is passed over, so an .m4a file is never written as ALAC here.
        for (const auto& info : glimtest::kSongFormats)
            if (ext == info.extension && info.format != glimtest::SongFormat::m4aAlac)
                format = info.format;
        // A failed assertion leaves only this helper. The calling test is marked as failed but
        // carries on with its next line.
        ASSERT_TRUE(glimtest::writeSong(format, file, audio, rate)) << file.getFullPathName();
    }

    // Both channels get the same samples, so these songs have no side signal and their mid level
    // equals the level of either channel.
    void writeSong(const juce::File& file, const SongSpec& spec)
    {
        const auto samples = shapedSine(spec);
        writeSong(file, spec.rate, samples, samples);
    }

    class BuilderRun : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // SetUp and TearDown both delete this folder and the curve folder, so no test sees
            // songs or curves from another. The curve folder is not made again here, which lets
            // the cancel test read its absence as proof that nothing was saved.
            songs = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("songs");
            songs.deleteRecursively();
            songs.createDirectory();
            targets::curveFolder().deleteRecursively();
        }

        void TearDown() override
        {
            songs.deleteRecursively();
            targets::curveFolder().deleteRecursively();
        }

        // Puts the builder into the state of a fresh run. Everything is set before the thread
        // starts, because the thread works from these fields. The result is left alone on purpose:
        // the cancel test checks that an earlier one survives, and ResultTexts clears it itself.
        void start(const juce::Array<juce::File>& files, const char* name)
        {
            builder.files = files;
            builder.curveName = juce::String::fromUTF8(name);
            builder.cancelRequested = false;
            builder.filesDone = 0;
            builder.filesTotal = files.size();
            {
                // The lock covers just the fields shared with the running thread and is released
                // before the thread starts.
                const juce::ScopedLock sl(builder.lock);
                builder.resultReady = false;
                builder.resultMessage.clear();
                builder.currentFile.clear();
            }
            ASSERT_TRUE(builder.startThread());
        }

        // Waits for the outcome and returns the message; `progress` gets every distinct count seen.
        juce::String finish(std::vector<int>* progress = nullptr)
        {
            // Each poll sleeps for at least 1 ms, so a run gets two minutes or more before it is
            // reported as hanging.
            for (int polls = 0; polls < 120000; ++polls)
            {
                if (progress != nullptr && (progress->empty() || progress->back() != builder.filesDone.load()))
                    progress->push_back(builder.filesDone.load());
                {
                    const juce::ScopedLock sl(builder.lock);
                    // Both conditions are needed. The message can be ready while the thread is
                    // still winding down, and only once it has stopped may a test read the result
                    // without the lock or start the builder again.
                    if (builder.resultReady && ! builder.isThreadRunning())
                        return builder.resultMessage;
                }
                // Sleeps after the lock has been released, since the builder needs it to publish
                // its outcome.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ADD_FAILURE() << "the builder did not finish";
            return {};
        }

        juce::File songs;
        targets::Builder builder;
    };
}

TEST(SongAnalysis, MeasuresBandsLoudnessPeaksAndWidth)
{
    const auto twelve = [](double rate) { return (juce::int64) (rate * 12.0); };
    const auto tenSeconds = (juce::int64) (48000.0 * 10.0);

    // A sine at a band's centre reads as the processor's analysis reads it: its mean power less
    // the band's pink-noise calibration.
    const auto sineAtCentre = [](float amplitude, int band, double rate)
    { return 10.0f * std::log10(0.5f * amplitude * amplitude) - ms::bandCalibration(rate).thirdsDb[(size_t) band]; };

    struct Case
    {
        const char* what;
        double rate;
        int channels;
        juce::int64 length;
        Signal signal;
        targets::SongAnalysis outcome;
        std::function<void(const targets::Song&)> check;
    };

    const Case cases[] = {
        { "equal channels at 48 kHz", 48000.0, 2, twelve(48000.0), sine(48000.0, 1000.0, 0.5f, 0.5f), targets::SongAnalysis::passed,
          [&](const targets::Song& s) {
              EXPECT_NEAR(s.thirdsDb[17], sineAtCentre(0.5f, 17, 48000.0), 0.05);
              EXPECT_EQ(s.thirdsDb[14], -140.0f) << "only what leaks in from 1 kHz: nothing of the song's own";
              EXPECT_EQ(s.thirdsDb[30], -140.0f);
              EXPECT_LT(s.sideToMid[1], -150.0f) << "no side signal at all";
              EXPECT_NEAR(s.lufs, db(0.5f), 0.1);
              EXPECT_NEAR(s.lra, 0.0f, 0.1);
              EXPECT_NEAR(s.truePeak, db(0.5f), 0.05);
              EXPECT_NEAR(s.crest, 10.0f * std::log10(2.0f), 0.02) << "a sine's peak over its mean power";
          } },
        { "wider than mono at 44.1 kHz", 44100.0, 2, twelve(44100.0), sine(44100.0, 1000.0, 0.6f, 0.2f), targets::SongAnalysis::passed,
          [&](const targets::Song& s) {
              EXPECT_NEAR(s.thirdsDb[17], sineAtCentre(0.4f, 17, 44100.0), 0.05);
              EXPECT_NEAR(s.sideToMid[1], db(0.5f), 0.05) << "side 0.2 against mid 0.4";
              EXPECT_EQ(s.thirdsDb[30], -140.0f);
              EXPECT_NEAR(s.truePeak, db(0.6f), 0.05);
          } },
        { "a long pause is not heard, as the assistant does not hear it", 48000.0, 2, twelve(48000.0) + 48000 * 8,
          [](juce::int64 i, int) { return i < 48000 * 12 ? 0.5f * (float) std::sin(2.0 * kPi * 1000.0 * (double) i / 48000.0) : 0.0f; },
          targets::SongAnalysis::passed,
          [&](const targets::Song& s) { EXPECT_NEAR(s.thirdsDb[17], sineAtCentre(0.5f, 17, 48000.0), 0.05); } },
        { "mono", 48000.0, 1, twelve(48000.0), sine(48000.0, 250.0, 0.25f, 0.0f), targets::SongAnalysis::passed,
          [&](const targets::Song& s) {
              EXPECT_NEAR(s.thirdsDb[11], sineAtCentre(0.25f, 11, 48000.0), 0.05);
              EXPECT_LT(s.sideToMid[1], -150.0f) << "the second channel is a copy";
          } },
        { "mono noise", 48000.0, 1, twelve(48000.0),
          [](juce::int64 i, int) { return 0.3f * (float) std::sin(0.001 * (double) (i * i % 1000003)); },
          targets::SongAnalysis::passed,
          [](const targets::Song& s) {
              for (float r : s.sideToMid)
                  EXPECT_LT(r, -150.0f) << "the second channel is a copy";
              for (int band = 0; band < 31; ++band)
                  EXPECT_GT(s.thirdsDb[band], -100.0f) << "broadband: every band measured, band 30 too at 48 kHz; band " << band;
          } },
        { "non-numbers from a broken decoder", 48000.0, 2, twelve(48000.0),
          [](juce::int64 i, int c) { return i % 1000 == 7 ? (c == 0 ? NAN : INFINITY) : 0.5f * (float) std::sin(0.1309 * (double) i); },
          targets::SongAnalysis::passed,
          [&](const targets::Song& s) {
              for (float v : s.thirdsDb)
                  EXPECT_TRUE(std::isfinite(v));
              EXPECT_TRUE(std::isfinite(s.lufs) && std::isfinite(s.truePeak) && std::isfinite(s.crest));
              EXPECT_NEAR(s.thirdsDb[17], sineAtCentre(0.5f, 17, 48000.0), 0.2);
          } },
        { "exactly 10 s", 48000.0, 2, tenSeconds, sine(48000.0, 1000.0, 0.5f, 0.5f), targets::SongAnalysis::passed, {} },
        { "one sample short of 10 s", 48000.0, 2, tenSeconds - 1, sine(48000.0, 1000.0, 0.5f, 0.5f), targets::SongAnalysis::failed, {} },
        { "10 s of digital silence", 48000.0, 2, tenSeconds, [](juce::int64, int) { return 0.0f; }, targets::SongAnalysis::failed, {} },
        { "no sample rate", 0.0, 2, tenSeconds, sine(48000.0, 1000.0, 0.5f, 0.5f), targets::SongAnalysis::failed, {} },
        { "a rate beyond any audio file's", 1.0e9, 2, (juce::int64) 6e11, sine(48000.0, 1000.0, 0.5f, 0.5f), targets::SongAnalysis::failed, {} },
        { "20 minutes: only the first 10 count", 8000.0, 2, (juce::int64) 8000 * 1200,
          [](juce::int64 i, int) { return (i < 8000 * 600 ? 0.25f : 1.0f) * (float) std::sin(2.0 * kPi * 1000.0 * (double) i / 8000.0); },
          targets::SongAnalysis::passed,
          [](const targets::Song& s) {
              EXPECT_NEAR(s.truePeak, db(0.25f), 0.05);
              EXPECT_NEAR(s.crest, 10.0f * std::log10(2.0f), 0.02);
              EXPECT_NEAR(s.lufs, db(0.25f), 0.3);
              EXPECT_EQ(s.thirdsDb[26], -140.0f) << "at 0.45 x 8 kHz";
          } },
    };

    for (const auto& c : cases)
    {
        SignalReader reader(c.rate, c.channels, c.length, c.signal);
        targets::Song song;
        song.used = false;
        EXPECT_EQ(targets::analyseSong(reader, kRoomyFile, [] { return false; }, song), c.outcome) << c.what;
        EXPECT_LE(reader.readEnd, (juce::int64) (c.rate * 600.0) + 65536) << c.what;
        if (c.outcome == targets::SongAnalysis::passed)
        {
            EXPECT_GE(reader.readEnd, std::min(c.length, (juce::int64) (c.rate * 600.0))) << c.what;
            EXPECT_TRUE(song.used) << c.what;
            SCOPED_TRACE(c.what);
            if (c.check)
                c.check(song);
        }
    }
}

TEST(SongAnalysis, StopsBetweenBlocksWhenAsked)
{
    SignalReader reader(48000.0, 2, 48000 * 60, sine(48000.0, 1000.0, 0.5f, 0.5f));
    int asked = 0;
    targets::Song song;
    EXPECT_EQ(targets::analyseSong(reader, kRoomyFile, [&] { return ++asked > 3; }, song), targets::SongAnalysis::abandoned);
    EXPECT_EQ(reader.readEnd, 3 * 65536);
}

TEST_F(BuilderRun, LearnsTheCurveOfAFolderInSeveralFormats)
{
    const SongSpec specs[] = {
        { "eins.wav", 44100.0, 0.4f, 0.0f },
        { "zwei.flac", 48000.0, 0.0f, -3.0f },
        { "drei.aiff", 44100.0, -0.2f, -6.0f },
        { "vier.ogg", 48000.0, 0.2f, 2.0f },
        { "fünf.m4a", 44100.0, 0.1f, -1.0f },
    };

    juce::Array<juce::File> files;
    for (const auto& spec : specs)
    {
        files.add(songs.getChildFile(juce::String::fromUTF8(spec.fileName)));
        writeSong(files.getLast(), spec);
    }
    files.insert(1, songs.getChildFile("kurz.wav"));
    writeSong(files[1], { "", 44100.0, 0.0f, 0.0f, 9.9 });
    files.insert(3, songs.getChildFile("kein-audio.wav"));
    files[3].replaceWithText("Das ist kein Audio.");

    std::vector<int> progress;
    start(files, "Lieblinge");
    const auto message = finish(&progress);

    EXPECT_EQ(message, juce::String::fromUTF8("»Lieblinge« aus 5 Songs gelernt, 2 übersprungen."));
    EXPECT_EQ(builder.filesDone.load(), 7);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 7);
    EXPECT_TRUE(builder.currentFile.isEmpty());

    const auto& curve = builder.result;
    EXPECT_EQ(curve.name, juce::String::fromUTF8("Lieblinge"));
    ASSERT_EQ(curve.songs.size(), 5u);
    EXPECT_EQ(curve.songCount, 5);
    for (size_t s = 0; s < 5; ++s)
    {
        const auto& song = curve.songs[s];
        EXPECT_EQ(song.path, songs.getChildFile(juce::String::fromUTF8(specs[s].fileName)).getFullPathName());
        EXPECT_EQ(song.name, juce::File(song.path).getFileNameWithoutExtension());
        EXPECT_TRUE(song.used);
        EXPECT_EQ(song.thirdsDb[30] == -140.0f, specs[s].rate == 44100.0) << song.name;

        // Each format decodes to the levels the processor's analysis reads of the written song.
        ms::SpectrumAccumulator heard;
        heard.prepare(specs[s].rate);
        const auto samples = shapedSine(specs[s]);
        heard.accumulate(samples.data(), (int) samples.size());
        for (int band = 8; band < 28; ++band)
            EXPECT_NEAR(song.thirdsDb[band], heard.levelDb(band), 0.3) << song.name << ", band " << band;
    }

    // Tilts 0.4, 0, -0.2, 0.2 and 0.1 dB per band: mean 0.1, sample deviation sqrt(0.2 / 4). (Up
    // to 5 kHz: higher up, where the band-passes narrow towards half the rate, a comb of sines
    // no longer reads like the noise they are calibrated for.)
    const float deviation = std::sqrt(0.2f / 4.0f);
    for (int band = 8; band < 25; ++band)
    {
        EXPECT_NEAR(curve.curveDb[band], 0.1f * (float) (band - 17), 0.15) << "band " << band;
        EXPECT_NEAR(curve.spreadDb[band], deviation * (float) std::abs(band - 17), 0.2) << "band " << band;
    }

    targets::Curve saved;
    ASSERT_TRUE(targets::load("Lieblinge", saved));
    EXPECT_EQ(saved.songs.size(), 5u);
    EXPECT_NEAR(saved.curveDb[10], curve.curveDb[10], 0.01);
}

TEST_F(BuilderRun, SongsWhoseHeadersClaimWhatTheFileDoesNotHoldAreSkipped)
{
    // 16-bit stereo PCM of a 1 kHz sine, and WAV or RF64 headers around it that may lie.
    const auto pcm = [](double rate, double seconds, float amplitude)
    {
        juce::MemoryOutputStream out;
        for (juce::int64 i = 0; i < (juce::int64) (rate * seconds); ++i)
        {
            const auto v = (juce::int16) (32767.0f * amplitude * (float) std::sin(2.0 * kPi * 1000.0 * (double) i / rate));
            out.writeShort(v);
            out.writeShort(v);
        }
        return out.getMemoryBlock();
    };
    const auto format = [](juce::MemoryOutputStream& out, juce::uint32 rate)
    {
        out.write("fmt ", 4);
        out.writeInt(16);
        out.writeShort(1);
        out.writeShort(2);
        out.writeInt((int) rate);
        out.writeInt((int) (rate * 4));
        out.writeShort(4);
        out.writeShort(16);
    };
    const auto wav = [&](const juce::File& file, juce::uint32 rate, juce::int64 claimedFrames, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream out;
        out.write("RIFF", 4);
        out.writeInt((int) (36 + claimedFrames * 4));
        out.write("WAVE", 4);
        format(out, rate);
        out.write("data", 4);
        out.writeInt((int) (claimedFrames * 4));
        out << data;
        ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
    };
    const auto rf64 = [&](const juce::File& file, juce::uint32 rate, juce::int64 claimedFrames, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream out;
        out.write("RF64", 4);
        out.writeInt(-1);
        out.write("WAVE", 4);
        out.write("ds64", 4);
        out.writeInt(28);
        out.writeInt64(60 + claimedFrames * 4);
        out.writeInt64(claimedFrames * 4);
        out.writeInt64(claimedFrames);
        out.writeInt(0);
        format(out, rate);
        out.write("data", 4);
        out.writeInt(-1);
        out << data;
        ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
    };

    juce::MemoryBlock fullScale(65536, false);
    fullScale.fillWith(0x7f); // reads as full-scale DC, as far as it goes

    const auto gigahertz = songs.getChildFile("gigahertz.wav");
    rf64(gigahertz, 1000000000u, (juce::int64) 600000000000, pcm(48000.0, 0.02, 0.5f));
    const auto endless = songs.getChildFile("endlos.wav");
    rf64(endless, 48000, (juce::int64) 1 << 31, fullScale);
    const auto wavEndless = songs.getChildFile("endlos-riff.wav");
    wav(wavEndless, 48000, ((juce::int64) 1 << 31) / 4 - 16, fullScale);
    const auto oneSecond = songs.getChildFile("eine-sekunde.wav");
    wav(oneSecond, 48000, 48000 * 30, pcm(48000.0, 1.0, 0.5f)); // ten frames of music
    const auto cutShort = songs.getChildFile("abgeschnitten.wav");
    wav(cutShort, 44100, 44100 * 60, pcm(44100.0, 12.0, 0.5f));
    const auto honest = songs.getChildFile("ehrlich.wav");
    wav(honest, 44100, 44100 * 12, pcm(44100.0, 12.0, 0.5f));

    start({ gigahertz, endless, wavEndless, oneSecond, cutShort, honest }, "Lügen");
    EXPECT_EQ(finish(), juce::String::fromUTF8("»Lügen« aus 2 Songs gelernt, 4 übersprungen."));
    EXPECT_EQ(builder.filesDone.load(), 6);

    // A file cut short of what its header says is a song as long as what it holds (the silence
    // read past its end shades only the frames it ends in).
    ASSERT_EQ(builder.result.songs.size(), 2u);
    const auto& cut = builder.result.songs[0];
    const auto& whole = builder.result.songs[1];
    EXPECT_EQ(cut.name, "abgeschnitten");
    for (int band = 0; band < 31; ++band)
        EXPECT_NEAR(cut.thirdsDb[band], whole.thirdsDb[band], 0.1) << "band " << band;
    EXPECT_NEAR(cut.lufs, whole.lufs, 0.1);
    EXPECT_NEAR(cut.crest, whole.crest, 0.1);
}

TEST_F(BuilderRun, ResultTexts)
{
    const auto good = songs.getChildFile("gut.wav");
    writeSong(good, { "", 44100.0, 0.0f, 0.0f, 10.5 });
    const auto silent = songs.getChildFile("still.wav");
    // 441000 samples are exactly 10 s at this rate, so the file is refused for its silence and not
    // for its length.
    writeSong(silent, 44100.0, std::vector<float>(441000), std::vector<float>(441000));
    const auto fifo = songs.getChildFile("rohr.wav");
    // Opening a pipe that nobody writes to blocks. The builder has to pass over it without a
    // blocking open, or finish would run into its time limit; the .wav name keeps the extension
    // from giving it away.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto nothing = juce::String::fromUTF8("Keine brauchbare Datei gefunden (mindestens 10 s, lesbares Format).");
    struct Case
    {
        const char* what;
        juce::Array<juce::File> files;
        bool folderBlocked;
        juce::String message;
        int done;
    };
    const Case cases[] = {
        { "no files", {}, false, nothing, 0 },
        { "only silence and a pipe", { silent, fifo }, false, nothing, 2 },
        { "one song, plural kept", { good }, false, juce::String::fromUTF8("»Rock« aus 1 Songs gelernt."), 1 },
        { "curve folder cannot be made", { good, fifo }, true,
          juce::String::fromUTF8("»Rock« aus 1 Songs gelernt, 1 übersprungen. Konnte nicht gespeichert werden."), 2 },
    };

    for (const auto& c : cases)
    {
        targets::curveFolder().deleteRecursively();
        // A plain file at the folder's path makes creating the folder fail. The song is still
        // learned, and the message gains a sentence about the failed save.
        if (c.folderBlocked)
            targets::curveFolder().replaceWithText("a file where the folder belongs");

        start(c.files, "Rock");
        EXPECT_EQ(finish(), c.message) << c.what;
        EXPECT_EQ(builder.filesDone.load(), c.done) << c.what;
        const bool learned = c.message.contains("gelernt");
        EXPECT_EQ(builder.result.songCount, learned ? 1 : 0) << c.what;
        // The name is listed only if the curve reached the disk, so the blocked case learns a song
        // and yet lists nothing.
        EXPECT_EQ(targets::savedNames().contains("Rock"), learned && ! c.folderBlocked) << c.what;

        const juce::ScopedLock sl(builder.lock);
        // start leaves the result alone, so without this a case that learns nothing would see the
        // song count of the case before it.
        builder.result = {};
    }
    // The last case leaves a plain file at the folder's path.
    targets::curveFolder().deleteFile();
}

TEST_F(BuilderRun, CancelStopsTheSongInHandAndSavesNothing)
{
    // The second song takes long enough (600 s) for the cancel to land in it.
    juce::Array<juce::File> files;
    for (const char* name : { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" })
        files.add(songs.getChildFile(name));
    writeSong(files[0], { "", 16000.0, 0.0f, 0.0f, 10.0 });
    std::vector<float> tone(16000 * 600);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * (float) std::sin(0.3 * (double) i);
    writeSong(files[1], 16000.0, tone, tone);
    // The remaining songs are short copies. A builder that went on after the cancel would finish
    // them quickly and show up in the count of done files.
    for (int i = 2; i < 5; ++i)
        files[0].copyFileTo(files[i]);

    {
        const juce::ScopedLock sl(builder.lock);
        // A recognisable earlier result; a cancelled run must not replace it.
        builder.result.name = "vorher";
    }
    start(files, "Abbruch");
    // Waits until the first song is done so that the cancel meets the long one. The second
    // condition ends the wait if the thread stops early.
    while (builder.filesDone.load() < 1 && builder.isThreadRunning())
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    builder.cancelRequested = true;
    // stopThread returns false when the thread had to be killed after 10 s, so true means the
    // analysis noticed the request by itself.
    EXPECT_TRUE(builder.stopThread(10000)) << "stopped within the bound, not killed";
    // The thread has already stopped, so this only fetches the message the run left behind.
    EXPECT_EQ(finish(), "Abgebrochen.");
    EXPECT_EQ(builder.filesDone.load(), 2) << "the abandoned song still counts as done";
    EXPECT_EQ(builder.result.name, "vorher");
    EXPECT_FALSE(targets::curveFolder().exists());

    // Closing the plug-in in the middle of a run cancels it the same way.
    auto closing = std::make_unique<targets::Builder>();
    closing->files = { files[1] };
    closing->curveName = "Zu";
    ASSERT_TRUE(closing->startThread());
    // The destructor has to end the thread before the members it works on go away. Had it let the
    // song run to its end and be learned, the curve folder would now exist.
    closing.reset();
    EXPECT_FALSE(targets::curveFolder().exists());
}

TEST_F(BuilderRun, SongsToLearnFromAFolderOrAFile)
{
    // Mixed case, nested folders, resource-fork names, other file types and a name without an
    // extension. The files are empty, so the choice rests on names alone.
    for (const char* name : { "b/Zwei.FLAC", "A/eins.WAV", "c/drei.m4a", "c/tief/vier.Ogg", "fuenf.aif", "sechs.aiff",
                              "sieben.mp3", "._eins.wav", "b/._zwei.flac", "notizen.txt", "cover.jpg", "ohne" })
        ASSERT_TRUE(songs.getChildFile(name).create()) << name;

    juce::StringArray got;
    for (const auto& file : targets::songsToLearn(songs))
        got.add(file.getRelativePathFrom(songs));
    // The list comes back in path order, not in the order of creation, and reaches files two
    // folders down.
    EXPECT_EQ(got.joinIntoString(" "), "A/eins.WAV b/Zwei.FLAC c/drei.m4a c/tief/vier.Ogg fuenf.aif sechs.aiff sieben.mp3");

    // A single file passes the same test by extension, and a file that does not exist gives an
    // empty list even with a fitting one.
    EXPECT_EQ(targets::songsToLearn(songs.getChildFile("b/Zwei.FLAC")).size(), 1);
    EXPECT_TRUE(targets::songsToLearn(songs.getChildFile("notizen.txt")).isEmpty());
    EXPECT_TRUE(targets::songsToLearn(songs.getChildFile("fehlt.wav")).isEmpty());

    // At most 200 songs; skipped resource-fork files do not count towards them.
    const auto many = songs.getChildFile("viele");
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_TRUE(many.getChildFile("._" + juce::String(i) + ".wav").create());
        // Spreads 300 songs over three subfolders, so the limit has to hold for the whole tree and
        // not for each folder.
        ASSERT_TRUE(many.getChildFile("sub" + juce::String(i % 3)).getChildFile(juce::String(i) + ".wav").create());
    }
    const auto taken = targets::songsToLearn(many);
    EXPECT_EQ(taken.size(), 200);
    for (const auto& file : taken)
        EXPECT_FALSE(file.getFileName().startsWith("._"));
}
