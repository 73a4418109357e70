#include "bridge_program/BridgeProgram.h"

#include "bridge_common/MethodNames.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace bridge
{

namespace
{
    const char* const usageText = "Aufruf: glimmerhain-bridge [--instanzen | --version]\n"
                                  "Ohne Argument laeuft der MCP-Server ueber stdin/stdout.\n";

    bool writeText(int fd, const juce::String& text)
    {
        return writeAll(fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void listInstancesForPerson(int outputFd)
    {
        const auto entries = registeredInstances();
        writeText(outputFd, "Bruecken-Ordner: " + registrationFolder().getFullPathName() + "\n");

        if (entries.empty())
        {
            writeText(outputFd, "  keine Instanz angemeldet (im Plugin KI-Bruecke einschalten)\n");
            return;
        }

        for (const auto& entry : entries)
        {
            juce::String failure;
            call(entry.port, entry.token, method::info, McpServer::obj(), "Terminal", 1500, failure);

            const auto status = failure.isEmpty() ? juce::String("erreichbar")
                                                  : "nicht erreichbar: " + failure;
            writeText(outputFd, "  " + entry.id + "  Port " + juce::String(entry.port) + "  Spur '"
                                    + entry.track + "'  " + status + "\n");
        }
    }

    // Answers one received line; false once the output is gone.
    bool answerLine(McpServer& server, const std::string& bytes, int outputFd)
    {
        // Trimming also removes the CR of a CRLF line end, and a blank line gets no reply.
        const auto text = decodeUtf8Lossy(bytes.data(), bytes.size()).trim();
        if (text.isEmpty())
            return true;

        juce::var message;
        juce::String problem;
        juce::var reply;

        if (parseJson(text, message, &problem))
            reply = server.handle(message);
        else
            reply = McpServer::error({}, -32700, "Parse error: " + problem);

        // A void reply stands for a notification, to which nothing may be written.
        if (reply.isVoid())
            return true;

        return writeText(outputFd, toJson(reply) + "\n");
    }
}

void serveStdio(McpServer& server, int inputFd, int outputFd)
{
    // Carries an unfinished line from one read to the next, as a chunk may end anywhere, even
    // inside a UTF-8 character; decoding therefore waits for the whole line.
    std::string pending;
    bool discarding = false; // inside a line that outgrew the limit
    char chunk[65536];

    for (;;)
    {
        const auto n = ::read(inputFd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;

        const char* p = chunk;
        const char* const end = chunk + n;

        while (p < end)
        {
            const auto* lineEnd = static_cast<const char*>(std::memchr(p, '\n', (size_t) (end - p)));
            const auto* stop = lineEnd != nullptr ? lineEnd : end;

            if (! discarding)
                pending.append(p, (size_t) (stop - p));

            // Tested after each append, so the buffer exceeds the limit by at most one chunk
            // before it is dropped.
            if (! discarding && pending.size() > maxLineBytes)
            {
                // Answer the oversized line once, then skip the rest of it.
                pending.clear();
                discarding = true;
                const auto reply = McpServer::error({}, -32700, "Parse error: line longer than 4 MiB");
                if (! writeText(outputFd, toJson(reply) + "\n"))
                    return;
            }

            // The tail of the chunk is already in `pending`, or skipped when discarding; the next
            // read continues the line.
            if (lineEnd == nullptr)
                break;

            if (! discarding && ! answerLine(server, pending, outputFd))
                return;

            // Only a line end leaves the discarding state, so the rest of an oversized line is
            // never parsed as a message of its own.
            pending.clear();
            discarding = false;
            p = lineEnd + 1;
        }
    }

    // A last line without a line end still counts.
    if (! discarding && ! pending.empty())
        answerLine(server, pending, outputFd);
}

int runProgram(int argc, const char* const* argv)
{
    // Comes before the first write: by default, writing to a closed pipe ends the process instead
    // of returning an error.
    ignoreSigpipe();

    McpServer server;
    const juce::String argument = argc >= 2 && argv[1] != nullptr ? juce::String::fromUTF8(argv[1])
                                                                  : juce::String();

    if (argument == "--version")
    {
        writeText(STDOUT_FILENO, juce::String("glimmerhain-bridge ") + productVersion + "\n");
        return 0;
    }

    if (argument == "--instanzen")
    {
        listInstancesForPerson(STDOUT_FILENO);
        return 0;
    }

    if (argument.isNotEmpty())
    {
        writeText(STDERR_FILENO, usageText);
        return 2;
    }

    // Goes to stderr because stdout carries nothing but JSON-RPC lines in this mode.
    writeText(STDERR_FILENO, juce::String("glimmerhain-bridge ") + productVersion
                                 + " bereit (MCP ueber stdio)\n");
    serveStdio(server, STDIN_FILENO, STDOUT_FILENO);
    return 0;
}

} // namespace bridge
