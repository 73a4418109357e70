// The loopback server under a hostile local process: a flood of connections that never
// authenticate must not keep a legitimate client waiting, and lines without the token must
// cost no lasting memory.

#include "BridgeTestSupport.h"

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <vector>

using namespace bridgetest;

namespace
{
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Opens without waiting for the server to accept: a flood never waits for its victim.
int connectQuietly(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t) port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, (const sockaddr*) &address, sizeof(address));
    return fd;
}

void sendSome(int fd, const std::string& bytes)
{
    [[maybe_unused]] const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}
} // namespace

TEST(BridgeUnderAttack, AFloodOfUnauthenticatedConnectionsLeavesALegitimateClientAnsweredWithinASecond)
{
    auto processor = makeProcessorWithBridge();
    const int port = processor->bridge->port.load();
    const auto token = processor->bridge->token;

    std::atomic<bool> flooding { true };
    std::atomic<int> opened { 0 };

    // 200 idle and slow connections held open throughout, and idle, slow, huge, garbage and
    // deep ones coming and going, for as long as the legitimate client is measured.
    std::thread flood([&]
    {
        const std::string huge(256 * 1024, 'x');
        const std::string deep = std::string(100000, '[') + "\n";
        std::vector<int> held, open;
        int round = 0;

        for (int i = 0; i < 200; ++i, ++opened)
            held.push_back(connectQuietly(port));

        while (flooding.load())
        {
            for (size_t i = 0; i < held.size(); i += 4)
                sendSome(held[i], " ");

            for (int i = 0; i < 40; ++i, ++round)
            {
                const int fd = connectQuietly(port);
                ++opened;
                switch (round % 5)
                {
                    case 0: break;                                         // idle
                    case 1: sendSome(fd, "{\"tok"); break;                 // slow: more follows
                    case 2: sendSome(fd, huge); break;                     // huge, no line feed
                    case 3: sendSome(fd, "\x01\xff garbage\n"); break;     // garbage
                    case 4: sendSome(fd, deep); break;                     // deep nesting
                }
                open.push_back(fd);
            }

            for (size_t i = 1; i < open.size(); i += 5)
                sendSome(open[i], "e");

            while (open.size() > 300)
            {
                ::close(open.front());
                open.erase(open.begin());
            }

            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        for (const int fd : open)
            ::close(fd);
        for (const int fd : held)
            ::close(fd);
    });

    const auto slowest = whilePumping([&]
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double worstMs = 0.0;

        for (int i = 0; i < 12; ++i)
        {
            const auto started = std::chrono::steady_clock::now();
            RawClient client(port);
            client.send(requestLine(token, "vorschlag"));
            const auto answer = parseAnswer(client.readAll(10000));
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;

            EXPECT_TRUE((bool) answer["ok"]) << "request " << i;
            worstMs = std::max(worstMs, took.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }

        flooding = false;
        return worstMs;
    });

    flood.join();
    RecordProperty("slowest_answer_ms", juce::String(slowest, 1).toStdString());
    std::cout << "slowest legitimate answer during the flood of " << opened.load() << " connections: " << slowest << " ms\n";
    EXPECT_GT(opened.load(), 500);
    EXPECT_LT(slowest, 1000.0);
    EXPECT_EQ(processor->bridge->requestCount.load(), 12);
}

// AddressSanitizer holds freed memory back in its quarantine (256 MB by default), so there the
// resident size says nothing about what the bridge keeps; that build still checks every access.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define GLIM_QUARANTINED_FREES 1
 #endif
#endif
#ifdef __SANITIZE_ADDRESS__
 #define GLIM_QUARANTINED_FREES 1
#endif

namespace
{
// 300 lines of 4000 new names each, sent by `sendLines(from, to)`: a first round of 20 settles
// the allocator's pools, the other 280 may not grow them much further.
void expectNoLastingGrowth(const std::function<bool(int, int)>& sendLines)
{
    ASSERT_TRUE(whilePumping([&] { return sendLines(0, 20); }));
    const auto before = residentKiB();
    ASSERT_TRUE(whilePumping([&] { return sendLines(20, 320); }));
    const auto grownKiB = residentKiB() - before;

    std::cout << "resident memory grown by " << grownKiB / 1024.0 << " MiB over 1.2 million new key names\n";
#ifndef GLIM_QUARANTINED_FREES
    EXPECT_LT(grownKiB, 16 * 1024);
#endif
}
} // namespace

TEST(BridgeUnderAttack, LinesOfNewKeyNamesWithoutTheTokenCostNoLastingMemory)
{
    auto processor = makeProcessorWithBridge();
    const int port = processor->bridge->port.load();

    // 300 lines of 4000 names never seen before: 1.2 million names a parse would intern for good.
    const auto sendLines = [port](int from, int to)
    {
        for (int line = from; line < to; ++line)
        {
            std::string text = "{";
            for (int key = 0; key < 4000; ++key)
                text += "\"n" + std::to_string(line) + "_" + std::to_string(key) + "_ungesehen\": 0, ";
            text += "\"token\": \"falsch\"}\n";

            RawClient client(port);
            client.send(text);
            if (parseAnswer(client.readAll())["ok"].isVoid())
                return false;
        }
        return true;
    };

    expectNoLastingGrowth(sendLines);
    EXPECT_EQ(processor->bridge->requestCount.load(), 0);
}

TEST(BridgeUnderAttack, AClientWithTheTokenCannotGrowMemoryWithNewKeyNames)
{
    auto processor = makeProcessorWithBridge();
    const int port = processor->bridge->port.load();
    const auto token = processor->bridge->token.toStdString();

    // As above, but with the token and a method: every parse used to intern its names for good.
    int refused = 0;
    const auto sendLines = [&](int from, int to)
    {
        for (int line = from; line < to; ++line)
        {
            std::string text = "{\"token\": \"" + token + "\", \"methode\": \"info\", \"parameter\": {";
            for (int key = 0; key < 4000; ++key)
                text += "\"m" + std::to_string(line) + "_" + std::to_string(key) + "_ungesehen\": 0, ";
            text += "\"x\": 0}}\n";

            RawClient client(port);
            client.send(text);
            const auto answer = parseAnswer(client.readAll());
            if (answer["ok"].isVoid())
                return false;
            refused += answer["fehler"].toString() == juce::String::fromUTF8("Anfrage abgelehnt: zu viele neue Schlüsselnamen") ? 1 : 0;
        }
        return true;
    };

    expectNoLastingGrowth(sendLines);
    EXPECT_GE(refused, 300);

    // Names the bridge has met before still pass.
    RawClient client(port);
    client.send(requestLine(processor->bridge->token, "info"));
    juce::var answer;
    ASSERT_TRUE(whilePumping([&] { answer = parseAnswer(client.readAll()); return true; }));
    EXPECT_TRUE((bool) answer["ok"]) << bridge::toJson(answer);
}

TEST(BridgeRegistrationFailure, AFileThatCannotBeWrittenShowsInTheStatusAndTheLog)
{
    // A plain file where the registration folder belongs: nothing can be written below it.
    const auto folder = bridge::registrationFolder();
    folder.deleteRecursively();
    ASSERT_TRUE(folder.getParentDirectory().createDirectory());
    ASSERT_TRUE(folder.replaceWithText("kein Ordner"));

    auto processor = makeProcessorWithBridge();
    EXPECT_TRUE(processor->bridge->getStatusText().startsWith(u8("Nicht auffindbar (Anmeldedatei fehlt) · Instanz ")));
    EXPECT_TRUE(processor->bridge->log.joinIntoString("\n").contains(u8("Anmeldedatei konnte nicht geschrieben werden")));

    processor.reset();
    ASSERT_TRUE(folder.deleteFile());
    processor = makeProcessorWithBridge();
    EXPECT_TRUE(processor->bridge->getStatusText().startsWith("Bereit"));
    processor.reset();
}

TEST(BridgeUnderAttack, ALineThatArrivesWhileARequestHoldsTheServerPastTheDeadlineIsStillAnswered)
{
    auto processor = makeProcessorWithBridge();
    auto& bridge = *processor->bridge;
    const int port = bridge.port.load();
    const auto token = bridge.token;

    // The first request keeps the message thread busy for longer than the request deadline.
    auto first = std::make_shared<std::atomic<bool>>(true);
    bridge.runOnMessageThread = [first](std::function<void()> job)
    {
        juce::MessageManager::callAsync([first, job]
        {
            if (first->exchange(false))
                juce::Thread::sleep(3500);
            job();
        });
    };

    const auto answers = whilePumping([&]
    {
        RawClient slow(port);
        RawClient later(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slow.send(requestLine(token, "vorschlag"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        later.send(requestLine(token, "vorschlag"));
        return std::make_pair(parseAnswer(slow.readAll()), parseAnswer(later.readAll()));
    });

    EXPECT_TRUE((bool) answers.first["ok"]);
    EXPECT_TRUE((bool) answers.second["ok"]);
}
