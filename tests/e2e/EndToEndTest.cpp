// One AI request end to end: a processor with its bridge switched on runs in this process
// with a message loop; the official MCP client SDK starts glimmerhain-bridge and, through it,
// changes a parameter that the audio thread reads.

#include "bridge/AiBridge.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Guards against a hang only; a healthy run takes a few seconds.
constexpr double guardMs = 120000.0;

void pumpUntil(const std::function<bool()>& done)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! done() && juce::Time::getMillisecondCounterHiRes() - start < guardMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

struct Child
{
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string stdoutText, stderrText;
    int exitCode = -1;

    bool start(std::vector<std::string> args)
    {
        int outPipe[2], errPipe[2], nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullIn < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, nullIn, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(nullIn);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        ::fcntl(err, F_SETFL, O_NONBLOCK);
        return spawned == 0;
    }

    void drain()
    {
        char buffer[4096];
        for (auto [fd, sink] : { std::pair<int*, std::string*> { &out, &stdoutText }, { &err, &stderrText } })
        {
            while (*fd >= 0)
            {
                const auto n = ::read(*fd, buffer, sizeof(buffer));
                if (n > 0)
                {
                    sink->append(buffer, (size_t) n);
                    continue;
                }
                if (n == 0)
                {
                    ::close(*fd);
                    *fd = -1;
                }
                break;
            }
        }
    }

    // Polled while the message loop runs, so that the plug-in can answer meanwhile.
    bool finished()
    {
        drain();
        if (exitCode >= 0)
            return true;

        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            drain();
            return true;
        }
        return false;
    }

    ~Child()
    {
        if (pid > 0 && exitCode < 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }
};
} // namespace

TEST(EndToEnd, aiClientChangesTheCeilingThroughTheBridgeProgram)
{
    ASSERT_TRUE(juce::File(GLIM_NODE).existsAsFile()) << "Node.js fehlt: scripts/setup.sh installiert es";
    ASSERT_TRUE(juce::File(GLIM_E2E_DIR).getChildFile("node_modules/@modelcontextprotocol/sdk").isDirectory())
        << "MCP-SDK fehlt: in tests/e2e 'npm ci' ausfuehren (scripts/setup.sh tut es)";

    ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1);
    juce::ScopedJuceInitialiser_GUI gui;

    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->apvts.state.setProperty("ai_confirm", false, nullptr);
    processor->prepareToPlay(48000.0, 512);

    // The control timer switches the bridge on; its registration file announces it.
    pumpUntil([&] { return processor->bridge->enabled.load() && ! bridge::registeredInstances().empty(); });
    ASSERT_TRUE(processor->bridge->enabled.load());
    const auto entries = bridge::registeredInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, processor->bridge->instanceId);

    auto* ceiling = processor->apvts.getRawParameterValue("max_ceiling");
    ASSERT_NE(ceiling, nullptr);
    EXPECT_FLOAT_EQ(ceiling->load(), -1.0f);

    Child client;
    ASSERT_TRUE(client.start({ GLIM_NODE, juce::File(GLIM_E2E_DIR).getChildFile("mcp_client.mjs").getFullPathName().toStdString(),
                               GLIM_BRIDGE_PROGRAM, entries[0].id.toStdString(), "max_ceiling", "-2.5" }));
    pumpUntil([&] { return client.finished(); });

    ASSERT_EQ(client.exitCode, 0) << "stdout: " << client.stdoutText << "\nstderr: " << client.stderrText;
    std::cout << "MCP client: " << client.stdoutText;
    EXPECT_NE(client.stdoutText.find("\"tools\":11"), std::string::npos) << client.stdoutText;

    // Confirmation off: the proposal was applied at once, and the audio thread's value moved.
    EXPECT_FLOAT_EQ(ceiling->load(), -2.5f);
    ASSERT_FALSE(processor->bridge->proposals.empty());
    EXPECT_EQ(processor->bridge->proposals.back().status, 1);
    EXPECT_EQ(processor->bridge->proposals.back().client, "glimmerhain-e2e");

    processor.reset();
    EXPECT_TRUE(bridge::registeredInstances().empty()); // switch-off removed the file
    ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
}
