#pragma once

// A child program (Node.js with the MCP client SDK) that runs while this process keeps its
// message loop going, so that the plug-in's bridge can answer the child's requests meanwhile.
// Shared by the end-to-end test and the round-trip benchmark.

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e
{
// The guard is against a hang only; a healthy run takes a few seconds.
inline void pumpUntil(const std::function<bool()>& done, double guardMs = 120000.0)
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
} // namespace e2e
