// The audio thread never allocates: every allocation made on the test thread while
// processBlock runs is counted, through the counting replacements of the global allocator.
#include "AllocationCounter.h"
#include "ProcessorFixture.h"

#include <functional>
#include <vector>

namespace
{
    struct PlayingHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying(true);
            info.setTimeInSeconds(3.25);
            return info;
        }
    };

    // Block sizes from 1 to 2048: all the small ones, the chunk boundaries, and a spread of
    // sizes that are no powers of two.
    std::vector<int> blockSizes()
    {
        std::vector<int> sizes;
        for (int n = 1; n <= 64; ++n)
            sizes.push_back(n);
        for (int n = 65; n <= 2048; n += 37)
            sizes.push_back(n);
        for (int n : { 127, 128, 129, 255, 256, 257, 441, 511, 512, 513, 1023, 1024, 1025, 1300, 2047, 2048 })
            sizes.push_back(n);
        return sizes;
    }

    // One way to drive the processor; new modules and states join the table as they land.
    struct Scenario
    {
        const char* what;
        bool sideChain;
        std::function<void(GlimmerhainProcessor&)> apply;
    };

    void switchEverythingOn(GlimmerhainProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            if (dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr)
                parameter->setValueNotifyingHost(1.0f);
        p.setParam("analyzer", 3.0f);
        p.setParam("max_gain", 12.0f);
        p.setParam("max_trans", 50.0f);

        // Exciter and Imager at their most expensive: four bands, every shaper driven, stereoize on.
        for (const char* key : { "exc", "img" })
            p.setParam(juce::String(key) + "_bands", 4.0f);
        for (int k = 1; k <= 4; ++k)
        {
            p.setParam("exc_k" + juce::String(k) + "_drive", 100.0f);
            p.setParam("exc_k" + juce::String(k) + "_mode", (float) (k - 1));
            p.setParam("img_k" + juce::String(k) + "_width", 60.0f);
            p.setParam("img_k" + juce::String(k) + "_stereoize", 100.0f);
        }

        // Equalizer at its most expensive: all eight bands in use, a 48 dB/Okt cut at each end,
        // the six between them bells and shelves acting dynamically, over all five placements.
        for (int b = 0; b < 8; ++b)
        {
            const auto setBand = [&](const char* field, float v) { p.setParam(GlimmerhainProcessor::bandId(b, field), v); };
            setBand("type", b == 0 ? 3.0f : b == 7 ? 4.0f : (float) (b % 3));
            setBand("slope", 5.0f);
            setBand("range", b % 2 == 0 ? -12.0f : 9.0f);
            setBand("thresh", -50.0f);
            setBand("place", (float) (b % 5));
        }

        // Dynamik and Impact at their most expensive: four bands, each compressing and punching;
        // Bassfokus with full contrast.
        p.setParam("dyn_bands", 4.0f);
        p.setParam("imp_bands", 4.0f);
        p.setParam("bass_contrast", 100.0f);
        for (int k = 1; k <= 4; ++k)
        {
            p.setParam("dyn_k" + juce::String(k) + "_thresh", -40.0f);
            p.setParam("dyn_k" + juce::String(k) + "_ratio", 8.0f);
            p.setParam("imp_k" + juce::String(k) + "_punch", 100.0f);
        }
    }

    // A song that keeps the reference player's pool busy for a while: 20 s at 44.1 kHz,
    // resampled to the processor's rate.
    const juce::File& songToLoad()
    {
        static const juce::File file = []
        {
            const auto f = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getNonexistentChildFile("glim-alloc-song", ".wav", false);
            juce::WavAudioFormat wav;
            const auto music = glimtest::makeMusic(20 * 44100);
            if (auto stream = f.createOutputStream())
                if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0) })
                {
                    stream.release();
                    writer->writeFromAudioSampleBuffer(music, 0, music.getNumSamples());
                }
            return f;
        }();
        return file;
    }

    // A decoded song of 2 s at the rate the processor will run at, selected.
    void selectSong(ReferencePlayer& player, double rate)
    {
        auto track = std::make_shared<ReferencePlayer::Track>();
        track->audio = glimtest::makeMusic((int) (2 * rate));
        track->sampleRate = rate;
        track->lufs = -18.0f;
        track->path = "/songs/playing.wav";
        {
            const juce::SpinLock::ScopedLockType sl(player.lock);
            player.tracks.push_back(std::move(track));
            player.selected = 0;
        }
        player.sampleRate = rate;
        player.publish();
    }

    const Scenario kScenarios[] = {
        { "every switch on, shaped dither, reference from file", false, [](GlimmerhainProcessor& p)
          {
              switchEverythingOn(p);
              p.setParam("dither", 3.0f);
              p.setParam("max_mode", 3.0f);
              p.analysisWanted = true;
              // Match-EQ: a correction in all 31 bells while it learns the source.
              for (size_t i = 0; i < p.matchCurveDb.size(); ++i)
                  p.matchCurveDb[i] = i % 2 == 0 ? 4.0f : -3.0f;
              p.matchLearning = true;
          } },
        { "every switch on, 16 bit dither, side chain reference, assistant listening", true, [](GlimmerhainProcessor& p)
          {
              switchEverythingOn(p);
              p.setParam("dither", 2.0f);
              p.setParam("ref_source", 1.0f);
              p.startAssistant();
          } },
        { "every switch on, 24 bit dither, assistant fine-tuning, no level match", false, [](GlimmerhainProcessor& p)
          {
              switchEverythingOn(p);
              p.setParam("dither", 1.0f);
              p.setParam("match_level", 0.0f);
              p.setParam("max_mode", 0.0f);
              p.assistantState = AssistantState::fineTuning;
          } },
        { "every switch on, a song playing looped and locked to the host while another loads", false, [](GlimmerhainProcessor& p)
          {
              switchEverythingOn(p);
              p.referencePlayer.loopStart = 0.5;
              p.referencePlayer.loopEnd = 1.5;
              p.referencePlayer.seekRequest = 1.0;
              p.referencePlayer.load(songToLoad());
          } },
        { "every switch on, the level-matched Original raised into its guard", false, [](GlimmerhainProcessor& p)
          {
              switchEverythingOn(p);
              p.setParam("compare", 1.0f);
              p.setParam("match_level", 1.0f);
              p.setParam("max_tp", 1.0f);
          } },
    };

    long allocationsDuring(GlimmerhainProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize, int module)
    {
        juce::MidiBuffer midi;
        long total = 0;
        for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, blockSize);
            processor.selectedModule = module;
            processor.meterResetRequest = (start / blockSize) % 7 == 3;

            total += glimtest::allocationsDuring([&] { processor.processBlock(view, midi); });
        }
        return total;
    }
}

TEST(AudioThread, ProcessingNeverAllocatesWhateverTheBlockSizeRateOrSettings)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto sizes = blockSizes();
    PlayingHead head;

    for (const auto& scenario : kScenarios)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto processor = std::make_unique<GlimmerhainProcessor>();
            if (scenario.sideChain)
            {
                auto layout = processor->getBusesLayout();
                layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
                ASSERT_TRUE(processor->setBusesLayout(layout));
            }
            selectSong(processor->referencePlayer, rate);
            scenario.apply(*processor);
            processor->setPlayHead(&head);
            processor->prepareToPlay(rate, 512);

            auto audio = glimtest::makeMusic(6144, scenario.sideChain ? 4 : 2);
            int module = 0;
            for (int size : sizes)
            {
                auto block = audio;
                EXPECT_EQ(allocationsDuring(*processor, block, size, module), 0)
                    << scenario.what << ", " << rate << " Hz, blocks of " << size;
                ASSERT_TRUE(glimtest::allFinite(block));
                module = (module + 1) % 9;
            }
            processor->setPlayHead(nullptr);
        }
    songToLoad().deleteFile();
}

TEST(AudioThread, UnpreparedProcessorsNeitherAllocateNorCrash)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // Before any preparation, after a preparation at 0 Hz, and with blocks four times longer
    // than announced.
    const std::pair<const char*, std::function<void(GlimmerhainProcessor&)>> cases[] = {
        { "never prepared", [](GlimmerhainProcessor&) {} },
        { "prepared at 0 Hz", [](GlimmerhainProcessor& p) { p.prepareToPlay(0.0, 512); } },
        { "prepared, then at 0 Hz", [](GlimmerhainProcessor& p) { p.prepareToPlay(48000.0, 512); p.prepareToPlay(0.0, 512); } },
        { "blocks longer than announced", [](GlimmerhainProcessor& p) { p.prepareToPlay(48000.0, 512); } },
    };

    for (const auto& [what, prepare] : cases)
    {
        auto processor = std::make_unique<GlimmerhainProcessor>();
        switchEverythingOn(*processor);
        prepare(*processor);
        auto audio = glimtest::makeMusic(8192);
        EXPECT_EQ(allocationsDuring(*processor, audio, 2048, 8), 0) << what;
        EXPECT_TRUE(glimtest::allFinite(audio)) << what;
    }
}

TEST(AudioThread, TheCounterSeesAnAllocation)
{
    // Kept in a volatile, so that the compiler can neither leave the allocations out nor pair
    // them with the delete.
    std::vector<int>* volatile made = nullptr;
    const long allocations = glimtest::allocationsDuring([&] { made = new std::vector<int>(100); });
    delete made;
    EXPECT_GE(allocations, 2);
}
