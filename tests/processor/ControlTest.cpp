#include "ProcessorFixture.h"
#include "processor/ChainState.h"

#include "bridge/AiBridge.h"
#include "bridge_common/BridgeCommon.h"

#include <cstdlib>
#include <optional>
#include <thread>

using glimtest::ProcessorTest;

namespace
{
    // Counts what the host would hear of parameter changes.
    struct HostSpy : juce::AudioProcessorListener
    {
        // Begins and ends are counted apart, so a gesture that is opened but not closed shows.
        int changes = 0, begins = 0, ends = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ends; }
    };

    // Sets or removes the environment variable for the life of the object.
    struct ScopedEnvironment
    {
        // An empty string still sets the variable, which keeps "set but empty" apart from nullopt,
        // where it is absent.
        explicit ScopedEnvironment(std::optional<const char*> value)
        {
            if (value)
                ::setenv("GLIMMERHAIN_KI_BRUECKE", *value, 1);
            else
                ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
        }
        // Leaves the variable unset instead of restoring an earlier value.
        ~ScopedEnvironment() { ::unsetenv("GLIMMERHAIN_KI_BRUECKE"); }
    };
}

TEST_F(ProcessorTest, AValidOrderIsStoredInTheSlotsAndInTheState)
{
    const std::array<int, 9> orders[] = {
        { 0, 1, 2, 3, 4, 5, 6, 7, 8 },
        { 8, 7, 6, 5, 4, 3, 2, 1, 0 },
        { 3, 0, 8, 1, 6, 2, 7, 4, 5 },
    };
    for (const auto& o : orders)
    {
        processor->setOrder(o);
        EXPECT_EQ(currentOrder(), o);

        // The state holds the order as text with single spaces and none at the end; the third
        // order must read "3 0 8 1 6 2 7 4 5".
        juce::String expected;
        for (size_t s = 0; s < 9; ++s)
            expected << o[s] << (s < 8 ? " " : "");
        EXPECT_EQ(processor->apvts.state.getProperty("order").toString(), expected);
    }
    // Going back to the identity order must write it out as text, not remove the property.
    processor->setOrder(orders[0]);
    EXPECT_EQ(processor->apvts.state.getProperty("order").toString(), "0 1 2 3 4 5 6 7 8");
}

TEST_F(ProcessorTest, AnOrderThatIsNoPermutationIsRefused)
{
    // One row per kind of bad order: 7 twice with 8 missing, an index below 0, an index above 8,
    // and one index nine times.
    const std::array<int, 9> bad[] = {
        { 0, 1, 2, 3, 4, 5, 6, 7, 7 },
        { -1, 1, 2, 3, 4, 5, 6, 7, 8 },
        { 0, 1, 2, 3, 4, 5, 6, 7, 9 },
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 },
    };
    for (const auto& o : bad)
        processor->setOrder(o);

    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    // Nothing valid has been set yet, so a refused order must not create the property either.
    EXPECT_FALSE(processor->apvts.state.hasProperty("order"));

    // After a valid order a refusal must keep that order, not fall back to the identity.
    processor->setOrder({ 1, 0, 2, 3, 4, 5, 6, 7, 8 });
    processor->setOrder(bad[0]);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 1, 0, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ(processor->apvts.state.getProperty("order").toString(), "1 0 2 3 4 5 6 7 8");
}

TEST_F(ProcessorTest, SetParamClampsAndSnapsLikeTheHostWould)
{
    struct Case { const char* id; float in; float out; };
    // Values are cut to the range and rounded to the nearest step: 0.4 gives 0, 0.6 gives 1, 30
    // ends at 24 and 1.04 becomes 1.0. The two bal_target rows show that 8 itself still belongs to
    // the range.
    const Case cases[] = {
        { "compare", 0.4f, 0.0f },
        { "compare", 0.6f, 1.0f },
        { "dither", 7.0f, 3.0f },
        { "bal_target", 9.0f, 8.0f },
        { "bal_target", 8.0f, 8.0f },
        { "in_gain", 30.0f, 24.0f },
        { "in_gain", -30.0f, -24.0f },
        { "in_gain", 1.04f, 1.0f },
        { "ast_intensity", 42.0f, 42.0f },   // not automatable, still settable
    };
    for (const auto& c : cases)
    {
        set(c.id, c.in);
        // The tolerance absorbs float rounding but is far smaller than the 0.04 that snapping
        // takes off 1.04, so a missing snap still fails.
        EXPECT_NEAR(value(c.id), c.out, 1e-4f) << c.id << " <- " << c.in;
    }
}

TEST_F(ProcessorTest, SetParamIsOneHostGestureAndIgnoresUnknownIds)
{
    HostSpy spy;
    processor->addListener(&spy);

    set("no_such_param", 1.0f);
    // The counts cannot go below zero, so a zero sum means that each of them is zero.
    EXPECT_EQ(spy.begins + spy.ends + spy.changes, 0);

    set("max_ceiling", -3.0f);
    EXPECT_EQ(spy.begins, 1);
    EXPECT_EQ(spy.ends, 1);
    EXPECT_EQ(spy.changes, 1);
    EXPECT_NEAR(value("max_ceiling"), -3.0f, 1e-5f);

    // The spy lives on the stack and ends with this test body, so it must be taken off the
    // processor first.
    processor->removeListener(&spy);
}

TEST_F(ProcessorTest, TheEnvironmentCanOnlyForceTheBridgeOn)
{
    struct Case { std::optional<const char*> env; std::optional<bool> property; bool wanted; };
    // Only the exact text "1" forces the bridge on. With "0", "yes", " 1" or an empty value the
    // property decides, so "0" does not switch off a bridge whose property is true; an absent
    // property counts as false.
    const Case cases[] = {
        { std::nullopt, std::nullopt, false }, { std::nullopt, false, false }, { std::nullopt, true, true },
        { "1", std::nullopt, true },           { "1", false, true },           { "1", true, true },
        { "0", std::nullopt, false },          { "0", true, true },
        { "yes", false, false },               { "", false, false },           { "", true, true },
        { " 1", false, false },
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironment env(c.env);
        // The state outlives each row. Without the removal, the row with "0" and no property would
        // still see the true of the row before it.
        processor->apvts.state.removeProperty("ai_bridge", nullptr);
        if (c.property)
            processor->apvts.state.setProperty("ai_bridge", *c.property, nullptr);

        EXPECT_EQ(processor->isBridgeWanted(), c.wanted)
            << "env " << (c.env ? *c.env : "(unset)") << ", property " << (c.property ? (*c.property ? "1" : "0") : "(absent)");
    }
}

TEST_F(ProcessorTest, ProposalsNeedConfirmationUnlessTheUserSwitchedItOff)
{
    EXPECT_TRUE(processor->isBridgeConfirm());
    processor->apvts.state.setProperty("ai_confirm", false, nullptr);
    EXPECT_FALSE(processor->isBridgeConfirm());
    // A state tree read back from XML carries its properties as text, so the string "1" has to
    // count as true as well.
    processor->apvts.state.setProperty("ai_confirm", "1", nullptr);
    EXPECT_TRUE(processor->isBridgeConfirm());
}

TEST_F(ProcessorTest, TheControlTickKeepsTheBridgeAsTheUserWantsIt)
{
    ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
    processor->timerCallback();
    EXPECT_FALSE(processor->bridge->enabled.load());
    EXPECT_FALSE(processor->analysisWanted.load());
    EXPECT_TRUE(processor->bridge->confirmProposals);

    processor->apvts.state.setProperty("ai_confirm", false, nullptr);
    // The visible curve overlay is enough to ask for the analysis, even though the bridge stays
    // off.
    processor->curveOverlayVisible = true;
    processor->timerCallback();
    EXPECT_FALSE(processor->bridge->confirmProposals);
    EXPECT_TRUE(processor->analysisWanted.load());

    processor->curveOverlayVisible = false;
    processor->timerCallback();
    EXPECT_FALSE(processor->analysisWanted.load());
}

TEST_F(ProcessorTest, TheHostsTrackNameReachesTheBridge)
{
    juce::AudioProcessor::TrackProperties properties;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "be" of "ber" would become part of \xbc.
    properties.name = juce::String::fromUTF8("Bass \xc3\xbc" "ber alles");
    processor->updateTrackProperties(properties);
    {
        // The inner block gives the lock back before the next update is made.
        const juce::ScopedLock sl(processor->bridge->lock);
        EXPECT_EQ(processor->bridge->trackName, properties.name);
    }

    // Properties without a name must clear the stored one.
    processor->updateTrackProperties({});
    const juce::ScopedLock sl(processor->bridge->lock);
    EXPECT_TRUE(processor->bridge->trackName.isEmpty());
}

TEST_F(ProcessorTest, ANewTrackNameRewritesTheRegistrationOfARunningBridge)
{
    ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
    processor->bridge->setEnabled(true);
    ASSERT_TRUE(processor->bridge->enabled.load());
    // The registration file is named after the instance, so the test can find the one that belongs
    // to this bridge.
    const auto file = bridge::registrationFolder().getChildFile(processor->bridge->instanceId + ".json");
    ASSERT_TRUE(file.existsAsFile());

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Gesang";
    processor->updateTrackProperties(properties);
    EXPECT_TRUE(file.loadFileAsString().contains("Gesang"));

    // The same name again leaves the file alone.
    ASSERT_TRUE(file.deleteFile());
    // With the file deleted, any rewrite would bring it back, so its absence proves that nothing
    // was written.
    processor->updateTrackProperties(properties);
    EXPECT_FALSE(file.exists());

    // From a host thread the rewrite happens on the message thread.
    properties.name = "Bass";
    std::thread host([&] { processor->updateTrackProperties(properties); });
    host.join();
    // The message loop has not run since the update, so a file found here would have been written
    // by the host thread itself.
    EXPECT_FALSE(file.exists());
    // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the file is there.
    for (int i = 0; i < 100 && ! file.exists(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_TRUE(file.loadFileAsString().contains("Bass"));

    // While the bridge is off a new name is only kept for the next switch-on.
    processor->bridge->setEnabled(false);
    properties.name = "Chor";
    processor->updateTrackProperties(properties);
    EXPECT_FALSE(file.exists());
    const juce::ScopedLock sl(processor->bridge->lock);
    EXPECT_EQ(processor->bridge->trackName, "Chor");
}

TEST_F(ProcessorTest, StartingTheAssistantBeginsAFreshListening)
{
    processor->assistantState = AssistantState::done;
    processor->assistantReport.add("alt");
    processor->chain->listenSamples = 12345;
    processor->chain->listenPeak = 0.7;
    processor->assistantProgress = 1.0f;
    processor->assistantEvaluateNow = true;

    processor->startAssistant();

    EXPECT_EQ(processor->assistantState.load(), (int) AssistantState::listening);
    EXPECT_TRUE(processor->assistantReport.isEmpty());
    EXPECT_EQ(processor->chain->listenSamples, 0);
    EXPECT_EQ(processor->chain->listenPeak, 0.0);
    EXPECT_EQ(processor->assistantProgress.load(), 0.0f);
    EXPECT_FALSE(processor->assistantEvaluateNow.load());
    EXPECT_EQ(processor->chain->assistantSpectrum.sampleCount, 0);
    EXPECT_EQ(processor->chain->assistantMeter.integrated, -120.0f);
}

TEST_F(ProcessorTest, StartingTheAssistantAgainWhileItListensOrEvaluatesKeepsWhatItHeard)
{
    for (int state : { (int) AssistantState::listening, (int) AssistantState::evaluating })
    {
        processor->assistantState = state;
        processor->assistantReport = juce::StringArray { "bleibt" };
        processor->chain->listenSamples = 777;

        processor->startAssistant();

        EXPECT_EQ(processor->assistantState.load(), state);
        EXPECT_EQ(processor->assistantReport.size(), 1);
        EXPECT_EQ(processor->chain->listenSamples, 777);
    }
}

TEST_F(ProcessorTest, OnlyTheMatchEqSettingsAskForANewMatchDesign)
{
    // A fresh processor starts with this flag set, so it has to be cleared before a change can be
    // seen.
    processor->matchDirty = false;
    set("bal_amount", 10.0f);
    set("match_level", 0.0f);
    EXPECT_FALSE(processor->matchDirty.load());

    set("match_smooth", 20.0f);
    EXPECT_TRUE(processor->matchDirty.load());

    // Cleared again, otherwise the flag left by match_smooth would hide a match_amount that has no
    // effect.
    processor->matchDirty = false;
    set("match_amount", 30.0f);
    EXPECT_TRUE(processor->matchDirty.load());
}
