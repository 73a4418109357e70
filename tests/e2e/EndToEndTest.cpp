// Every MCP tool end to end: a processor with its bridge switched on runs in this process
// with a message loop; the official MCP client SDK starts glimmerhain-bridge and, through it,
// calls all eleven tools while this side plays the user who takes over each proposal.

#include "PumpedChild.h"

#include "bridge/AiBridge.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <cstdlib>

namespace
{
// Two seconds of a 440 Hz sine, as a reference song the client hands to the Match-EQ.
juce::File writeReferenceSong()
{
    const auto file = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Vorbild.wav");
    juce::AudioBuffer<float> audio(2, 96000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(ch, i, 0.25f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        return {};
    return file;
}
} // namespace

TEST(EndToEnd, anAiClientUsesEveryToolThroughTheBridgeProgram)
{
    ASSERT_TRUE(juce::File(GLIM_NODE).existsAsFile()) << "Node.js fehlt: scripts/setup.sh installiert es";
    ASSERT_TRUE(juce::File(GLIM_E2E_DIR).getChildFile("node_modules/@modelcontextprotocol/sdk").isDirectory())
        << "MCP-SDK fehlt: in tests/e2e 'npm ci' ausfuehren (scripts/setup.sh tut es)";

    ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1);
    juce::ScopedJuceInitialiser_GUI gui;

    const auto reference = writeReferenceSong();
    ASSERT_TRUE(reference.existsAsFile());

    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->apvts.state.setProperty("ai_confirm", true, nullptr);
    processor->prepareToPlay(48000.0, 512);

    // The control timer switches the bridge on; its registration file announces it.
    e2e::pumpUntil([&] { return processor->bridge->enabled.load() && ! bridge::registeredInstances().empty(); });
    ASSERT_TRUE(processor->bridge->enabled.load());
    const auto entries = bridge::registeredInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, processor->bridge->instanceId);

    auto* ceiling = processor->apvts.getRawParameterValue("max_ceiling");
    ASSERT_NE(ceiling, nullptr);
    EXPECT_FLOAT_EQ(ceiling->load(), -1.0f);

    e2e::Child client;
    ASSERT_TRUE(client.start({ GLIM_NODE, juce::File(GLIM_E2E_DIR).getChildFile("mcp_client.mjs").getFullPathName().toStdString(),
                               GLIM_BRIDGE_PROGRAM, entries[0].id.toStdString(), reference.getFullPathName().toStdString() }));

    // The user takes over every proposal as the bridge overlay would, and remembers the ceiling
    // the audio thread read once the change was applied.
    float ceilingSeen = ceiling->load();
    e2e::pumpUntil([&]
    {
        auto& bridge = *processor->bridge;
        for (const auto& proposal : bridge.proposals)
            if (proposal.status == AiBridge::waiting)
                bridge.decide(proposal.id, true);
        ceilingSeen = juce::jmin(ceilingSeen, ceiling->load());
        return client.finished();
    });

    ASSERT_EQ(client.exitCode, 0) << "stdout: " << client.stdoutText << "\nstderr: " << client.stderrText;
    std::cout << "MCP client: " << client.stdoutText;
    EXPECT_NE(client.stdoutText.find("\"called\":11"), std::string::npos) << client.stdoutText;

    EXPECT_FLOAT_EQ(ceilingSeen, -2.5f);          // the confirmed change reached the audio thread's value
    EXPECT_FLOAT_EQ(ceiling->load(), -1.0f);      // and the snapshot brought the old one back
    ASSERT_EQ(processor->bridge->proposals.size(), 3u);
    for (const auto& proposal : processor->bridge->proposals)
    {
        EXPECT_EQ(proposal.status, AiBridge::applied);
        EXPECT_EQ(proposal.client, "glimmerhain-e2e");
    }
    EXPECT_EQ(processor->assistantState.load(), (int) AssistantState::listening);
    {
        const juce::ScopedLock scope(processor->matchLock);
        EXPECT_TRUE(processor->matchRefValid);
        EXPECT_EQ(processor->matchRefName, "Vorbild.wav");
    }

    processor.reset();
    EXPECT_TRUE(bridge::registeredInstances().empty()); // switch-off removed the file
    ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
}
