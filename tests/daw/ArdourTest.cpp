// Glimmerhain in a real DAW: Debian's Ardour 7 hosts the built LV2 and VST3 headless, on its
// dummy backend at 48 kHz with buffers of 1024. A stereo song is played through the plug-in,
// rolled and exported, and the export is held against the processor rendering the same song
// directly. The session stages run in Ardour's Lua session tool (session.lua), the exports in
// its export tool, each of which loads the saved session anew.
#include "processor/GlimmerhainProcessor.h"
#include "tests/bridge_program/ChildProcess.h"
#include "tests/processor/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include <sys/resource.h>

namespace
{
    const juce::String kLuaTool = "/usr/bin/ardour7-lua";
    const juce::String kExportTool = "/usr/bin/ardour7-export";
    const juce::String kVst3Scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    const juce::String kLv2Uri = "https://varnelsoft.de/plugins/glimmerhain";
    // JUCE's VST3 class ID of the plug-in (manufacturer code Vrnl, plug-in code Glmh).
    const juce::String kVst3Uid = "ABCDEF019182FAEB56726E6C476C6D68";

    constexpr double kRate = 48000.0;
    constexpr int kBlock = 1024;
    constexpr double kSongSeconds = 6.0;

    // Ardour's cycles, its latency compensation and a processor of our own see the same song;
    // what the export may add is the rounding to 24 bits.
    constexpr float kNullTolerance = 2.0f / 8388608.0f;

    juce::File workFolder() { return juce::File(GLIM_ARDOUR_WORK); }

    struct Stage
    {
        int exitCode = -1;
        std::map<std::string, std::string> values;   // from the lines "GH <key> <value>"
        std::string log;

        double number(const std::string& key) const
        {
            const auto it = values.find(key);
            return it == values.end() ? -1.0 : std::atof(it->second.c_str());
        }
    };

    std::string describe(const testchild::Outcome& outcome)
    {
        std::string text = "exit " + std::to_string(outcome.exitCode);
        if (outcome.exitCode > 128)
            text += " (signal " + std::to_string(outcome.exitCode - 128) + "; a core file is in "
                    + workFolder().getFullPathName().toStdString() + ")";
        return text + "\n" + outcome.out + outcome.err;
    }

    Stage runSession(const std::vector<std::string>& environment)
    {
        const auto script = juce::File(GLIM_ARDOUR_SCRIPT).getFullPathName().toStdString();
        const auto outcome = testchild::run(kLuaTool.toStdString(), { script }, "", environment);

        Stage stage;
        stage.exitCode = outcome.exitCode;
        stage.log = describe(outcome);
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);)
        {
            std::istringstream words(line);
            std::string tag, key, value;
            if (words >> tag >> key >> value && tag == "GH")
                stage.values[key] = value;
        }
        return stage;
    }

    juce::AudioBuffer<float> readWav(const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    bool writeMonoWav(const juce::File& file, const float* samples, int numSamples)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 1, 32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromFloatArrays(&samples, 1, numSamples);
    }

    // The processor of this test program, at the given parameter values, rendering `song` as
    // Ardour plays it: blocks of 1024, and the output read `latency` samples late.
    juce::AudioBuffer<float> renderDirectly(const juce::AudioBuffer<float>& song,
                                            const std::vector<std::pair<juce::String, float>>& values)
    {
        auto processor = std::make_unique<GlimmerhainProcessor>();
        for (const auto& [id, value] : values)
            processor->setParam(id, value);
        processor->prepareToPlay(kRate, kBlock);
        const int latency = processor->getLatencySamples();

        juce::AudioBuffer<float> audio(2, song.getNumSamples() + latency + kBlock);
        audio.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom(ch, 0, song, ch, 0, song.getNumSamples());
        glimtest::processInBlocks(*processor, audio, kBlock);

        juce::AudioBuffer<float> aligned(2, song.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            aligned.copyFrom(ch, 0, audio, ch, latency, song.getNumSamples());
        return aligned;
    }

    // The opening of an export in Ardour differs from a render that starts cold with the song:
    // the Maximizer's first release (the song's first hits, 230 ms in) ends differently. From
    // half a second on they must agree.
    constexpr int kSettled = 24000;

    // Largest sample difference of `a` against `b` read `offset` samples later, from `from` on.
    float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offset = 0,
                            int from = kSettled)
    {
        float worst = 0.0f;
        const int n = std::min(a.getNumSamples(), b.getNumSamples()) - std::abs(offset);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = std::max(from, -offset); i < n; ++i)
                worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i + offset)));
        return worst;
    }

    // The last sample at which `a` and `b` differ by `tolerance` or more (-1: nowhere).
    int lastDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
    {
        for (int i = std::min(a.getNumSamples(), b.getNumSamples()); --i >= 0;)
            for (int ch = 0; ch < 2; ++ch)
                if (std::abs(a.getSample(ch, i) - b.getSample(ch, i)) >= tolerance)
                    return i;
        return -1;
    }

    bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    struct Format
    {
        const char* kind;
        juce::String plugin;
    };
    const Format kFormats[] = { { "lv2", kLv2Uri }, { "vst3", kVst3Uid } };

    class ArdourHost : public ::testing::Test
    {
    protected:
        static inline juce::File baseSession;
        static inline juce::AudioBuffer<float> song;
        static inline std::string skipReason;
        static inline std::string setUpFailure;

        static void SetUpTestSuite()
        {
            if (! juce::File(kLuaTool).existsAsFile() || ! juce::File(kExportTool).existsAsFile()
                || ! juce::File(kVst3Scanner).existsAsFile())
            {
                skipReason = "Ardour 7 is not installed (scripts/setup.sh installs Debian's ardour)";
                return;
            }

            // A rare crash leaves its core file, with a backtrace, in the work folder.
            const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
            ::setrlimit(RLIMIT_CORE, &unlimited);

            auto work = workFolder();
            work.deleteRecursively();
            work.getChildFile("home").createDirectory();
            work.setAsCurrentWorkingDirectory();

            // Ardour writes its configuration, caches and scan results there, never in HOME.
            const auto home = work.getChildFile("home").getFullPathName();
            ::setenv("HOME", home.toRawUTF8(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);
            ::setenv("XDG_CACHE_HOME", (home + "/.cache").toRawUTF8(), 1);
            const auto lv2Bundle = juce::File(GLIM_LV2_BUNDLE);
            const auto vst3Bundle = juce::File(GLIM_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();
            ::setenv("LV2_PATH", lv2Bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
            ::setenv("VST3_PATH", vst3Bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);

            // The export preset the session tool exports with: WAV, 24-bit (Ardour 7.3's float
            // export corrupts its heap when it finishes, with or without any plug-in).
            const auto presets = work.getChildFile("home/.config/ardour7/export");
            presets.createDirectory();
            juce::File(GLIM_ARDOUR_PRESET).copyFileTo(presets.getChildFile("wav24.preset"));

            const auto scan = testchild::run(kVst3Scanner.toStdString(), { "-f", "-q", vst3Bundle.getFullPathName().toStdString() },
                                             "", { "LD_LIBRARY_PATH=/usr/lib/ardour7" });
            if (scan.exitCode != 0)
            {
                setUpFailure = "VST3 scan failed: " + describe(scan);
                return;
            }

            // Ardour's Lua has no audio import: a take of silence gives the session its track,
            // region and files, and the song is written over those files.
            baseSession = work.getChildFile("base");
            const auto recorded = runSession({ "GH_STAGE=record", "GH_DIR=" + baseSession.getFullPathName().toStdString(),
                                               "GH_SECONDS=" + std::to_string(kSongSeconds) });
            if (recorded.exitCode != 0 || recorded.values.count("saved") == 0)
            {
                setUpFailure = "recording the session failed: " + recorded.log;
                return;
            }

            const auto takes = baseSession.getChildFile("interchange").findChildFiles(juce::File::findFiles, true, "*.wav");
            juce::File left, right;
            for (const auto& take : takes)
                (take.getFileName().contains("%L") ? left : right) = take;
            const auto take = readWav(left);
            if (take.getNumSamples() < (int) (kRate * 2) || ! right.existsAsFile())
            {
                setUpFailure = "no recorded take in " + baseSession.getFullPathName().toStdString();
                return;
            }

            song = glimtest::makeMusic(take.getNumSamples(), 2, 2026, 0.3f);
            if (! writeMonoWav(left, song.getReadPointer(0), song.getNumSamples())
                || ! writeMonoWav(right, song.getReadPointer(1), song.getNumSamples()))
                setUpFailure = "the song could not be written into the session";
        }

        void SetUp() override
        {
            if (! skipReason.empty())
                GTEST_SKIP() << skipReason;
            ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
        }

        // A copy of the base session with the plug-in inserted (and the given settings made)
        // by Ardour, saved.
        static juce::File sessionWith(const Format& format, const std::string& name, Stage& stage,
                                      const std::vector<std::string>& settings = {})
        {
            const auto folder = workFolder().getChildFile(name);
            folder.deleteRecursively();
            baseSession.copyDirectoryTo(folder);

            std::vector<std::string> environment { "GH_STAGE=insert", "GH_DIR=" + folder.getFullPathName().toStdString(),
                                                   std::string("GH_KIND=") + format.kind,
                                                   "GH_PLUGIN=" + format.plugin.toStdString() };
            environment.insert(environment.end(), settings.begin(), settings.end());
            stage = runSession(environment);
            return folder;
        }

        // Ardour 7.3's export dies now and then as it finishes (a double free in its export
        // format and channel teardown, with or without any plug-in in the session): such an
        // attempt is counted and repeated. Everything else runs once and must not crash.
        static inline int ardourExportCrashes = 0;

        template <typename Attempt>
        static juce::AudioBuffer<float> withRetries(std::string& log, Attempt attempt)
        {
            // Seen in up to four of ten runs on a loaded machine: eight tries leave a failure
            // to Ardour alone about once in a thousand exports.
            for (int tries = 0; tries < 8; ++tries)
            {
                int exitCode = -1;
                auto audio = attempt(exitCode);
                if (exitCode <= 128)
                    return audio;
                ++ardourExportCrashes;
                log += "Ardour's export crashed, again: " + std::to_string(exitCode) + "\n";
                // Its core (some 400 MB) shows only Ardour's known fault: not kept.
                for (const auto& core : workFolder().findChildFiles(juce::File::findFiles, false, "core*"))
                    core.deleteFile();
            }
            return {};
        }

        // Ardour loads the saved session anew and exports its range as 24-bit WAV.
        static juce::AudioBuffer<float> exportSession(const juce::File& session, const juce::String& name, std::string& log)
        {
            return withRetries(log, [&](int& exitCode) {
                const auto folder = workFolder().getChildFile("exports").getChildFile(name);
                folder.deleteRecursively();
                folder.createDirectory();
                const auto stage = runSession({ "GH_STAGE=export", "GH_DIR=" + session.getFullPathName().toStdString(),
                                                "GH_OUT=" + folder.getFullPathName().toStdString(),
                                                "GH_NAME=" + name.toStdString() });
                exitCode = stage.exitCode;
                log += stage.log;
                const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.wav");
                if (stage.exitCode != 0 || stage.values.count("exported") == 0 || files.size() != 1)
                    return juce::AudioBuffer<float>();
                return readWav(files.getFirst());
            });
        }

        // Ardour's export tool, at its own format (16-bit WAV): loads the session and exports.
        static juce::AudioBuffer<float> exportWithTool(const juce::File& session, const juce::String& name, std::string& log)
        {
            return withRetries(log, [&](int& exitCode) {
                const auto file = workFolder().getChildFile(name + ".wav");
                file.deleteFile();
                const auto outcome = testchild::run(kExportTool.toStdString(),
                                                    { "-o", file.getFullPathName().toStdString(),
                                                      session.getFullPathName().toStdString(), "song" }, "", {});
                exitCode = outcome.exitCode;
                log += describe(outcome);
                return outcome.exitCode == 0 ? readWav(file) : juce::AudioBuffer<float>();
            });
        }

        static void TearDownTestSuite()
        {
            if (ardourExportCrashes > 0)
                std::cout << "Ardour's own export crashed " << ardourExportCrashes << " time(s) and was repeated" << std::endl;
        }
    };
}

TEST_F(ArdourHost, BothBuildsRollWithoutXrunsAndExportWhatTheProcessorRendersLinedUp)
{
    const auto expected = renderDirectly(song, {});
    juce::AudioBuffer<float> firstExport[2];

    for (int f = 0; f < 2; ++f)
    {
        const auto& format = kFormats[f];
        SCOPED_TRACE(format.kind);

        Stage stage;
        const auto session = sessionWith(format, std::string("default-") + format.kind, stage);
        ASSERT_EQ(stage.exitCode, 0) << stage.log;
        ASSERT_TRUE(stage.values.count("saved")) << stage.log;

        // Inserting the plug-in while the engine runs (Ardour prepares it on its audio thread)
        // and rolling with it miss no cycle.
        EXPECT_EQ(stage.number("empty_xruns"), 0.0) << stage.log;
        EXPECT_EQ(stage.number("xruns"), 0.0) << stage.log;
        EXPECT_EQ(stage.number("latency"), 78.0) << stage.log;
        std::cout << format.kind << ": DSP load " << stage.number("empty_load") << " % empty, "
                  << stage.number("load") << " % with the plug-in" << std::endl;

        // The saved session with the plug-in loads, rolls and closes again and again.
        for (int reload = 0; reload < 3; ++reload)
        {
            const auto again = runSession({ "GH_STAGE=reload", "GH_DIR=" + session.getFullPathName().toStdString() });
            ASSERT_EQ(again.exitCode, 0) << again.log;
            EXPECT_TRUE(again.values.count("closed")) << again.log;
            EXPECT_EQ(again.number("xruns"), 0.0) << again.log;
        }

        // Every export loads the saved session anew, and all agree.
        for (int reload = 0; reload < 3; ++reload)
        {
            std::string log;
            const auto exported = exportSession(session, juce::String(format.kind) + "-" + juce::String(reload), log);
            ASSERT_EQ(exported.getNumChannels(), 2) << log;
            if (reload == 0)
                firstExport[f] = exported;
            else
                EXPECT_TRUE(identical(exported, firstExport[f])) << "reload " << reload;
        }

        const auto& exported = firstExport[f];
        ASSERT_EQ(exported.getNumSamples(), song.getNumSamples());
        EXPECT_GT(exported.getMagnitude(0, exported.getNumSamples()), 0.1f) << "the export is silent";
        // The song's region plays without fades, and the latency is compensated.
        EXPECT_LT(largestDifference(exported, expected), kNullTolerance);
        std::cout << format.kind << ": the export differs from the direct render up to sample "
                  << lastDifference(exported, expected, kNullTolerance) << std::endl;
        // Lined up at offset 0: one sample either way is far off.
        for (int offset : { -1, 1 })
            EXPECT_GT(largestDifference(exported, expected, offset), 100.0f * kNullTolerance) << "offset " << offset;

        // Ardour's export tool too loads the session with the plug-in and exports it whole.
        std::string log;
        const auto fromTool = exportWithTool(session, juce::String("tool-") + format.kind, log);
        ASSERT_EQ(fromTool.getNumChannels(), 2) << log;
        ASSERT_EQ(fromTool.getNumSamples(), song.getNumSamples());
        EXPECT_LT(largestDifference(fromTool, expected), 4.0f / 32768.0f) << "16-bit export";
    }

    EXPECT_TRUE(identical(firstExport[0], firstExport[1])) << "the LV2 and the VST3 exports differ";
}

TEST_F(ArdourHost, ParametersSetAndAutomatedInArdourReachTheProcessor)
{
    // The Maximizer switched off in the plug-in's controls, and the output gain held at -6 dB
    // by an automation lane in playback.
    const auto expected = renderDirectly(song, { { "max_on", 0.0f }, { "out_gain", -6.0f } });
    const auto untouched = renderDirectly(song, {});
    ASSERT_GT(largestDifference(expected, untouched), 0.01f);

    const auto processor = std::make_unique<GlimmerhainProcessor>();
    const float normalisedGain = processor->apvts.getParameter("out_gain")->convertTo0to1(-6.0f);

    for (const auto& format : kFormats)
    {
        SCOPED_TRACE(format.kind);
        const bool lv2 = std::string(format.kind) == "lv2";

        // LV2 properties carry plain values; a VST3 host sees normalised ones.
        Stage stage;
        const auto session = sessionWith(format, std::string("changed-") + format.kind, stage,
                                         { "GH_SET=max_on|Maximizer aktiv|0",
                                           "GH_AUTOMATE=out_gain|Ausgang|" + std::to_string(lv2 ? -6.0f : normalisedGain) });
        ASSERT_EQ(stage.exitCode, 0) << stage.log;
        ASSERT_TRUE(stage.values.count("set") && stage.values.count("automated")) << stage.log;

        if (lv2)
        {
            // The 196 parameters are patch properties: Ardour offers every one of them as an
            // automatable control.
            EXPECT_EQ(stage.number("properties"), 196.0) << stage.log;
            EXPECT_EQ(stage.number("automatable_properties"), 196.0) << stage.log;
        }

        std::string log;
        const auto exported = exportSession(session, juce::String("changed-") + format.kind, log);
        ASSERT_EQ(exported.getNumChannels(), 2) << log;
        EXPECT_LT(largestDifference(exported, expected), kNullTolerance);
    }
}

TEST_F(ArdourHost, BothBuildsOnTwoTracksOfOneSessionRollSaveAndReload)
{
    // Each binary keeps to its own copy of our code and of JUCE: loaded side by side, in either
    // order, they play, their states are saved with the session and restored when it loads.
    for (const std::string order : { "lv2,vst3", "vst3,lv2" })
    {
        SCOPED_TRACE(order);
        const auto folder = workFolder().getChildFile("both-" + juce::String(order).replaceCharacter(',', '-'));
        folder.deleteRecursively();
        baseSession.copyDirectoryTo(folder);

        const auto stage = runSession({ "GH_STAGE=both", "GH_DIR=" + folder.getFullPathName().toStdString(),
                                        "GH_ORDER=" + order, "GH_LV2=" + kLv2Uri.toStdString(),
                                        "GH_VST3=" + kVst3Uid.toStdString() });
        ASSERT_EQ(stage.exitCode, 0) << stage.log;
        ASSERT_TRUE(stage.values.count("saved")) << stage.log;
        EXPECT_EQ(stage.number("latency_lv2"), 78.0) << stage.log;
        EXPECT_EQ(stage.number("latency_vst3"), 78.0) << stage.log;
        EXPECT_EQ(stage.number("xruns"), 0.0) << stage.log;

        const auto again = runSession({ "GH_STAGE=reload", "GH_DIR=" + folder.getFullPathName().toStdString() });
        ASSERT_EQ(again.exitCode, 0) << again.log;
        EXPECT_TRUE(again.values.count("closed")) << again.log;
        EXPECT_EQ(again.number("xruns"), 0.0) << again.log;
    }
}
