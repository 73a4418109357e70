// The overlays at work in the real stand-alone window with a fresh HOME: two reference songs
// loaded and shown, the assistant started and cancelled, a target curve learned from a folder
// and drawn, a proposal made through
// glimmerhain-bridge accepted. The system's file dialog is a stand-in "zenity" on PATH that
// answers with the chosen path. Skipped without a display, the tools or the built programs.
#include "OverlaySongs.h"
#include "StandaloneWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    using glimtest::pause;
    using glimtest::run;
    using glimtest::StandaloneWindow;

    // The test run's own HOME, which the started app inherits, so both sides look at the same
    // files.
    juce::File home() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }
    // Where the app keeps its learned curves and its bridge registrations; the tests wait for
    // files to appear in here.
    juce::File productFolder() { return home().getChildFile(".config/Varnel Soft/Glimmerhain"); }

    // Puts a "zenity" first on PATH that answers every file dialog with `pick`.
    void answerDialogsWith(const juce::String& pick)
    {
        // Call this before the app is started, since a process gets its PATH at the start. The
        // script reads "pick" each time it runs, so a later call can change the answer.
        const auto bin = home().getChildFile("bin");
        bin.createDirectory();
        const auto zenity = bin.getChildFile("zenity");
        // The line ending is given as "\n" because JUCE would write "\r\n" by default, and a
        // "#!/bin/sh" line ending in a carriage return doesn't start.
        zenity.replaceWithText("#!/bin/sh\ncat \"" + home().getChildFile("pick").getFullPathName() + "\"\n", false, false, "\n");
        zenity.setExecutePermission(true);
        home().getChildFile("pick").replaceWithText(pick + "\n", false, false, "\n");
        const juce::String path(std::getenv("PATH"));
        // Put in front once only, so PATH doesn't grow with each test of the same process.
        if (! path.startsWith(bin.getFullPathName()))
            ::setenv("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    }

    // GLIM_KEEP_PICTURE=<file.png> keeps the last picture a test looked at, for a person to see.
    void keep(const juce::Image& picture)
    {
        if (auto file = juce::SystemStats::getEnvironmentVariable("GLIM_KEEP_PICTURE", {}); file.isNotEmpty())
        {
            // A JUCE file stream appends to an existing file, so the old picture has to go first.
            juce::File(file).deleteFile();
            if (auto stream = juce::File(file).createOutputStream())
                juce::PNGImageFormat().writeImageToStream(picture, *stream);
        }
    }

    // Ranges and not one exact colour, as thin lines are blended with the background. The limits
    // on green and blue keep out white and bright yellow.
    bool orange(juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 100 && c.getGreen() < 215 && c.getBlue() < 110; }

    class StandaloneOverlays : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A skip in SetUp() keeps the test body from running, so no test tries to start an app
            // that can't open its window.
            if (std::getenv("DISPLAY") == nullptr || ! juce::File(GLIM_STANDALONE_APP).existsAsFile())
                GTEST_SKIP() << "no display or no stand-alone app";
            for (const char* tool : { "xdotool", "import" })
                if (! glimtest::haveTool(tool))
                    GTEST_SKIP() << tool << " is missing";
        }
    };
}

TEST_F(StandaloneOverlays, TwoReferenceSongsAreLoadedListedAndTheSelectedOneIsDrawn)
{
    const auto a = home().getChildFile("Referenzen/Alpha.wav"), b = home().getChildFile("Referenzen/Beta.wav");
    ASSERT_TRUE(glimtest::writeOverlaySong(a, 4.0));
    ASSERT_TRUE(glimtest::writeOverlaySong(b, 6.0, 0.5f));
    // Several chosen files come back from the dialog as one line, separated by ":".
    answerDialogsWith(a.getFullPathName() + ":" + b.getFullPathName());

    // Started only after the dialog's answer is in place, so that the app inherits the changed
    // PATH.
    StandaloneWindow window(GLIM_STANDALONE_APP);
    ASSERT_TRUE(window.ready()) << "the app opened no window";
    window.moveTo(664, 90);
    window.click();
    // Rows of the list card (editor 138, 284 on), the waveform view (452, 284, 510 × 294).
    const auto emptyRow = window.pixel(window.picture(), 160.0f, 104.0f + 146.0f + 34.0f + 52.0f + 40.0f);
    // The load button. The pixel taken just before, at y = 104 + 146 + 34 + 52 + 40 = 376, lies in
    // the second row while the list is still empty.
    window.moveTo(276, 634);
    window.click();
    // Covers the dialog's answer, the loading of both songs and the repaint, before a single
    // picture is taken.
    pause(3000);

    const auto picture = window.picture();
    keep(picture);
    const auto selectedRow = window.pixel(picture, 160.0f, 104.0f + 146.0f + 34.0f + 52.0f + 40.0f);
    // Compared with the same pixel before loading, so the test doesn't depend on the exact colour
    // of a selected row.
    EXPECT_GT(selectedRow.getBlue(), emptyRow.getBlue() + 20) << "the second song is listed and selected";
    int lit = 0;
    // 47 samples along the middle line of the view, 284 + 294 / 2 = 431. More than 30 have to be
    // clearly blue, which leaves room for the margins and for quiet places.
    for (float x = 470.0f; x < 940.0f; x += 10.0f)
    {
        const auto c = window.pixel(picture, x, 284.0f + 147.0f);
        lit += (c.getBlue() > 120 && c.getBlue() > c.getRed() + 60) ? 1 : 0;
    }
    EXPECT_GT(lit, 30) << "the waveform of the selected song";
    EXPECT_TRUE(window.close());
}

TEST_F(StandaloneOverlays, TheAssistantStartsAndCancelsAndACurveIsLearnedFromAFolder)
{
    // The folder's name becomes the name of the curve, and so of the file expected below.
    const auto folder = home().getChildFile("Lieblinge");
    ASSERT_TRUE(glimtest::writeOverlaySong(folder.getChildFile("eins.wav"), 11.0));
    ASSERT_TRUE(glimtest::writeOverlaySong(folder.getChildFile("zwei.wav"), 12.0, 0.3f));
    answerDialogsWith(folder.getFullPathName());

    StandaloneWindow window(GLIM_STANDALONE_APP);
    ASSERT_TRUE(window.ready()) << "the app opened no window";

    // The progress dot of a listening assistant, then gone after "Abbrechen".
    const juce::Point<float> dot { 230.0f + 28.0f + 9.0f, 104.0f + 78.0f + 22.0f + 16.0f + 34.0f + 4.0f + 40.0f + 9.0f };
    // Opens the assistant from the header; the click after it starts listening. The dot lies at
    // (267, 307), the sums of the layout's distances.
    window.moveTo(664, 28);
    window.click();
    window.moveTo(358, 646);
    window.click();
    // Takes pictures until the dot is there or gone, as wanted. The pixel is tested again on the
    // picture returned, so a wait in vain fails the expectation.
    const auto dotShown = [&](bool wanted)
    {
        return window.pictureWhere([&](const juce::Image& image) { return orange(window.pixel(image, dot.x, dot.y)) == wanted; });
    };
    EXPECT_TRUE(orange(window.pixel(dotShown(true), dot.x, dot.y))) << "listening shows its progress";
    window.moveTo(493, 646);
    window.click();
    EXPECT_FALSE(orange(window.pixel(dotShown(false), dot.x, dot.y))) << "cancelled: back to the introduction";

    // "Zielkurven …", then "Aus Ordner lernen …" with the folder as the dialog's answer.
    window.moveTo(772, 558);
    window.click();
    const juce::Point<float> firstRow { 110.0f, 104.0f + 18.0f + 76.0f + 34.0f + 20.0f };
    // The place of the first list row, taken before there is a curve, to compare with after the
    // learning.
    const auto before = window.pixel(window.picture(), firstRow.x, firstRow.y);
    window.moveTo(221, 581);
    window.click();
    const auto curves = productFolder().getChildFile("Zielkurven");
    // Waits up to 100 × 200 ms = 20 s for any curve file. The name is checked only afterwards, so
    // a wrongly named file fails at once and not after the full wait.
    for (int i = 0; i < 100 && curves.findChildFiles(juce::File::findFiles, false, "*.json").isEmpty(); ++i)
        pause(200);
    // The file appears before the overlay has shown it; this gives the list and the plot time to
    // repaint.
    pause(800);
    ASSERT_TRUE(curves.getChildFile("Lieblinge.json").existsAsFile()) << "the curve was learned and stored";

    const auto picture = window.picture();
    keep(picture);
    const auto row = window.pixel(picture, firstRow.x, firstRow.y);
    EXPECT_GT(row.getBlue(), before.getBlue() + 20) << "the new curve is listed and shown";
    bool curveDrawn = false;
    // Searches one column of the plot from top to bottom, as the height of the curve at this place
    // depends on the songs. The first orange pixel ends the search.
    for (float y = 237.0f; y < 431.0f && ! curveDrawn; y += 1.0f)
        curveDrawn = orange(window.pixel(picture, 700.0f, y));
    EXPECT_TRUE(curveDrawn) << "the curve is drawn in the plot";
    EXPECT_TRUE(window.close());
}

TEST_F(StandaloneOverlays, AProposalMadeThroughTheBridgeProgramIsAcceptedInTheBridgeOverlay)
{
    ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1);
    // The variable is set only around the start: this app inherits it, and apps started by later
    // tests don't.
    StandaloneWindow window(GLIM_STANDALONE_APP);
    ::unsetenv("GLIMMERHAIN_KI_BRUECKE");
    ASSERT_TRUE(window.ready()) << "the app opened no window";

    const auto registrations = productFolder().getChildFile("Bruecke");
    // The bridge program can reach the app only once it has registered, so up to 50 × 100 ms = 5 s
    // are allowed for that.
    for (int i = 0; i < 50 && registrations.findChildFiles(juce::File::findFiles, false, "*.json").isEmpty(); ++i)
        pause(100);

    // One JSON-RPC message a line, in the order the protocol asks for: initialize, the
    // notification that it is done, then the tool call. The notification has no id and gets no
    // answer.
    const juce::StringArray lines {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"einstellungen_aendern","arguments":{"aenderungen":[{"id":"max_ceiling","wert":-3}],"begruendung":"Mehr Abstand zur Decke"}}})",
    };
    // The messages and the program are passed as arguments $0 to $3, so the quotes in the JSON
    // need no escaping. printf repeats its format for each message, and the end of the pipe tells
    // the program that no more will come.
    const auto answer = run({ "sh", "-c", "printf '%s\\n' \"$0\" \"$1\" \"$2\" | \"$3\"", lines[0], lines[1], lines[2], GLIM_BRIDGE_PROGRAM });
    // Only the answer to the tool call has id 2. Both spellings are accepted, as JSON allows a
    // space after the colon.
    EXPECT_TRUE(answer.contains("\"id\":2") || answer.contains("\"id\": 2")) << answer;
    pause(800);

    // The overlay opened by itself; "Übernehmen" sits at the bottom of the proposal card.
    keep(window.picture());
    window.moveTo(242, 632);
    window.click();
    // The accepted value has to reach the processor before the window is closed.
    pause(300);
    // The app saves its state when it closes, so the parameters can be read only after this.
    ASSERT_TRUE(window.close());
    const auto saved = glimtest::savedParameters();
    ASSERT_FALSE(saved.empty()) << "no saved state";
    EXPECT_FLOAT_EQ(saved.at("max_ceiling"), -3.0f) << "the accepted change reached the processor";
}
