// The bridge program's client: the texts an AI client sees when an instance misbehaves,
// and which registration files the discovery clears away.

#include "bridge_program/BridgeClient.h"
#include "../bridge_common/LoopbackPeers.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using testpeers::FakeInstance;
using testpeers::deadPort;
using testpeers::sendRaw;

namespace
{
// The token is derived from the id, so "0000aaaa" gets "tok-0000aaaa". A test can then tell that a
// token it reads back came from that very file.
juce::var registration(const juce::String& id, int port)
{
    // DynamicObject is reference counted and the returned var takes it over, so nothing here
    // deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty("protokoll", 1);
    o->setProperty("instanz", id);
    o->setProperty("port", port);
    o->setProperty("token", "tok-" + id);
    o->setProperty("spur", "");
    return juce::var(o);
}
} // namespace

// Each row starts a peer that misbehaves in one way. A call that gets no complete reply line ends
// in the same text whether the peer closed, stayed silent or sent too much. A complete line that
// is neither a success nor carries a usable error text ends in "Unbekannter Fehler".
TEST(BridgeCall, everyTransportFailureHasItsOwnText)
{
    const struct { const char* name; FakeInstance::Responder respond; int timeoutMs; const char* error; } cases[] = {
        { "closes without answering", [](juce::StreamingSocket&, const juce::String&) {}, 20000,
          "Keine Antwort (Zeitueberschreitung)" },
        { "stays silent", [](juce::StreamingSocket&, const juce::String&) {
              // The peer sleeps 800 ms but the call waits only 300 ms, so here the time limit ends
              // the call and not the closing of the connection.
              std::this_thread::sleep_for(std::chrono::milliseconds(800)); }, 300,
          "Keine Antwort (Zeitueberschreitung)" },
        { "answers more than 4 MiB without a line end", [](juce::StreamingSocket& s, const juce::String&) {
              // The text passes the line limit by at least 10 bytes and has no line end, so the
              // call has to give up on size long before its 20000 ms run out.
              sendRaw(s, "{\"ok\": true, \"ergebnis\": \"" + std::string(bridge::maxLineBytes + 10, 'x')); }, 20000,
          "Keine Antwort (Zeitueberschreitung)" },
        { "answers no JSON", FakeInstance::answering("hello\n"), 20000, "Unbekannter Fehler" },
        { "answers ok false without text", FakeInstance::answering("{\"ok\": false}\n"), 20000, "Unbekannter Fehler" },
        { "answers ok false with an empty text", FakeInstance::answering("{\"ok\": false, \"fehler\": \"\"}\n"), 20000,
          "Unbekannter Fehler" },
        { "answers without ok", FakeInstance::answering("{\"ergebnis\": 1}\n"), 20000, "Unbekannter Fehler" },
        { "answers an object as its error", FakeInstance::answering("{\"ok\": false, \"fehler\": {\"a\": 1}}\n"), 20000,
          "Unbekannter Fehler" },
        { "refuses the token", FakeInstance::answering("{\"ok\": false, \"fehler\": \"Zugang verweigert (falscher Schl\xc3\xbcssel)\"}\n"),
          20000, "Zugang verweigert (falscher Schl\xc3\xbcssel)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeInstance instance(c.respond);
        juce::String error;
        const auto result = bridge::call(instance.port(), "tok", "info", juce::var(new juce::DynamicObject()),
                                         "KI", c.timeoutMs, error);
        EXPECT_TRUE(result.isVoid());
        // The expected text holds UTF-8 bytes such as \xc3\xbc, which a juce::String built
        // directly from a char pointer would not decode.
        EXPECT_EQ(error, juce::String::fromUTF8(c.error));
    }

    // A port without a listener fails at connecting, before any request, and this text names the
    // port so that the user can tell which instance is meant.
    const int port = deadPort();
    juce::String error;
    bridge::call(port, "tok", "info", {}, "KI", 20000, error);
    EXPECT_EQ(error, "Instanz antwortet nicht (Port " + juce::String(port) + ")");
}

TEST(BridgeCall, requestGoesOutAsOneLineAndTheResultComesBack)
{
    // The pauses make it likely that the three pieces arrive in separate reads. The second cut
    // falls inside the array, so the client must collect up to the line end before it parses.
    FakeInstance instance([](juce::StreamingSocket& s, const juce::String&) {
        sendRaw(s, "{\"ok\": true, ");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendRaw(s, "\"ergebnis\": {\"a\": [1, ");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendRaw(s, "2]}}\n");
    });

    auto* parameter = new juce::DynamicObject();
    // A raw line break inside a value would end the request early, because one line is one
    // request. It has to travel as an escape.
    parameter->setProperty("begruendung", juce::String::fromUTF8("zwei\nZeilen \xc3\xbc"));
    juce::String error;
    const auto result = bridge::call(instance.port(), "geheim", "aendern", juce::var(parameter), "Claude", 20000, error);

    EXPECT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(bridge::toJson(result), "{\"a\": [1, 2]}");

    const auto requests = instance.requests();
    // This stops the test if no request was recorded, since the next check reads the first
    // element.
    ASSERT_EQ(requests.size(), 1u);
    // The comparison fixes the order of the members as well as their values. The line break
    // arrives as a backslash and an n, while the umlaut stays plain UTF-8.
    EXPECT_EQ(requests[0], juce::String::fromUTF8(
        "{\"token\": \"geheim\", \"methode\": \"aendern\", \"parameter\": {\"begruendung\": \"zwei\\nZeilen \xc3\xbc\"}, \"client\": \"Claude\"}"));
}

// A void result also comes back from failed calls, so the empty error text is what marks this one
// as a success.
TEST(BridgeCall, okWithoutResultIsSuccessWithNothing)
{
    FakeInstance instance(FakeInstance::answering("{\"ok\": true}\n"));
    juce::String error;
    EXPECT_TRUE(bridge::call(instance.port(), "t", "info", {}, "KI", 20000, error).isVoid());
    EXPECT_TRUE(error.isEmpty());
}

// Three files cover the three outcomes: a listening port is returned and kept, a dead port is left
// out and its file deleted, and a file of another form is left out but kept.
TEST(LiveInstances, deadFilesGoLiveAndMalformedOnesStay)
{
    const auto folder = bridge::registrationFolder();
    // Leftover files from an earlier run would change the number of instances found.
    folder.deleteRecursively();

    // No responder is passed, so being found cannot depend on a scripted answer.
    FakeInstance live(nullptr);
    bridge::writeRegistrationFile("0000aaaa", registration("0000aaaa", live.port()));
    bridge::writeRegistrationFile("0000bbbb", registration("0000bbbb", deadPort()));
    // This one is written as plain text because it must differ from what registration() builds:
    // protocol 2 and no "instanz".
    bridge::writePrivateFile(folder.getChildFile("0000cccc.json"), juce::String("{\"protokoll\": 2, \"port\": 1, \"token\": \"x\"}"));

    const auto found = bridge::liveInstances();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "0000aaaa");
    EXPECT_EQ(found[0].token, "tok-0000aaaa");

    EXPECT_TRUE(folder.getChildFile("0000aaaa.json").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("0000bbbb.json").exists());
    EXPECT_TRUE(folder.getChildFile("0000cccc.json").existsAsFile());
    folder.deleteRecursively();
}

namespace
{
// A loopback listener in a child process that runs as another user, as a port taken over
// from a dead instance would be. It counts the connections it is offered until told to stop.
class ForeignListener
{
public:
    // The child takes on the given user, listens on a free port and reports it through a pipe. The
    // constructor blocks until that report arrives, so port() is valid as soon as the object
    // exists, or 0 if the child could not get a listener.
    explicit ForeignListener(uid_t uid)
    {
        // One pipe runs each way. toParent carries the port and later the count, while toChild
        // never carries data: closing its write end is the signal to stop.
        int toParent[2], toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
            return;

        // The child closes its copy of toChild's write end first. While it held that end itself,
        // it would never see the parent's closing.
        child = ::fork();
        if (child == 0)
        {
            ::close(toParent[0]);
            ::close(toChild[1]);
            int result = 0;
            // The port stays zero from the initialisation, so bind lets the kernel choose a free
            // one and getsockname reads back which it was.
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);

            // The kernel records the owner when the socket is made.
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(1);
            // The group was changed before the user, because once root is given up the process may
            // no longer change its group.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::bind(fd, (sockaddr*) &address, sizeof(address)) != 0 || ::listen(fd, 16) != 0
                || ::getsockname(fd, (sockaddr*) &address, &length) != 0)
                ::_exit(1);

            result = ntohs(address.sin_port);
            [[maybe_unused]] auto w = ::write(toParent[1], &result, sizeof(result));

            int accepted = 0;
            for (;;)
            {
                pollfd p[2] = { { fd, POLLIN, 0 }, { toChild[0], POLLIN, 0 } };
                // Closing the parent's end raises POLLHUP, which poll reports without being asked
                // for it, so any event on the second entry means stop. The 100 ms limit just
                // starts another round.
                if (::poll(p, 2, 100) < 0 || p[1].revents != 0)
                    break;
                if (p[0].revents != 0)
                {
                    const int c = ::accept(fd, nullptr, nullptr);
                    if (c >= 0)
                    {
                        // A connection counts as soon as it is accepted, even if the peer sends
                        // nothing.
                        ++accepted;
                        ::close(c);
                    }
                }
            }
            w = ::write(toParent[1], &accepted, sizeof(accepted));
            ::_exit(0);
        }

        ::close(toParent[1]);
        ::close(toChild[0]);
        // The parent has closed its own copy of the write end by now. That way a child that exits
        // without reporting gives end of file here and not an endless wait.
        fromChild = toParent[0];
        stopChild = toChild[1];
        if (child > 0 && ::read(fromChild, &boundPort, sizeof(boundPort)) != (ssize_t) sizeof(boundPort))
            boundPort = 0;
    }

    // This makes sure the child is stopped and reaped even when a test ends early. After an
    // explicit call it does nothing more.
    ~ForeignListener() { connectionsOffered(); }

    int port() const { return boundPort; }

    // Stops the child; the number of connections it accepted.
    int connectionsOffered()
    {
        // There is no child, either because none was started or because it was already stopped,
        // and the descriptors must not be closed twice.
        if (child <= 0)
            return -1;
        ::close(stopChild);
        // The count is sent only after the stop signal, so the order is close, read, then wait. It
        // stays -1 if the child delivers none.
        int accepted = -1;
        if (::read(fromChild, &accepted, sizeof(accepted)) != (ssize_t) sizeof(accepted))
            accepted = -1;
        ::close(fromChild);
        ::waitpid(child, nullptr, 0);
        child = -1;
        return accepted;
    }

private:
    // A pid of -1 means that no child is running.
    pid_t child = -1;
    int fromChild = -1, stopChild = -1, boundPort = 0;
};
} // namespace

// Only root can start a child under another user id, so the test is skipped for everyone else.
TEST(ForeignListener, AnotherUsersListenerOnARegisteredPortIsNeverSentAnything)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";

    const auto folder = bridge::registrationFolder();
    folder.deleteRecursively();

    ForeignListener foreign(65534);
    ASSERT_GT(foreign.port(), 0);
    EXPECT_FALSE(bridge::isOwnListener(foreign.port()));

    bridge::writeRegistrationFile("0000dddd", registration("0000dddd", foreign.port()));
    // The port does accept connections, yet its file is treated like that of a dead instance,
    // because the listener belongs to someone else.
    EXPECT_TRUE(bridge::liveInstances().empty());
    EXPECT_FALSE(folder.getChildFile("0000dddd.json").exists());

    juce::String error;
    bridge::call(foreign.port(), "tok-0000dddd", "info", {}, "Test", 1000, error);
    // The caller gets the same text as for a closed port.
    EXPECT_EQ(error, "Instanz antwortet nicht (Port " + juce::String(foreign.port()) + ")");

    // liveInstances() has already removed the file, so the sweep finds nothing to clear.
    EXPECT_EQ(bridge::sweepStaleRegistrations("00000000"), 0);
    // This must follow all calls under test, since it stops the listener. A 0 also shows that the
    // child reported its count, as a failure would give -1.
    EXPECT_EQ(foreign.connectionsOffered(), 0);
    folder.deleteRecursively();
}
