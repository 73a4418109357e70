// Line framing of the loopback protocol, seen from both ends.

#include "LoopbackPeers.h"

#include <gtest/gtest.h>

#include <thread>

using testpeers::SocketPair;
using testpeers::sendRaw;

namespace
{
// Runs readLine() and writeLine() over real loopback socket pairs and checks where a line ends,
// how it is cleaned up and what ends a wait. Whenever a call could block on its peer, the other
// end works in a second thread, or a deadline or stop request ends the call. Threads use the
// sockets and flags of their test by reference, so they are joined before these go out of scope.
struct ReadCase
{
    const char* name;
    std::vector<std::string> pieces; // sent one after the other
    bool expectLine;
    const char* expected;
};
} // namespace

TEST(LineFraming, requestsArriveAsOneTrimmedLineHoweverTheyAreSplit)
{
    // The reader removes blanks and the CR around a line and turns invalid UTF-8 and NUL into
    // U+FFFD. Bytes must be decoded after the pieces are put together, or the umlaut cut in two
    // would be lost. The case with NUL gives its length of 6, as the string would otherwise end at
    // the NUL. Text without a line feed is not delivered when the peer closes.
    const ReadCase cases[] = {
        { "one write", { "{\"a\": 1}\n" }, true, "{\"a\": 1}" },
        { "split in three", { "{\"met", "hode\": ", "\"info\"}\n" }, true, "{\"methode\": \"info\"}" },
        { "two lines in one write", { "first\nsecond\n" }, true, "first" },
        { "blanks and CR trimmed", { "  hallo \r\n" }, true, "hallo" },
        { "umlauts split inside a character", { "Br\xc3", "\xbc" "cke\n" }, true, "Br\xc3\xbc" "cke" },
        { "invalid UTF-8 and NUL replaced", { std::string("a\xff" "b\0c\n", 6) }, true,
          "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c" },
        { "closed before the line feed", { "no end" }, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_TRUE(pair.ok());

        std::thread writer([&] {
            for (const auto& piece : c.pieces)
            {
                sendRaw(*pair.client, piece);
                // The pause makes it likely that the pieces arrive in separate reads instead of
                // being merged on the way.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pair.client->close();
        });

        juce::String line;
        const bool got = bridge::readLine(*pair.server, line, 5000);
        writer.join();

        EXPECT_EQ(got, c.expectLine);
        if (c.expectLine)
            EXPECT_EQ(line, juce::String::fromUTF8(c.expected));
    }
}

TEST(LineFraming, writtenTextTravelsAsExactlyOneLine)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok());

    ASSERT_TRUE(bridge::writeLine(*pair.client, juce::String::fromUTF8("zwei\nZeilen \xc2\xbbim\xc2\xab Text")));
    pair.client->close();

    std::string bytes;
    char buffer[256];
    // Collects what arrives until the closed client ends the stream, so a second line feed or
    // extra bytes would show up in the comparison.
    for (int n; (n = pair.server->read(buffer, sizeof(buffer), true)) > 0;)
        bytes.append(buffer, (size_t) n);

    EXPECT_EQ(bytes, "zwei Zeilen \xc2\xbbim\xc2\xab Text\n");
}

TEST(LineFraming, silentPeerTimesOutAndStopRequestEndsTheWait)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok());

    juce::String line;
    EXPECT_FALSE(bridge::readLine(*pair.server, line, 3000)); // a silent client for the full 3 s

    std::atomic<bool> stop { false };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    // A long deadline: only the stop request can end this wait.
    EXPECT_FALSE(bridge::readLine(*pair.server, line, 600000, [&] { return stop.load(); }));
    stopper.join();
}

TEST(LineFraming, lineLimitIsFourMebibytes)
{
    {
        SCOPED_TRACE("exactly 4 MiB is still a line");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        // The line is larger than what the socket buffers can be expected to hold, so sending and
        // reading have to run at the same time.
        std::thread writer([&] { sendRaw(*pair.client, std::string(bridge::maxLineBytes, 'x') + "\n"); });
        juce::String line;
        EXPECT_TRUE(bridge::readLine(*pair.server, line, 20000));
        writer.join();
        // The text is plain ASCII, so its number of characters equals its number of bytes.
        EXPECT_EQ((size_t) line.length(), bridge::maxLineBytes);
    }
    {
        SCOPED_TRACE("one byte more is refused, line feed or not");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        std::thread writer([&] { sendRaw(*pair.client, std::string(bridge::maxLineBytes + 1, 'x') + "\n"); });
        juce::String line;
        EXPECT_FALSE(bridge::readLine(*pair.server, line, 20000));
        // The reader gave up before taking everything, so sendRaw() may still be blocked. Closing
        // this end makes its send fail, and only then can join() return.
        pair.server->close();
        writer.join();
    }
    {
        SCOPED_TRACE("an endless line without line feed is refused");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        // No line feed ever comes, so the reader has to give up by counting bytes and not by
        // finding an overlong line.
        std::thread writer([&] { sendRaw(*pair.client, std::string(bridge::maxLineBytes + 65536, '[')); });
        juce::String line;
        EXPECT_FALSE(bridge::readLine(*pair.server, line, 20000));
        pair.server->close();
        writer.join();
    }
}

TEST(LineFraming, largeAnswerArrivesWholeAfterTheSocketWasReadNonBlocking)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok());

    // The server side has read its request first, as the plug-in does; JUCE's read leaves the
    // socket non-blocking, so a 1 MiB answer overruns the send buffer many times.
    sendRaw(*pair.client, "request\n");
    juce::String request;
    ASSERT_TRUE(bridge::readLine(*pair.server, request, 2000));

    // 8 characters times 131072 make 1048576 bytes.
    const juce::String answer = juce::String::repeatedString("abcdefgh", 1 << 17);
    std::thread writer([&] { EXPECT_TRUE(bridge::writeLine(*pair.server, answer, 20000)); });

    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the reader comes late
    juce::String line;
    EXPECT_TRUE(bridge::readLine(*pair.client, line, 20000));
    writer.join();
    EXPECT_EQ(line.length(), answer.length());
    // Compared as a truth value, so a mismatch does not print two texts of 1 MiB.
    EXPECT_TRUE(line == answer);
}

TEST(LineFraming, peerThatLeftOrNeverReadsCannotKillOrHoldTheWriter)
{
    const juce::String big = juce::String::repeatedString("x", 8 << 20);
    {
        SCOPED_TRACE("peer closed: no SIGPIPE, false");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        pair.client->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The result is not checked: the system may still accept a short text for a peer that has
        // closed. The large text after it must fail.
        bridge::writeLine(*pair.server, "first");
        EXPECT_FALSE(bridge::writeLine(*pair.server, big));
    }
    {
        SCOPED_TRACE("peer never reads: the send deadline ends it");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        // Nobody reads, so the 8 MiB fill the buffers and the send stalls until its 300 ms are
        // over.
        EXPECT_FALSE(bridge::writeLine(*pair.server, big, 300));
    }
    {
        SCOPED_TRACE("stop request ends a blocked send");
        SocketPair pair;
        ASSERT_TRUE(pair.ok());
        std::atomic<bool> stop { false };
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = true;
        });
        EXPECT_FALSE(bridge::writeLine(*pair.server, big, 600000, [&] { return stop.load(); }));
        stopper.join();
    }
}
