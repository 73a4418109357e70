// Every thread that touches a running instance at once, for some seconds: the audio thread at
// changing block sizes, the message thread (control timer, the open editor's refresh and
// paints, parameter and order changes, state save and restore, the bridge switched off and
// on), a host thread announcing track properties and saving the state, and two bridge clients. Meant for the
// thread and address sanitizer builds, where any race or stale access among them fails it.
#include "EditorFixture.h"
#include "../bridge/BridgeTestSupport.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using glimtest::EditorTest;

namespace
{
    constexpr int kSeconds = 4;
    constexpr int kMaxBlock = 2048;

    // The port and token a client may use now; the message thread changes them.
    struct Door
    {
        std::mutex lock;
        int port = 0;
        juce::String token;

        void set(int p, const juce::String& t) { std::lock_guard<std::mutex> g(lock); port = p; token = t; }
        std::pair<int, juce::String> get() { std::lock_guard<std::mutex> g(lock); return { port, token }; }
    };
}

TEST_F(EditorTest, AudioMessageHostAndBridgeThreadsAtOnceKeepTheInstanceSound)
{
    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    processor->apvts.state.setProperty("ai_confirm", true, nullptr);
    processor->bridge->setEnabled(true);
    processor->prepareToPlay(48000.0, kMaxBlock);
    openEditor();

    Door door;
    door.set(processor->bridge->port.load(), processor->bridge->token);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, answers { 0 }, trackNames { 0 }, hostSaves { 0 };
    std::atomic<int> clientsDone { 0 };
    std::atomic<bool> finite { true };

    std::thread audio([&]
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumInputChannels(), kMaxBlock);
        juce::MidiBuffer midi;
        std::minstd_rand random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        const int sizes[] = { 1, 17, 64, 256, 511, 1024, kMaxBlock, 3 };

        for (size_t i = 0; ! stop.load(); ++i)
        {
            const int n = sizes[i % std::size(sizes)];
            buffer.setSize(buffer.getNumChannels(), n, false, false, true);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < n; ++s)
                    buffer.setSample(c, s, noise(random));

            processor->processBlock(buffer, midi);

            for (int c = 0; c < juce::jmin(2, buffer.getNumChannels()); ++c)
                for (int s = 0; s < n; ++s)
                    if (! std::isfinite(buffer.getSample(c, s)))
                        finite = false;
            ++blocks;
        }
    });

    std::thread host([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = juce::String::fromUTF8("Spur ") + juce::String(i % 5);
            properties.colour = juce::Colour((juce::uint32) (0xff000000u | (juce::uint32) (i * 977)));
            processor->updateTrackProperties(properties);
            ++trackNames;

            // LV2 hosts save from a thread of their own, while the message thread writes the tree.
            juce::MemoryBlock saved;
            processor->getStateInformation(saved);
            if (saved.getSize() > 0)
                ++hostSaves;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<std::thread> clients;
    for (const char* method : { "vorschlag", "messung_zuruecksetzen" })
        clients.emplace_back([&, method]
        {
            while (! stop.load())
            {
                const auto [port, token] = door.get();
                bridgetest::RawClient client(port);
                if (client.isConnected() && client.send(bridgetest::requestLine(token, method)))
                    if (bridgetest::parseAnswer(client.readAll(3000)).isObject())
                        ++answers;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ++clientsDone;
        });

    // The message thread: what a user, the host and the bridge's jobs do there, in turn.
    auto& parameters = processor->getParameters();
    std::minstd_rand random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::array<int, kNumModules> order {};
    std::iota(order.begin(), order.end(), 0);

    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) kSeconds * 1000;
    for (int step = 0; juce::Time::getMillisecondCounter() < until; ++step)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);

        for (int k = 0; k < 3; ++k)
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[(int) (random() % (unsigned) parameters.size())]))
                processor->setParam(p->paramID, p->convertFrom0to1(unit(random)));

        switch (step % 8)
        {
            case 0: std::shuffle(order.begin(), order.end(), random); processor->setOrder(order); break;
            case 1:
            {
                juce::MemoryBlock block;
                processor->getStateInformation(block);
                processor->setStateInformation(block.getData(), (int) block.getSize());
                break;
            }
            case 2: (void) snapshot(); break;
            case 5:
                if (step % 40 == 5)
                {
                    // As the bridge overlay's switch does it: under the tree's lock.
                    const auto setSwitch = [&](bool on)
                    {
                        const juce::ScopedLock sl(processor->stateTreeLock);
                        processor->apvts.state.setProperty("ai_bridge", on, nullptr);
                    };
                    setSwitch(false);
                    processor->bridge->setEnabled(false);
                    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
                    setSwitch(true);
                    processor->bridge->setEnabled(true);
                    door.set(processor->bridge->port.load(), processor->bridge->token);
                }
                break;
            default: break;
        }
    }

    stop = true;
    // A client may still wait for a job only this thread runs.
    EXPECT_TRUE(bridgetest::pumpUntil([&] { return clientsDone.load() == (int) clients.size(); }));
    for (auto& c : clients)
        c.join();
    audio.join();
    host.join();

    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(trackNames.load(), 5);
    EXPECT_GT(hostSaves.load(), 5);
    EXPECT_GT(answers.load(), 0) << "no bridge client got an answer while the threads ran";
    closeEditor();
}
