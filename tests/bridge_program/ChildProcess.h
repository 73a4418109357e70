/*
 * Spawns a program, writes its standard input from a separate thread while the calling thread
 * collects output and error, and returns everything in an Outcome. Writing and collecting must
 * overlap, because a pipe holds a limited amount and a full one blocks its writer. After both
 * output pipes have reached end of file, run() joins the writer and reaps the child.
 */
#pragma once

// Runs a program as a child with all three standard streams piped, for tests that hold the
// bridge program to its exact output, stream and exit code.

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testchild
{

struct Outcome
{
    // An exit code of -1 means that the program was never started.
    std::string out, err;
    int exitCode = -1;
};

inline Outcome run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& input, const std::vector<std::string>& extraEnvironment = {})
{
    Outcome outcome;
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child just the three duplicated ends. If it inherited the write end
    // of its own input, it would never see end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return outcome;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> args { program };
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into args, which must not change from here until the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    if (spawned != 0)
    {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return outcome;
    }

    std::thread feeder([fd = in[1], input] {
        ::signal(SIGPIPE, SIG_IGN);
        // With SIGPIPE ignored, a child that exits without reading its input makes write fail,
        // which ends the loop and not the test process.
        size_t sent = 0;
        while (sent < input.size())
        {
            const auto n = ::write(fd, input.data() + sent, input.size() - sent);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
        ::close(fd);
    });

    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    std::string* sinks[2] = { &outcome.out, &outcome.err };
    int open = 2;
    char buffer[65536];

    while (open > 0)
    {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;

        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0)
            {
                sinks[i]->append(buffer, (size_t) n);
            }
            else
            {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other stream can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }

    feeder.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported as in a shell: signal 9 gives 137.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

} // namespace testchild
