// glimmerhain-bridge as an AI client or a person at a terminal starts it: arguments, standard
// streams and exit codes of the real program.

#include "ChildProcess.h"
#include "../bridge_common/LoopbackPeers.h"

#include <gtest/gtest.h>

using testpeers::FakeInstance;

namespace
{
// This must be a full or relative path, since posix_spawn does not search PATH.
const std::string program = GLIM_BRIDGE_PROGRAM;
const std::string usage = "Aufruf: glimmerhain-bridge [--instanzen | --version]\n"
                          "Ohne Argument laeuft der MCP-Server ueber stdin/stdout.\n";
// This line is expected on standard error, because standard output belongs to the MCP replies
// alone.
const std::string startLine = "glimmerhain-bridge 1.0.1 bereit (MCP ueber stdio)\n";

juce::var registration(const juce::String& id, int port, const juce::String& track)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("protokoll", 1);
    o->setProperty("instanz", id);
    o->setProperty("port", port);
    o->setProperty("token", "tok");
    o->setProperty("spur", track);
    return juce::var(o);
}
} // namespace

// Each run gets empty input, so a server that does start meets end of file at once and ends with
// 0.
TEST(CommandLine, argumentDecidesOutputStreamAndExitCode)
{
    // The first argument alone decides, and its case matters. An empty one counts as none, while
    // an unknown one prints the usage on standard error and exits with 2.
    const struct { const char* name; std::vector<std::string> args; std::string out, err; int exit; } cases[] = {
        { "version", { "--version" }, "glimmerhain-bridge 1.0.1\n", "", 0 },
        { "version wins over later arguments", { "--version", "--instanzen" }, "glimmerhain-bridge 1.0.1\n", "", 0 },
        { "capital letter", { "--Version" }, "", usage, 2 },
        { "unknown", { "-v" }, "", usage, 2 },
        { "no argument serves MCP", {}, "", startLine, 0 },
        { "empty argument serves MCP", { "" }, "", startLine, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto outcome = testchild::run(program, c.args, "");
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.exitCode, c.exit);
    }
}

// Nine input lines give six replies: the two blank lines and the notification get none. Each bad
// line gets its own error reply and the server carries on with the next.
TEST(CommandLine, stdinLinesGetOneReplyLineEachOrNone)
{
    // The lines also cover a CRLF ending, nesting far too deep, a line over the size limit and a
    // last line cut off by end of file.
    const std::string input =
        "\n"
        "   \t \n"
        "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"ping\"}\r\n"
        "{\"jsonrpc\": \"2.0\", \"method\": \"notifications/initialized\"}\n"
        "kein json\n"
        + std::string(100000, '[') + "\n"
        + std::string(bridge::maxLineBytes + 100, ' ') + "x\n"
        "{\"jsonrpc\": \"2.0\", \"id\": \"zwei\", \"method\": \"ping\"}\n"
        "{\"jsonrpc\": \"2.0\", \"id\": 3, \"method\": \"ping\"}"; // last line without line end

    const auto outcome = testchild::run(program, {}, input);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.err, startLine);

    juce::StringArray lines;
    // The text after the final line end is an empty token, which the next call drops before the
    // lines are counted.
    lines.addTokens(juce::String::fromUTF8(outcome.out.c_str()), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 6) << outcome.out;
    EXPECT_EQ(lines[0], "{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {}}");
    EXPECT_TRUE(lines[1].startsWith("{\"jsonrpc\": \"2.0\", \"id\": null, \"error\": {\"code\": -32700, \"message\": \"Parse error: 1:1: error:"));
    // Column 65 is the 65th of the 100000 brackets, so the parser stops there and does not descend
    // further.
    EXPECT_TRUE(lines[2].startsWith("{\"jsonrpc\": \"2.0\", \"id\": null, \"error\": {\"code\": -32700, \"message\": \"Parse error: 1:65: error: Nesting too deep"));
    EXPECT_EQ(lines[3], "{\"jsonrpc\": \"2.0\", \"id\": null, \"error\": {\"code\": -32700, \"message\": \"Parse error: line longer than 4 MiB\"}}");
    // The overlong line was discarded whole: its remainder is not taken for a request of its own,
    // and this id answers the line after it.
    EXPECT_EQ(lines[4], "{\"jsonrpc\": \"2.0\", \"id\": \"zwei\", \"result\": {}}");
    EXPECT_EQ(lines[5], "{\"jsonrpc\": \"2.0\", \"id\": 3, \"result\": {}}");
}

TEST(CommandLine, instanceListingShowsEveryRegistrationAndDeletesNothing)
{
    const auto folder = bridge::registrationFolder();
    const std::string folderLine = "Bruecken-Ordner: " + folder.getFullPathName().toStdString() + "\n";
    // The child inherits this process's environment and is expected to use the same folder, so it
    // must start out empty.
    folder.deleteRecursively();

    {
        const auto outcome = testchild::run(program, { "--instanzen" }, "");
        EXPECT_EQ(outcome.out, folderLine + "  keine Instanz angemeldet (im Plugin KI-Bruecke einschalten)\n");
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.exitCode, 0);
    }

    FakeInstance live(FakeInstance::answering("{\"ok\": true, \"ergebnis\": {}}\n"));
    // The number is kept because the file and the expected text must name the same port.
    const int deadPort = testpeers::deadPort();
    ASSERT_TRUE(bridge::writeRegistrationFile("0000aaaa", registration("0000aaaa", live.port(), juce::String::fromUTF8("B\xc3\xa4sse"))));
    ASSERT_TRUE(bridge::writeRegistrationFile("0000bbbb", registration("0000bbbb", deadPort, "")));

    const auto outcome = testchild::run(program, { "--instanzen" }, "");
    EXPECT_EQ(outcome.exitCode, 0);
    // A find position of 0 means the output begins with the folder line. The entries below are
    // searched for anywhere, so their order is left open.
    EXPECT_EQ(outcome.out.rfind(folderLine, 0), 0u);
    EXPECT_NE(outcome.out.find("  0000aaaa  Port " + std::to_string(live.port()) + "  Spur 'B\xc3\xa4sse'  erreichbar\n"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("  0000bbbb  Port " + std::to_string(deadPort) + "  Spur ''  nicht erreichbar: Instanz antwortet nicht (Port "
                               + std::to_string(deadPort) + ")\n"), std::string::npos) << outcome.out;
    // Listing is read-only: the unreachable entry keeps its file, whereas liveInstances() would
    // delete it.
    EXPECT_TRUE(folder.getChildFile("0000bbbb.json").existsAsFile());

    // Reachability is judged by a real "info" request, and exactly one is sent per listing.
    ASSERT_EQ(live.requests().size(), 1u);
    EXPECT_TRUE(live.requests()[0].contains("\"methode\": \"info\", \"parameter\": {}, \"client\": \"Terminal\""));
    folder.deleteRecursively();
}
