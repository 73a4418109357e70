// The real stand-alone app, with its bridge on, ended by SIGTERM, SIGINT or SIGHUP as a session
// manager or a (closed) terminal would: it quits cleanly, saves its state and takes its
// registration file with it.
// Skipped without a display.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// Starts the stand-alone app once per signal in a temporary home folder, waits for its
// registration file, sends the signal and checks both the exit status and that the file is gone.
// The home folder and the switch for the bridge reach the child through environ, so they are set
// in this process just before the spawn and put back right after it. Both waits poll with a
// deadline, so a hanging app fails the test instead of blocking it.
extern char** environ;

namespace
{
// Gives an empty list while the folder does not exist yet, which lets the caller poll from the
// moment of the spawn.
juce::Array<juce::File> registrations(const juce::File& home)
{
    return home.getChildFile(".config/Varnel Soft/Glimmerhain/Bruecke").findChildFiles(juce::File::findFiles, false, "*.json");
}
} // namespace

TEST(StandaloneSignals, TheAppQuitsOnTerminationSignalsAndRemovesItsRegistration)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE(signal);
        const auto home = juce::File::createTempFile("home");
        ASSERT_TRUE(home.createDirectory());

        const auto previousHome = juce::String(std::getenv("HOME"));
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1);
        pid_t child = -1;
        char* const arguments[] = { const_cast<char*>(GLIM_STANDALONE_APP), nullptr };
        const int spawned = ::posix_spawn(&child, GLIM_STANDALONE_APP, nullptr, nullptr, arguments, environ);
        ::setenv("HOME", previousHome.toRawUTF8(), 1);
        ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
        ASSERT_EQ(spawned, 0);

        const auto until = juce::Time::getMillisecondCounter() + 30000;
        while (registrations(home).isEmpty() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep(50);
        EXPECT_EQ(registrations(home).size(), 1);

        ::kill(child, signal);
        int status = 0;
        pid_t ended = 0;
        const auto guard = juce::Time::getMillisecondCounter() + 20000;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && juce::Time::getMillisecondCounter() < guard)
            juce::Thread::sleep(50);

        if (ended == 0)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the app did not quit";
        }

        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_TRUE(registrations(home).isEmpty());
        // The wrapper writes its settings file, with the plug-in's state, only on a clean quit.
        const auto settings = home.findChildFiles(juce::File::findFiles, true, "*.settings");
        EXPECT_TRUE(! settings.isEmpty() && settings[0].loadFileAsString().contains("filterState"));
        home.deleteRecursively();
    }
}
