#include "ProcessorFixture.h"
#include "processor/ChainState.h"

#include "bridge/AiBridge.h"

#include <chrono>
#include <set>
#include <thread>

using glimtest::ProcessorTest;
using Set = juce::AudioChannelSet;

namespace
{
    // The position in a list is the bus index: input 0 is the main bus, input 1 the side chain. An
    // empty list gives no bus at all, which is not the same as a disabled bus.
    GlimmerhainProcessor::BusesLayout layoutOf(std::vector<Set> inputs, std::vector<Set> outputs)
    {
        GlimmerhainProcessor::BusesLayout layout;
        for (const auto& s : inputs)
            layout.inputBuses.add(s);
        for (const auto& s : outputs)
            layout.outputBuses.add(s);
        return layout;
    }
}

TEST_F(ProcessorTest, HostsGetTheFixedAnswersOfTheProcessor)
{
    EXPECT_EQ(processor->getName(), "Glimmerhain");
    EXPECT_DOUBLE_EQ(processor->getTailLengthSeconds(), 0.05);
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    // With a single program, -1 and 5 are out of range; they must give an empty name just like
    // index 0.
    for (int index : { -1, 0, 5 })
        EXPECT_TRUE(processor->getProgramName(index).isEmpty());

    ASSERT_EQ(processor->getBusCount(true), 2);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(processor->getBus(true, 0)->getCurrentLayout(), Set::stereo());
    // The side chain starts switched off but keeps stereo as its default layout for when it is
    // enabled.
    EXPECT_FALSE(processor->getBus(true, 1)->isEnabled());
    EXPECT_EQ(processor->getBus(true, 1)->getDefaultLayout(), Set::stereo());
}

TEST_F(ProcessorTest, OnlyMatchingMonoOrStereoLayoutsWithAnOptionalSideChainAreAccepted)
{
    struct Case { const char* what; std::vector<Set> in; std::vector<Set> out; bool accepted; };
    // The main input must equal the output, and both must be mono or stereo; equal but disabled
    // buses are refused. The side chain may be missing, off, mono or stereo. Two discrete channels
    // are refused although stereo has two as well, so the channel count alone does not decide.
    const Case cases[] = {
        { "stereo, side chain off",  { Set::stereo(), Set::disabled() }, { Set::stereo() }, true },
        { "mono, side chain off",    { Set::mono(), Set::disabled() },   { Set::mono() },   true },
        { "mono side chain",         { Set::stereo(), Set::mono() },     { Set::stereo() }, true },
        { "stereo side chain",       { Set::stereo(), Set::stereo() },   { Set::stereo() }, true },
        { "no second input bus",     { Set::stereo() },                  { Set::stereo() }, true },
        { "stereo in, mono out",     { Set::stereo(), Set::disabled() }, { Set::mono() },   false },
        { "mono in, stereo out",     { Set::mono(), Set::disabled() },   { Set::stereo() }, false },
        { "output without channels", { Set::disabled() },                { Set::disabled() }, false },
        { "no input bus at all",     {},                                 { Set::stereo() }, false },
        { "discrete side chain",     { Set::stereo(), Set::discreteChannels(2) }, { Set::stereo() }, false },
        { "three-channel side chain", { Set::stereo(), Set::createLCR() }, { Set::stereo() }, false },
        { "surround main",           { Set::create5point1(), Set::disabled() }, { Set::create5point1() }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ(processor->isBusesLayoutSupported(layoutOf(c.in, c.out)), c.accepted) << c.what;
}

TEST_F(ProcessorTest, AFreshProcessorShowsNothingMeasuredAndTheIdentityOrder)
{
    EXPECT_EQ(processor->outputMomentaryLufs.load(), -120.0f);
    EXPECT_EQ(processor->outputShortTermLufs.load(), -120.0f);
    EXPECT_EQ(processor->outputIntegratedLufs.load(), -120.0f);
    EXPECT_EQ(processor->outputLraLu.load(), 0.0f);
    EXPECT_EQ(processor->outputTruePeakDb.load(), -120.0f);
    EXPECT_EQ(processor->inputShortTermLufs.load(), -120.0f);
    EXPECT_EQ(processor->correlation.load(), 1.0f);
    for (const auto& band : processor->outputThirdsDb)
        EXPECT_EQ(band.load(), -140.0f);
    for (const auto& peak : processor->inputPeak)
        EXPECT_EQ(peak.load(), 0.0f);

    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_FALSE(processor->apvts.state.hasProperty("order"));
    EXPECT_EQ(processor->assistantState.load(), (int) AssistantState::ready);
    EXPECT_TRUE(processor->matchDirty.load());
    EXPECT_EQ(processor->chain->ditherState, 4711u);
    EXPECT_EQ(processor->apvts.state.getType().toString(), "GLIMMERHAIN");

    const float rowZero[10] = { 2.0f, 4.0f, 3.0f, 1.0f, 0.0f, 0.0f, -1.0f, -2.5f, -4.0f, -8.0f };
    for (size_t k = 0; k < 10; ++k)
        EXPECT_EQ(processor->params->toneTarget[k].load(), rowZero[k]);

    ASSERT_NE(processor->bridge, nullptr);
    EXPECT_FALSE(processor->bridge->enabled.load());
    EXPECT_EQ(processor->getLatencySamples(), 0);
}

TEST_F(ProcessorTest, TheAudioThreadReachesEveryParameterExactlyOnceThroughItsCachedPointers)
{
    // Keyed by address, so two ids that lead to the same parameter collide.
    std::map<std::atomic<float>*, juce::String> reached;
    auto reach = [&](std::atomic<float>* pointer, const juce::String& id)
    {
        // A failed ASSERT leaves only this lambda: the null pointer is reported and the remaining
        // parameters are still checked.
        ASSERT_NE(pointer, nullptr) << id;
        EXPECT_EQ(pointer, processor->apvts.getRawParameterValue(id)) << id;
        EXPECT_TRUE(reached.emplace(pointer, id).second) << id << " is reached twice";
    };

    // The names must stand in the same order as the pointers in `fields` below, since both are
    // read with the same index.
    const char* eqFields[12] = { "used", "on", "type", "freq", "gain", "q", "slope", "range", "thresh", "attack", "release", "place" };
    for (int band = 0; band < 8; ++band)
    {
        const auto& p = processor->eqBandParams[(size_t) band];
        std::atomic<float>* fields[12] = { p.used, p.on, p.type, p.freq, p.gain, p.q, p.slope, p.range, p.thresh, p.attack, p.release, p.place };
        for (int f = 0; f < 12; ++f)
            reach(fields[f], GlimmerhainProcessor::bandId(band, eqFields[f]));
    }

    for (int k = 0; k < 9; ++k)
        reach(processor->moduleOn[(size_t) k], juce::String(kModuleKeys[k]) + "_on");

    for (int slot = 0; slot < GlimmerhainProcessor::ParamPointers::numSlots; ++slot)
        reach(processor->params->slots[(size_t) slot], GlimmerhainProcessor::ParamPointers::slotIds[slot]);

    // These five are looked up by id here instead of through a cached pointer. They are added so
    // that the count below covers every parameter.
    for (const char* byId : { "analyzer", "eq_scale", "ast_loud", "ast_tone", "ast_intensity" })
        reach(processor->apvts.getRawParameterValue(byId), byId);

    // The bands give 8 * 12 = 96, the module switches 9 and the ids above 5, which leaves 86 for
    // the slots. As the processor also has 196 parameters, none is left out. A new parameter
    // changes both numbers.
    EXPECT_EQ(reached.size(), 196u);
    EXPECT_EQ(processor->getParameters().size(), 196);
}

TEST_F(ProcessorTest, NamedPointerSlotsHoldTheParametersTheirNamesSay)
{
    using P = GlimmerhainProcessor::ParamPointers;
    // The test before this one would still pass if two slot ids were swapped, because it takes
    // pointer and id from the same index. This table ties the constants to the ids. Dynamics bands
    // take five slots each, so dynBand + 5 * 2 + 1 is the second value of the third band,
    // "dyn_k3_ratio". The other band values have one slot per band: impPunch + 3 is
    // "imp_k4_punch".
    const std::pair<int, const char*> expected[] = {
        { P::inGain, "in_gain" }, { P::refLoop, "ref_loop" }, { P::dynBands, "dyn_bands" }, { P::dynMix, "dyn_mix" },
        { P::dynX1 + 2, "dyn_x3" }, { P::impX1, "imp_x1" }, { P::excX1 + 1, "exc_x2" }, { P::imgX1 + 2, "img_x3" },
        { P::dynBand + 0, "dyn_k1_thresh" }, { P::dynBand + 5 * 2 + 1, "dyn_k3_ratio" }, { P::dynBand + 5 * 3 + 4, "dyn_k4_gain" },
        { P::impBands, "imp_bands" }, { P::excBands, "exc_bands" }, { P::excMix, "exc_mix" }, { P::imgBands, "img_bands" },
        { P::impPunch + 3, "imp_k4_punch" }, { P::excDrive, "exc_k1_drive" }, { P::excMode + 2, "exc_k3_mode" },
        { P::imgWidth + 1, "img_k2_width" }, { P::imgStereoize + 3, "img_k4_stereoize" },
        { P::bassLo, "bass_lo" }, { P::bassGain, "bass_gain" }, { P::balAmount, "bal_amount" }, { P::balTarget, "bal_target" },
        { P::balClarity, "bal_clarity" }, { P::maxGain, "max_gain" }, { P::maxMode, "max_mode" }, { P::maxTp, "max_tp" },
        { P::matchAmount, "match_amount" }, { P::matchSmooth, "match_smooth" },
    };
    for (const auto& [slot, id] : expected)
        EXPECT_STREQ(P::slotIds[slot], id) << "slot " << slot;
}

TEST(ProcessorLifecycle, ProcessorsComeAndGoWithoutLeftoversOrHangs)
{
    // There is no fixture here, so the test starts JUCE itself. Declared first, it outlives every
    // processor made below.
    juce::ScopedJuceInitialiser_GUI gui;
    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_unique<GlimmerhainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto audio = glimtest::makeMusic(4096);
        glimtest::processInBlocks(*processor, audio, 512);
        EXPECT_TRUE(glimtest::allFinite(audio));
    }
}

//==============================================================================
// A plug-in host may destroy the processor on its own thread while the message thread runs
// the control tick.
namespace
{
    using Clock = std::chrono::steady_clock;

    // Pumps the message loop on this (the message) thread until `done`.
    void pumpUntil(const std::atomic<bool>& done)
    {
        // The flag is looked at between slices of 10 ms, so the loop ends shortly after it is set.
        while (! done.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    // True once a message posted now has not run within 300 ms: the message thread is stuck.
    bool messageThreadStuck()
    {
        // Shared ownership, because the message may run long after this function has returned; a
        // reference to a local would then dangle.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([ran] { ran->store(true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ! ran->load();
    }
}

TEST(ProcessorLifecycle, DestructionOnAHostThreadWaitsForTheControlTickInProgress)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // A raw pointer, because the host thread below does the deleting.
    auto* processor = new GlimmerhainProcessor();
    // The tone target "Referenz (Match-EQ)": every tick takes the Match-EQ lock.
    processor->setParam("bal_target", 7.0f);

    // The flags force one order: the holder has the lock, the host sees the message thread stuck,
    // the destruction starts, the holder lets go.
    std::atomic<bool> locked { false }, destroying { false }, done { false };
    // Plain values are enough: each is written by one thread and read only after that thread was
    // joined.
    Clock::time_point releasedAt, destroyedAt;

    // Holds the lock, so the next tick stops inside it, and lets go only well after the
    // destruction began.
    std::thread holder([&] {
        {
            const juce::ScopedLock sl(processor->matchLock);
            locked = true;
            while (! destroying)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A destructor that does not wait for the tick has these 200 ms to finish, and its
            // time then lies before releasedAt.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Taken while the lock is still held, so the blocked tick cannot have gone on before
            // this moment.
            releasedAt = Clock::now();
        }
    });

    // The host's thread: destroys the processor while the tick is stuck in it.
    std::thread host([&] {
        while (! locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // No busy loop: each call sleeps for 300 ms before it answers.
        while (! messageThreadStuck())
        {
        }
        // Must come before the delete. The destructor waits for the tick, the tick for the lock
        // and the holder for this flag, so setting it afterwards would hang all three.
        destroying = true;
        delete processor;
        destroyedAt = Clock::now();
        done = true;
    });

    // Pumping has to come before the joins. With an idle message loop no tick would run, and the
    // host thread would take the silence for a stuck tick.
    pumpUntil(done);
    holder.join();
    host.join();

    // The steady clock does not run backwards, so times taken on two threads can be compared.
    EXPECT_GE(destroyedAt, releasedAt) << "the processor was gone while its control tick still ran";
}

// There is nothing to compare at the end: the test passes if it neither crashes nor hangs.
TEST(ProcessorLifecycle, ProcessorsDestroyedOnAnotherThreadWhileTheirTimersFireLeaveNoTickBehind)
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<std::unique_ptr<GlimmerhainProcessor>> processors;
    for (int i = 0; i < 8; ++i)
    {
        processors.push_back(std::make_unique<GlimmerhainProcessor>());
        // Gives the targets 0 to 7, so the last processor uses the one whose tick takes the
        // Match-EQ lock.
        processors.back()->setParam("bal_target", (float) (i % 9));
    }

    std::atomic<bool> done { false };
    std::thread host([&] {
        for (auto& p : processors)
        {
            // The pause spreads the deletions out, so the message loop keeps running while
            // processors disappear one after another.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p.reset();
        }
        done = true;
    });

    pumpUntil(done);
    host.join();

    // Ticks still pending for them find nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
}
