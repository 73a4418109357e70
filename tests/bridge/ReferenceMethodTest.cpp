// "referenz_laden": which paths an AI client may hand to the Match-EQ's reference analysis.

#include "BridgeTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace bridgetest;

namespace
{
// Sends "referenz_laden" requests with different "pfad" values and checks either the error text or
// the accepted answer. SetUp builds a small tree of files and folders plus a FIFO in the home
// folder, and the table in the first test names entries of that tree. An accepted request answers
// with a status while matchRefLoading shows that the analysis is still going on. The same flag
// makes a further request fail as busy, so the first test waits for it to clear between accepted
// paths, and the second sets it by hand.
class ReferenceLoading : public MethodTest
{
protected:
    void SetUp() override
    {
        MethodTest::SetUp();
        home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        home.getChildFile("Songs").createDirectory();
        // These three files hold the same text and differ in their extension alone, so their
        // different outcomes in the table come from the name. That the text is no audio does not
        // keep the request from being accepted.
        home.getChildFile("Songs/Vorbild.WAV").replaceWithText("kein Audio");
        home.getChildFile("Songs/Vorbild.m4a").replaceWithText("kein Audio");
        home.getChildFile("Songs/Vorbild").replaceWithText("kein Audio");
        ::mkfifo(home.getChildFile("Songs/Rohr.wav").getFullPathName().toRawUTF8(), 0600);

        // Relative names that do exist below the working folder must still be refused.
        home.setAsCurrentWorkingDirectory();
        home.getChildFile("x.wav").replaceWithText("kein Audio");
        home.getChildFile("~nosuchuser").createDirectory();
        home.getChildFile("~nosuchuser/x.wav").replaceWithText("kein Audio");
    }

    // Waits for the analysis that a successful request started, so the next one is not busy.
    void waitForAnalysis()
    {
        // 2000 rounds of 5 ms give the analysis about 10 s. The assertion after the loop leaves
        // just this helper, so after a timeout the calling test still goes on.
        for (int i = 0; i < 2000 && processor->matchRefLoading.load(); ++i)
            juce::Thread::sleep(5);
        ASSERT_FALSE(processor->matchRefLoading.load());
    }

    juce::File home;
};

const char* const notFound = "Datei nicht gefunden (absoluten Pfad angeben)";
const char* const wrongType = "Nur WAV, AIFF, FLAC, MP3 oder OGG";
} // namespace

TEST_F(ReferenceLoading, OnlyAbsolutePathsToSongFilesAreAnalysed)
{
    struct Case { const char* what; juce::var parameter; const char* error; };
    const auto path = [this](const char* name) { return home.getChildFile(name).getFullPathName(); };

    // A path that leads to no regular file gets notFound, even if its name ends in .wav. An
    // existing file with another extension gets wrongType, and nullptr marks a path that is
    // accepted. "~/" stands for the home folder, while "~nosuchuser/" is refused although SetUp
    // made a folder of just that name.
    const Case cases[] = {
        { "no path", object({}), notFound },
        { "empty", object({ { "pfad", "" } }), notFound },
        { "relative", object({ { "pfad", "x.wav" } }), notFound },
        { "a folder", object({ { "pfad", path("Songs") } }), notFound },
        { "missing", object({ { "pfad", path("Songs/Fehlt.wav") } }), notFound },
        { "a FIFO named .wav", object({ { "pfad", path("Songs/Rohr.wav") } }), notFound },
        { "an unknown user's home", object({ { "pfad", "~nosuchuser/x.wav" } }), notFound },
        { "M4A", object({ { "pfad", path("Songs/Vorbild.m4a") } }), wrongType },
        { "no extension", object({ { "pfad", path("Songs/Vorbild") } }), wrongType },
        { "upper-case extension", object({ { "pfad", path("Songs/Vorbild.WAV") } }), nullptr },
        { "below the home folder", object({ { "pfad", "~/Songs/Vorbild.WAV" } }), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Taken before the request, because a refused path must leave the log as long as it was.
        const auto logLines = bridge().log.size();
        juce::String error;
        const auto result = run("referenz_laden", c.parameter, error);

        if (c.error != nullptr)
        {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(bridge().log.size(), logLines);
            EXPECT_FALSE(processor->matchRefLoading.load());
            continue;
        }

        EXPECT_EQ(error, "");
        EXPECT_EQ(keysOf(result), juce::StringArray({ "status" }));
        EXPECT_EQ(result["status"].toString(),
                  u8("wird analysiert – danach mit analyse prüfen (referenz.wird_analysiert = false)"));
        EXPECT_EQ(bridge().log[0].fromFirstOccurrenceOf("  ", false, false), "Referenz wird geladen: Vorbild.WAV");
        waitForAnalysis();
    }
}

TEST_F(ReferenceLoading, ASecondRequestWhileOneIsAnalysedIsRefused)
{
    processor->matchRefLoading = true;   // an analysis runs
    // The table above accepts this same path, so the refusal here comes from the busy flag.
    EXPECT_EQ(failure("referenz_laden", object({ { "pfad", "~/Songs/Vorbild.WAV" } })),
              u8("Es wird schon eine Referenz analysiert – bitte später erneut versuchen."));
    EXPECT_EQ(bridge().log.size(), 0);
    processor->matchRefLoading = false;
}

TEST_F(ReferenceLoading, ANameSwappedToAFifoNeverLeavesTheAnalysisWaiting)
{
    // A neighbour swaps the name between a file and a FIFO while a client asks again and
    // again: every request is answered, and every analysis it starts ends at once.
    const auto file = home.getChildFile("Songs/Vorbild.WAV").getFullPathName();
    const auto fifo = home.getChildFile("Songs/Rohr.wav").getFullPathName();
    const auto swapped = home.getChildFile("Songs/Wechsel.wav").getFullPathName();
    const auto staged = home.getChildFile("Songs/staged").getFullPathName();
    const auto pointTo = [&](const juce::String& source) {
        ::unlink(staged.toRawUTF8());
        if (::link(source.toRawUTF8(), staged.toRawUTF8()) == 0)
            ::rename(staged.toRawUTF8(), swapped.toRawUTF8());
    };
    pointTo(file);

    std::atomic<bool> stop { false };
    std::thread neighbour([&] {
        for (int i = 0; ! stop.load(); ++i)
            pointTo(i % 2 == 0 ? fifo : file);
    });

    bool stuck = false;
    int answered = 0;
    for (; answered < 3000 && ! stuck; ++answered)
    {
        juce::String error;
        run("referenz_laden", object({ { "pfad", swapped } }), error);
        EXPECT_TRUE(error.isEmpty() || error == notFound) << error;
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        while (processor->matchRefLoading.load() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::yield();
        stuck = processor->matchRefLoading.load();
    }
    stop = true;
    neighbour.join();

    if (stuck)
    {
        // Frees the worker from the FIFO's open, so that the processor can close.
        pointTo(file);
        const int writer = ::open(fifo.toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        waitForAnalysis();
    }
    EXPECT_FALSE(stuck) << "the analysis waited after request " << answered;
}
