// The loopback server as a local process sees it: framing, refusals, misbehaving clients,
// switching, and the hand-over to the message thread.

#include "BridgeTestSupport.h"

#include <sys/stat.h>

#include <mutex>

using namespace bridgetest;

namespace
{
// Talks to the loopback server over real sockets and checks the bytes that come back along with
// the state they leave in the bridge. A request is sent from a client thread while the test's
// thread pumps messages, because the server passes the work to the message thread and waits for
// it. Some tests replace runOnMessageThread to hold that work back and examine the moments in
// between. The last ones look at the registration files that announce a running instance, its port
// and its token.
const char* const accessDenied = "Zugang verweigert (falscher Schlüssel)";

// Gives each test a new processor with the bridge on, so request counts start at zero. The port
// and token are copies taken at that moment; a test that switches the bridge off and on must fetch
// them again before it uses call().
class BridgeServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessorWithBridge();
        // Stops here if the bridge did not come up, as no client could connect and later failures
        // would mislead.
        ASSERT_TRUE(bridge().enabled.load());
        port = bridge().port.load();
        token = bridge().token;
    }

    void TearDown() override { processor.reset(); }

    AiBridge& bridge() { return *processor->bridge; }

    // One whole exchange on a client thread: bytes out, everything until the server closes back.
    std::string exchange(const std::string& bytes)
    {
        // The read blocks until the server closes. On the test's own thread it would keep the
        // message loop from running the very request it waits for.
        return whilePumping([this, bytes]
        {
            RawClient client(port);
            client.send(bytes);
            return client.readAll();
        });
    }

    juce::var call(const juce::String& method, const juce::var& parameter = {})
    {
        return parseAnswer(exchange(requestLine(token, method, parameter)));
    }

    // A request whose failure text runs to about a megabyte: a thousand refused IDs.
    std::string hugeAnswerRequest() const
    {
        // Each ID has 1000 letters and its number, so the thousand names alone pass a million
        // characters. The differing ends let a test see whether the last one arrived.
        juce::Array<juce::var> changes;
        const auto longId = juce::String::repeatedString("x", 1000);
        for (int i = 0; i < 1000; ++i)
            changes.add(object({ { "id", longId + juce::String(i) } }));
        return requestLine(token, "aendern", object({ { "aenderungen", changes } }));
    }

    std::unique_ptr<GlimmerhainProcessor> processor;
    int port = 0;
    juce::String token;
};
} // namespace

TEST_F(BridgeServer, RequestsArriveWholeWhateverTheWritesAndOnlyTheFirstLineCounts)
{
    const auto line = requestLine(token, "vorschlag");

    // In three pieces with pauses between them: joined, answered after the line feed.
    const auto pieces = whilePumping([&]
    {
        RawClient client(port);
        // Rounded down; the last piece takes the rest, including the line feed.
        const auto third = line.size() / 3;
        client.send(line.substr(0, third));
        // The pauses make it likely that the server reads the pieces separately instead of finding
        // them already joined.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        client.send(line.substr(third, third));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        client.send(line.substr(2 * third));
        return client.readAll();
    });
    EXPECT_TRUE((bool) parseAnswer(pieces)["ok"]);
    EXPECT_EQ(bridge().requestCount.load(), 1);

    // Two lines in one write: the first is answered, the second dropped with the connection.
    const auto twoLines = exchange(requestLine(token, "vorschlag") + requestLine(token, "messung_zuruecksetzen"));
    EXPECT_EQ(std::count(twoLines.begin(), twoLines.end(), '\n'), 1);
    EXPECT_TRUE((bool) parseAnswer(twoLines)["ok"]);
    // One request from the pieces and one from the pair; the second line of the pair was never
    // counted.
    EXPECT_EQ(bridge().requestCount.load(), 2);
    // The second line asked for a reset, so this flag would show if it had run.
    EXPECT_FALSE(processor->meterResetRequest.load());
}

TEST_F(BridgeServer, SilentOrEndlessClientsAreDroppedWithoutAnAnswerAndTheNextIsServed)
{
    // Connects and says nothing: disconnected after the request deadline, no answer.
    EXPECT_EQ(exchange(""), "");

    // More than 4 MiB without a line feed: disconnected, no answer.
    EXPECT_EQ(exchange(std::string(4 * 1024 * 1024 + 64 * 1024, 'a')), "");

    EXPECT_TRUE((bool) call("vorschlag")["ok"]);
    // Neither the silent client nor the endless line counted as a request.
    EXPECT_EQ(bridge().requestCount.load(), 1);
}

TEST_F(BridgeServer, AnAnswerOfAMegabyteArrivesWhole)
{
    const auto received = exchange(hugeAnswerRequest());
    // back() below needs at least one character.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\n');
    // The line feed appears once, at the end, so a client may read up to it and have the whole
    // answer.
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1);

    const auto answer = parseAnswer(received);
    EXPECT_FALSE((bool) answer["ok"]);
    const auto text = answer["fehler"].toString();
    EXPECT_GT(text.length(), 1000000);
    EXPECT_TRUE(text.startsWith("unbekannt oder gesperrt: xxx"));
    // The number of the last refused ID shows that the tail was not cut off.
    EXPECT_TRUE(text.endsWith("x999"));
}

TEST_F(BridgeServer, RequestsWithoutTheRightTokenAreRefusedBeforeAnythingRuns)
{
    auto oneChanged = token;
    // Swaps the single character at index 10 for a different one and keeps the length, so a check
    // that looked just at the length or the first ten characters would fail here.
    oneChanged = oneChanged.substring(0, 10) + (oneChanged[10] == 'a' ? "b" : "a") + oneChanged.substring(11);

    // The right token is not enough by itself: as a bare JSON string it is refused, since it has
    // to be a member of an object. The near misses differ in one character, in case or in length.
    const std::string refused[] = {
        "hallo\n",
        "[1, 2, 3]\n",
        "\"" + token.toStdString() + "\"\n",
        "{\"methode\": \"vorschlag\"}\n",
        requestLine("", "vorschlag"),
        requestLine("falsch", "vorschlag"),
        requestLine(oneChanged, "vorschlag"),
        requestLine(token.toUpperCase(), "vorschlag"),
        requestLine(token + "0", "vorschlag"),
        "POST / HTTP/1.1\r\n",
    };

    for (const auto& line : refused)
    {
        // Shortens the line so that a failure message stays readable.
        SCOPED_TRACE(line.substr(0, 80));
        const auto answer = parseAnswer(exchange(line));
        EXPECT_FALSE((bool) answer["ok"]);
        // The same text for malformed input and for a wrong token, so the answer does not tell a
        // client which of the two it was.
        EXPECT_EQ(answer["fehler"].toString(), u8(accessDenied));
        EXPECT_EQ(keysOf(answer), juce::StringArray({ "ok", "fehler" }));
    }

    // A refused line does not reach the point where requests are counted.
    EXPECT_EQ(bridge().requestCount.load(), 0);
}

TEST_F(BridgeServer, HostileBytesLeaveTheServerAlive)
{
    // Nesting deep enough to overflow a recursive parser's stack.
    const auto deep = parseAnswer(exchange(std::string(200000, '[') + "\n"));
    EXPECT_EQ(deep["fehler"].toString(), u8(accessDenied));

    // This line holds the right token, but it is refused like a wrong one, because the token
    // counts only if the whole line can be parsed.
    const auto deepInside = parseAnswer(exchange("{\"token\": \"" + token.toStdString() + "\", \"parameter\": "
                                                 + std::string(100000, '{') + "\n"));
    EXPECT_EQ(deepInside["fehler"].toString(), u8(accessDenied));

    // Invalid UTF-8, in the token and in a name the server keeps.
    const auto badToken = parseAnswer(exchange("{\"token\": \"\xff\xfe\xc3\", \"methode\": \"vorschlag\"}\n"));
    EXPECT_EQ(badToken["fehler"].toString(), u8(accessDenied));

    const auto badClient = parseAnswer(exchange("{\"token\": \"" + token.toStdString()
                                                + "\", \"methode\": \"vorschlag\", \"client\": \"a\xff\xc3(\"}\n"));
    EXPECT_TRUE((bool) badClient["ok"]);
    // Only the readable start is compared; what becomes of the invalid bytes is left open.
    EXPECT_TRUE(bridge().lastClient.startsWith("a"));

    // A NUL byte inside the line.
    exchange(std::string("{\"token\": \"\0\"}\n", 15));

    // The answer to the NUL line is not checked. What matters is that the next client is served.
    EXPECT_TRUE((bool) call("vorschlag")["ok"]);
}

TEST_F(BridgeServer, AClientThatHangsUpOrNeverReadsCannotStopTheServer)
{
    // Hangs up right after sending: the long answer goes to a closed connection.
    whilePumping([this]
    {
        RawClient client(port);
        client.send(hugeAnswerRequest());
        client.close();
        return 0;
    });
    // The client is gone, but its request may still be on its way to the message thread, so
    // messages are pumped until it has been counted.
    EXPECT_TRUE(pumpUntil([this] { return bridge().requestCount.load() == 1; }));

    // Never reads its long answer: the server gives up on it and serves the next client.
    const auto next = whilePumping([this]
    {
        RawClient stuck(port, 4096);
        stuck.send(hugeAnswerRequest());
        // Gives the stuck request time to reach the server first; otherwise the second client
        // might be served before the server is held up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        RawClient client(port);
        client.send(requestLine(token, "vorschlag"));
        // The second client has to wait until the server gives up on the first, so it gets far
        // more time than a normal exchange.
        auto received = client.readAll(60000);
        // Closed only after the second answer. Closing earlier would free the server by a hang-up,
        // which is the case tested above.
        stuck.close();
        return received;
    });
    EXPECT_TRUE((bool) parseAnswer(next)["ok"]);
    // The hang-up, the stuck client and the one after it: a request counts even if its answer
    // never arrives.
    EXPECT_EQ(bridge().requestCount.load(), 3);
}

TEST_F(BridgeServer, TheClientNameDefaultsToKIAndIsCutToFortyCharacters)
{
    // The last argument leaves the client without a name.
    exchange(requestLine(token, "vorschlag", {}, {}));
    EXPECT_EQ(bridge().lastClient, "KI");
    EXPECT_TRUE(bridge().getStatusText().contains("zuletzt KI um "));

    const auto fifty = juce::String::repeatedString("n", 50);
    exchange(requestLine(token, "vorschlag", {}, fifty));
    EXPECT_EQ(bridge().lastClient, fifty.substring(0, 40));
}

TEST_F(BridgeServer, AnswersCarryOkFirstThenTheResultOrTheError)
{
    const auto good = call("vorschlag");
    // The comparison covers the order of the keys and shows that "ok" comes with either a result
    // or an error, not both.
    EXPECT_EQ(keysOf(good), juce::StringArray({ "ok", "ergebnis" }));
    EXPECT_TRUE(good["ergebnis"]["vorschlaege"].isArray());

    const auto unknown = call("Info");
    EXPECT_EQ(keysOf(unknown), juce::StringArray({ "ok", "fehler" }));
    EXPECT_EQ(unknown["fehler"].toString(), "Unbekannte Methode: Info");
}

TEST_F(BridgeServer, SwitchingOffAndOnGivesANewTokenButKeepsTheInstance)
{
    // Kept from before the switch, to compare with the values afterwards.
    const auto id = bridge().instanceId;
    const auto firstToken = token;
    const auto file = bridge::registrationFolder().getChildFile(id + ".json");
    EXPECT_TRUE(file.existsAsFile());

    // The saved state and the running bridge are two separate things, so the test changes both and
    // in this order.
    processor->apvts.state.setProperty("ai_bridge", false, nullptr);
    bridge().setEnabled(false);
    EXPECT_FALSE(bridge().enabled.load());
    EXPECT_EQ(bridge().port.load(), 0);
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(bridge().getStatusText(), u8("Aus – keine KI hat Zugriff"));
    // The port was copied while the server ran; nothing may accept connections there any more.
    EXPECT_EQ(RawClient(port).isConnected(), false);

    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    bridge().setEnabled(true);
    EXPECT_TRUE(bridge().enabled.load());
    EXPECT_EQ(bridge().instanceId, id);
    EXPECT_NE(bridge().token, firstToken);
    EXPECT_EQ(bridge().token.length(), 48);
    EXPECT_TRUE(bridge().token.containsOnly("0123456789abcdef"));
    EXPECT_TRUE(file.existsAsFile());

    // Newest first: on again at 0, off at 1, and the first switch-on behind them.
    ASSERT_GE(bridge().log.size(), 3);
    EXPECT_TRUE(bridge().log[0].fromFirstOccurrenceOf("  ", false, false).startsWith(u8("Brücke an (Port ")));
    EXPECT_EQ(bridge().log[1].fromFirstOccurrenceOf("  ", false, false), u8("Brücke aus"));

    // The token never shows in the log or the status line.
    for (const auto& line : bridge().log)
        EXPECT_FALSE(line.contains(bridge().token) || line.contains(firstToken));
    EXPECT_FALSE(bridge().getStatusText().contains(bridge().token));

    // The copies date from SetUp and belong to the server that was stopped. call() would be
    // refused with them.
    token = bridge().token;
    port = bridge().port.load();
    EXPECT_TRUE((bool) call("vorschlag")["ok"]);
}

namespace
{
// Jobs the server thread hands to a message thread that does not run them yet; the test's own
// thread looks at them, so the list is guarded.
struct HeldJobs
{
    std::mutex lock;
    std::vector<std::function<void()>> jobs;

    std::function<void(std::function<void()>)> taker()
    {
        // Stores the job and returns at once. The server thread goes on waiting for a result that
        // comes only when the test calls runFirst().
        return [this](std::function<void()> job) { std::lock_guard<std::mutex> g(lock); jobs.push_back(std::move(job)); };
    }
    bool any() { std::lock_guard<std::mutex> g(lock); return ! jobs.empty(); }
    // Runs the oldest job on the calling thread and leaves it in the list, so a second call would
    // run the same one again. Needs at least one job; wait for any() first.
    void runFirst()
    {
        // The job is copied under the lock and run after its release. A job that led to another
        // hand-over would otherwise block on the same mutex.
        std::function<void()> job;
        { std::lock_guard<std::mutex> g(lock); job = jobs.front(); }
        job();
    }
};
} // namespace

TEST_F(BridgeServer, SwitchingOffWhileARequestWaitsAnswersThatThePluginDoesNotRespond)
{
    HeldJobs held;
    bridge().runOnMessageThread = held.taker();

    // The client needs its own thread, because this one must stay free to switch the bridge off
    // while the request is pending.
    auto pending = std::async(std::launch::async, [this]
    {
        RawClient client(port);
        client.send(requestLine(token, "vorschlag"));
        return client.readAll();
    });

    // Makes sure that the request has been handed over; a switch-off before that would test a
    // refused connection instead.
    ASSERT_TRUE(pumpUntil([&] { return held.any(); }));
    processor->apvts.state.setProperty("ai_bridge", false, nullptr);
    bridge().setEnabled(false);

    // Blocks until the client has its answer, which must come although the job has not run.
    const auto answer = parseAnswer(pending.get());
    EXPECT_EQ(answer["fehler"].toString(), u8("Plugin antwortet nicht (Oberfläche blockiert?)"));
    EXPECT_FALSE(bridge::registrationFolder().getChildFile(bridge().instanceId + ".json").exists());

    // The job still runs later; its result has nobody to go to.
    held.runFirst();
    // The bridge still exists, so the late job does its work and is counted. Compare the next
    // test, where it must do nothing.
    EXPECT_EQ(bridge().requestCount.load(), 1);
}

TEST_F(BridgeServer, AJobThatFindsTheBridgeClosingTouchesNothing)
{
    HeldJobs held;
    bridge().runOnMessageThread = held.taker();

    auto pending = std::async(std::launch::async, [this]
    {
        RawClient client(port);
        client.send(requestLine(token, "messung_zuruecksetzen"));
        return client.readAll();
    });

    ASSERT_TRUE(pumpUntil([&] { return held.any(); }));
    *bridge().alive = false;
    // The job finds the flag cleared and stops before it touches the bridge, so the count stays at
    // 0 and no reset is requested. The flag is restored at the end, before the bridge is torn
    // down.
    held.runFirst();

    EXPECT_EQ(parseAnswer(pending.get())["fehler"].toString(), "Plugin wird geschlossen");
    EXPECT_EQ(bridge().requestCount.load(), 0);
    EXPECT_FALSE(processor->meterResetRequest.load());
    *bridge().alive = true;
}

TEST(BridgeLifecycle, DestroyingTheProcessorWithTheBridgeOnLeavesNoRegistration)
{
    auto processor = makeProcessorWithBridge();
    // Built while the processor exists, since the instance ID goes away with it.
    const auto file = bridge::registrationFolder().getChildFile(processor->bridge->instanceId + ".json");
    EXPECT_TRUE(file.existsAsFile());
    processor.reset();
    EXPECT_FALSE(file.exists());
}

//==============================================================================
namespace
{
// Returns the permission bits without the file type. lstat looks at a link itself instead of its
// target, and the zeroed struct makes a failed call come out as 0, which matches none of the
// expected modes.
mode_t modeOf(const juce::File& file)
{
    struct stat info {};
    ::lstat(file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

// Places a file as an instance would leave it, readable and writable by its owner alone, creating
// the folder if needed.
void writeRaw(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
    ::chmod(file.getFullPathName().toRawUTF8(), 0600);
}

// Has just the four fields these tests need. The protocol can be set to make an entry of a kind
// the bridge does not handle.
juce::String entryText(const juce::String& id, int port, const juce::String& token, int protocol = 1)
{
    return bridge::toJson(object({ { "protokoll", protocol }, { "instanz", id }, { "port", port }, { "token", token } }));
}
} // namespace

TEST(BridgeRegistration, TheFileAnnouncesTheInstanceToItsOwnerOnly)
{
    // Removes the folder so that the bridge must create it; the mode checked below is then the one
    // the bridge gave it.
    bridge::registrationFolder().deleteRecursively();
    // Built directly and still switched off, so that the track name is in place before the first
    // file is written.
    auto processor = std::make_unique<GlimmerhainProcessor>();
    auto& bridge = *processor->bridge;
    {
        const juce::ScopedLock scope(bridge.lock);
        // Quotation marks, a dash and umlauts have to survive both the writing and the reading
        // back as JSON.
        bridge.trackName = u8("Bass \"links\" – Größe");
    }
    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    bridge.setEnabled(true);

    const auto folder = bridge::registrationFolder();
    const auto file = folder.getChildFile(bridge.instanceId + ".json");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);

    juce::var content;
    ASSERT_TRUE(bridge::parseJson(file.loadFileAsString(), content));
    EXPECT_EQ(keysOf(content),
              juce::StringArray({ "protokoll", "plugin", "version", "instanz", "port", "token", "spur", "erstellt" }));
    EXPECT_EQ((int) content["protokoll"], 1);
    EXPECT_EQ(content["plugin"].toString(), "Glimmerhain");
    EXPECT_EQ(content["version"].toString(), "1.0.1");
    EXPECT_EQ(content["instanz"].toString(), bridge.instanceId);
    EXPECT_EQ((int) content["port"], bridge.port.load());
    EXPECT_EQ(content["token"].toString(), bridge.token);
    // The file is written with CR LF line ends.
    EXPECT_TRUE(file.loadFileAsString().contains("\r\n"));

    const auto created = content["erstellt"].toString();
    // The date takes ten characters, so the "T" is at index 10. The time takes eight more, which
    // puts the point before the fraction at 19.
    EXPECT_EQ(created.substring(10, 11), "T");
    EXPECT_EQ(created.substring(19, 20), ".");

    const auto entries = bridge::registeredInstances();
    // The folder was emptied at the start, so the one entry must be this instance.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, bridge.instanceId);
    EXPECT_EQ(entries[0].track, u8("Bass \"links\" – Größe"));
    EXPECT_EQ(entries[0].port, bridge.port.load());

    // A rewrite that arrives after the switch-off must not bring the file back.
    processor->apvts.state.setProperty("ai_bridge", false, nullptr);
    bridge.setEnabled(false);
    bridge.writeRegistration();
    EXPECT_FALSE(file.exists());
}

TEST(BridgeRegistration, TheSweepRemovesOnlyTheFilesOfDeadInstances)
{
    auto processor = std::make_unique<GlimmerhainProcessor>();
    auto& bridge = *processor->bridge;
    const auto folder = bridge::registrationFolder();
    // Emptied before the entries are laid out, so leftovers of other tests cannot affect the
    // result.
    folder.deleteRecursively();

    // Has to stay open until the checks are done: the sweep tells a live instance by whether its
    // port still accepts connections.
    juce::StreamingSocket liveListener;
    // Port 0 lets the system choose a free one.
    ASSERT_TRUE(liveListener.createListener(0, "127.0.0.1"));
    const int livePort = liveListener.getBoundPort();

    int deadPort = 0;
    {
        // Bound and closed again at the end of the block, which leaves a port number that was just
        // valid but has no listener.
        juce::StreamingSocket gone;
        ASSERT_TRUE(gone.createListener(0, "127.0.0.1"));
        deadPort = gone.getBoundPort();
    }

    const auto own = folder.getChildFile(bridge.instanceId + ".json");
    const auto live = folder.getChildFile("1111aaaa.json");
    const auto dead = folder.getChildFile("2222bbbb.json");
    const auto deadOtherName = folder.getChildFile("notes.json");
    const auto malformed = folder.getChildFile("3333cccc.json");
    const auto otherProtocol = folder.getChildFile("4444dddd.json");
    const auto linked = folder.getChildFile("5555eeee.json");
    const auto linkTarget = folder.getParentDirectory().getChildFile("elsewhere.json");

    // A stale file under the bridge's own name, with an old token and a dead port. Switching on
    // must replace it.
    writeRaw(own, entryText(bridge.instanceId, deadPort, "alt"));
    writeRaw(live, entryText("1111aaaa", livePort, "t1"));
    writeRaw(dead, entryText("2222bbbb", deadPort, "t2"));
    // Same ID and dead port as the entry above, but under a file name that does not match the ID.
    writeRaw(deadOtherName, entryText("2222bbbb", deadPort, "t3"));
    writeRaw(malformed, "{ \"protokoll\": 1, \"port\": ");
    writeRaw(otherProtocol, entryText("4444dddd", deadPort, "t4", 2));
    // The real file lies outside the folder and only a link to it inside, so the test can see
    // whether the sweep follows links.
    writeRaw(linkTarget, entryText("5555eeee", deadPort, "t5"));
    ASSERT_TRUE(linkTarget.createSymbolicLink(linked, true));

    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    // Switching on triggers the sweep and writes the bridge's own entry.
    bridge.setEnabled(true);

    // Only this file meets each condition: readable, protocol 1, a name that matches its ID, not a
    // link, and a port without a listener.
    EXPECT_FALSE(dead.exists());
    EXPECT_TRUE(live.existsAsFile());
    // Since this file stays, its ID 2222bbbb may still turn up in the list of instances below.
    EXPECT_TRUE(deadOtherName.existsAsFile());
    EXPECT_TRUE(malformed.existsAsFile());
    EXPECT_TRUE(otherProtocol.existsAsFile());
    EXPECT_TRUE(linked.isSymbolicLink());
    EXPECT_TRUE(linkTarget.existsAsFile());

    juce::var content;
    ASSERT_TRUE(bridge::parseJson(own.loadFileAsString(), content));
    EXPECT_EQ((int) content["port"], bridge.port.load());
    EXPECT_EQ(content["token"].toString(), bridge.token);

    // Neither the symlink nor the other protocol is offered to a client.
    for (const auto& entry : bridge::registeredInstances())
        EXPECT_TRUE(entry.id == bridge.instanceId || entry.id == "1111aaaa" || entry.id == "2222bbbb") << entry.id;

    // The processor goes first, while its registration file is still there to be removed. The link
    // target lies outside the folder and needs its own deletion.
    processor.reset();
    folder.deleteRecursively();
    linkTarget.deleteFile();
}
