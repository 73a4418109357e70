// "Referenz": the selected song played in place of the master, with seek, loop, transport and
// host position; the side chain as the reference; level matching and the cross-fade.
#include "ProcessorFixture.h"
#include "processor/dsp/LoudnessMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <optional>

namespace
{
constexpr double kRate = 48000.0;
constexpr float kStep = 1.0e-6f; // sample i of the ramp song holds i · kStep

// A host whose time, when it has one, moves on by one 480-sample block per block.
struct Transport : juce::AudioPlayHead
{
    bool playing = true;
    mutable std::optional<double> seconds;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        if (seconds)
        {
            info.setTimeInSeconds(*seconds);
            if (playing)
                *seconds += 480.0 / kRate;
        }
        return info;
    }
};

std::shared_ptr<ReferencePlayer::Track> song(const juce::AudioBuffer<float>& audio, float lufs = -20.0f)
{
    auto t = std::make_shared<ReferencePlayer::Track>();
    t->name = "song";
    t->path = "/songs/song.wav";
    t->audio = audio;
    t->sampleRate = kRate;
    t->lufs = lufs;
    return t;
}

// Three seconds whose samples tell their own index: left i · kStep, right half of it.
juce::AudioBuffer<float> ramp()
{
    juce::AudioBuffer<float> audio(2, (int) (3 * kRate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample(0, i, (float) i * kStep);
        audio.setSample(1, i, 0.5f * (float) i * kStep);
    }
    return audio;
}

class ReferenceSignal : public glimtest::ProcessorTest
{
protected:
    Transport transport;

    void SetUp() override
    {
        setNeutral();
        set("ref_listen", 1.0f);
        set("match_level", 0.0f);
        processor->setPlayHead(&transport);
        processor->prepareToPlay(kRate, 512);
    }
    void TearDown() override { processor->setPlayHead(nullptr); }

    void select(std::shared_ptr<ReferencePlayer::Track> track)
    {
        auto& player = processor->referencePlayer;
        {
            const juce::SpinLock::ScopedLockType sl(player.lock);
            player.tracks.push_back(std::move(track));
            player.selected = (int) player.tracks.size() - 1;
            player.positionSamples = 0.0;
        }
        player.publish();
    }

    // What the processor plays for `seconds` of a master input.
    juce::AudioBuffer<float> render(double seconds, const juce::AudioBuffer<float>* input = nullptr, int block = 480)
    {
        juce::AudioBuffer<float> out(2, (int) (seconds * kRate));
        if (input != nullptr)
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom(ch, 0, *input, ch, 0, out.getNumSamples());
        else
            out.clear();
        glimtest::processInBlocks(*processor, out, block);
        return out;
    }

    // Past the 20 ms cross-fade into "Referenz".
    void settle()
    {
        transport.playing = true;
        render(0.05);
    }
};

// The song sample that an output sample shows, or -1 for silence.
int indexOf(const juce::AudioBuffer<float>& out, int k)
{
    const float v = out.getSample(0, k);
    if (v == 0.0f)
        return -1;
    EXPECT_FLOAT_EQ(out.getSample(1, k), 0.5f * v);
    return (int) std::lround(v / kStep);
}
} // namespace

TEST_F(ReferenceSignal, playsSeeksLoopsAndFollowsTheTransportAsSet)
{
    select(song(ramp()));
    settle();

    struct Case
    {
        const char* what;
        bool loop, follow, lock, hostPlaying;
        std::optional<double> hostSeconds;
        double loopFrom, loopTo, seekTo;
        std::function<int(int)> expected; // song index of output sample k, -1 silence
        double positionAfter;             // seconds, after 0.2 s
    };
    const Case cases[] = {
        { "loop on: 1.9 s to the loop end, then from the loop start", true, false, false, true, {}, 1.0, 2.0, 1.9,
          [](int k) { return k < 4800 ? 91200 + k : 48000 + k - 4800; }, 1.1 },
        { "loop off: to the loop end, then silence that stays there", false, false, false, true, {}, 1.0, 2.0, 1.9,
          [](int k) { return k < 4800 ? 91200 + k : -1; }, 2.0 },
        { "a loop end 30 ms after the start counts as none: to the song's end, back to the start", true, false, false, true, {}, 1.0, 1.03, 2.95,
          [](int k) { return k < 2400 ? 141600 + k : 48000 + k - 2400; }, 1.15 },
        { "following a stopped transport: silence, the position kept", true, true, false, false, {}, 0.0, 0.0, 1.5,
          [](int) { return -1; }, 1.5 },
        { "not following: plays while the host stands", true, false, false, false, {}, 0.0, 0.0, 1.5,
          [](int k) { return 72000 + k; }, 1.7 },
        { "locked to the host at 7.5 s in a loop of 1..2 s: from 1.5 s", true, false, true, true, 7.5, 1.0, 2.0, 0.2,
          [](int k) { return 72000 + k; }, 1.7 },
        { "locked to the host at 1.25 s without loop", false, true, true, true, 1.25, 0.0, 0.0, 0.0,
          [](int k) { return 60000 + k; }, 1.45 },
    };

    auto& player = processor->referencePlayer;
    for (const auto& c : cases)
    {
        set("ref_loop", c.loop ? 1.0f : 0.0f);
        set("ref_follow", c.follow ? 1.0f : 0.0f);
        set("ref_lock", c.lock ? 1.0f : 0.0f);
        transport.playing = c.hostPlaying;
        transport.seconds = c.hostSeconds;
        player.loopStart = c.loopFrom;
        player.loopEnd = c.loopTo;
        player.seekRequest = c.seekTo;

        const auto out = render(0.2);
        // Locked to the host, the host's time in seconds may land a rounding below a sample.
        for (int k = 0; k < out.getNumSamples(); ++k)
            ASSERT_NEAR(indexOf(out, k), c.expected(k), c.lock ? 1 : 0) << c.what << ", output sample " << k;
        EXPECT_NEAR(player.positionSeconds.load(), c.positionAfter, 1e-9) << c.what;
    }
}

TEST_F(ReferenceSignal, noSelectionOrABusyPlayerIsSilence)
{
    select(song(ramp()));
    settle();
    auto& player = processor->referencePlayer;

    player.selected = 5;
    EXPECT_EQ(render(0.02).getMagnitude(0, 960), 0.0f);

    player.selected = 0;
    {
        // A message-thread holder costs the audio thread silent chunks, never a wait.
        const juce::SpinLock::ScopedLockType sl(player.lock);
        EXPECT_EQ(render(0.02).getMagnitude(0, 960), 0.0f);
    }
    EXPECT_GT(render(0.02).getMagnitude(0, 960), 0.0f);
}

TEST_F(ReferenceSignal, theSideChainIsTheReferenceAlignedWithTheProcessedSignal)
{
    processor->setPlayHead(nullptr);
    processor = std::make_unique<GlimmerhainProcessor>();
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(processor->setBusesLayout(layout));
    setNeutral();
    set("ref_listen", 1.0f);
    set("match_level", 0.0f);
    set("ref_source", 1.0f);
    processor->prepareToPlay(kRate, 512);
    const int latency = processor->getLatencySamples();
    ASSERT_GT(latency, 0);

    // Main input silent, one click on each side-chain channel after the cross-fade.
    juce::AudioBuffer<float> audio(4, 8192);
    audio.clear();
    audio.setSample(2, 3000, 0.7f);
    audio.setSample(3, 3000, -0.4f);
    glimtest::processInBlocks(*processor, audio, 512);

    for (int i = 0; i < 8192; ++i)
    {
        ASSERT_EQ(audio.getSample(0, i), i == 3000 + latency ? 0.7f : 0.0f) << i;
        ASSERT_EQ(audio.getSample(1, i), i == 3000 + latency ? -0.4f : 0.0f) << i;
    }
    EXPECT_EQ(processor->referencePlayer.positionSamples, 0.0);
}

TEST_F(ReferenceSignal, theSongIsLevelMatchedToTheMaster)
{
    set("match_level", 1.0f);

    // The master louder than the song by some 12 dB.
    const auto noise = [](float level, unsigned seed) { return glimtest::makeMusic((int) (6 * kRate), 2, seed, level); };
    const auto master = noise(0.25f, 1);
    const auto songAudio = noise(0.06f, 2);
    ms::LoudnessMeter meter;
    meter.prepare(kRate);
    meter.process(songAudio.getReadPointer(0), songAudio.getReadPointer(1), songAudio.getNumSamples());
    select(song(songAudio, meter.integrated));

    const auto out = render(6.0, &master);
    const float matchDb = processor->referenceMatchDb.load();
    EXPECT_NEAR(matchDb, processor->outputShortTermLufs.load() - meter.integrated, 0.01);
    EXPECT_GT(matchDb, 9.0f);

    // What is heard over the last three seconds is as loud as the master.
    ms::LoudnessMeter heard;
    heard.prepare(kRate);
    const int from = out.getNumSamples() - (int) (3 * kRate);
    heard.process(out.getReadPointer(0, from), out.getReadPointer(1, from), (int) (3 * kRate));
    EXPECT_NEAR(heard.shortTerm, processor->outputShortTermLufs.load(), 0.5);
}

TEST_F(ReferenceSignal, aQuietSongRaisedToALoudMasterNeverLeavesAboveFullScale)
{
    set("match_level", 1.0f);
    set("max_on", 1.0f);
    set("max_gain", 10.0f);
    set("max_ceiling", -1.0f);

    // A song some 20 dB below the limited master, with sparse peaks near -6 dBFS.
    auto songAudio = glimtest::makeMusic((int) (6 * kRate), 2, 3, 0.02f);
    for (int i = 4000; i < songAudio.getNumSamples(); i += 9000)
        for (int ch = 0; ch < 2; ++ch)
            songAudio.setSample(ch, i, 0.5f);
    ms::LoudnessMeter meter;
    meter.prepare(kRate);
    meter.process(songAudio.getReadPointer(0), songAudio.getReadPointer(1), songAudio.getNumSamples());
    select(song(songAudio, meter.integrated));

    const auto master = glimtest::makeMusic((int) (6 * kRate), 2, 4, 0.3f);
    const auto out = render(6.0, &master);
    EXPECT_GT(processor->referenceMatchDb.load(), 12.0f);

    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = std::max(peak, out.getMagnitude(ch, 0, out.getNumSamples()));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.9f);
}

TEST_F(ReferenceSignal, switchingToTheReferenceCrossFadesWithoutAClick)
{
    set("ref_listen", 0.0f);
    juce::AudioBuffer<float> songAudio(2, (int) (2 * kRate)), master(2, (int) (1 * kRate));
    for (int i = 0; i < songAudio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            songAudio.setSample(ch, i, 0.5f * (float) std::cos(2.0 * juce::MathConstants<double>::pi * 300.0 * i / kRate));
    for (int i = 0; i < master.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            master.setSample(ch, i, 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 200.0 * i / kRate));
    select(song(songAudio));

    // Half a second of master, then "Referenz", then back.
    juce::AudioBuffer<float> out(2, master.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom(ch, 0, master, ch, 0, master.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += 480)
    {
        if (start == 24000)
            set("ref_listen", 1.0f);
        if (start == 36000)
            set("ref_listen", 0.0f);
        juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, 480);
        processor->processBlock(view, midi);
    }

    // Both signals move by at most 0.02 per sample; a hard switch would jump by up to 1.
    float largestStep = 0.0f;
    for (int i = 1; i < out.getNumSamples(); ++i)
        largestStep = std::max(largestStep, std::abs(out.getSample(0, i) - out.getSample(0, i - 1)));
    EXPECT_LT(largestStep, 0.03f);
    EXPECT_GT(out.getMagnitude(0, 30000, 4800), 0.45f); // the song is heard in between
}

namespace
{
// What the stand-alone app's audio device does to its player: start it, then call it per block.
struct SilentDevice : juce::AudioIODevice
{
    SilentDevice() : juce::AudioIODevice("stumm", "test") {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { kRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 480 }; }
    int getDefaultBufferSize() override { return 480; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 480; }
    double getCurrentSampleRate() override { return kRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};
} // namespace

// JUCE's stand-alone player reports a running clock but never a playing transport; the app has
// no transport to follow, so "Referenz" must sound with "mit DAW starten" on, as it is by default.
TEST_F(ReferenceSignal, theStandAloneAppPlaysTheReferenceWhileFollowingTheTransport)
{
    processor->setPlayHead(nullptr);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<GlimmerhainProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    setNeutral();
    set("ref_listen", 1.0f);
    set("match_level", 0.0f);
    set("ref_follow", 1.0f);
    set("ref_lock", 1.0f);
    select(song(ramp()));

    SilentDevice device;
    juce::AudioProcessorPlayer player;
    player.setProcessor(processor.get());
    player.audioDeviceAboutToStart(&device);

    std::vector<float> in(480, 0.0f), left(480), right(480);
    const float* inputs[2] = { in.data(), in.data() };
    float* outputs[2] = { left.data(), right.data() };
    for (int block = 0; block < 20; ++block)
        player.audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, 480, {});
    player.audioDeviceStopped();
    player.setProcessor(nullptr);

    // Past the cross-fade the song runs on from where it was, sample by sample.
    const float v = left[479];
    EXPECT_GT(v, 0.0f) << "the reference is silent in the stand-alone app";
    EXPECT_FLOAT_EQ(right[479], 0.5f * v);
    EXPECT_NEAR(v / kStep, 20.0 * 480.0 - 1.0, 1.0);
    EXPECT_NEAR(processor->referencePlayer.positionSeconds.load(), 20.0 * 480.0 / kRate, 1e-9);
}
