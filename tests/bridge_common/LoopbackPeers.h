#pragma once

// Loopback fixtures for the bridge tests: a connected socket pair and a fake plug-in
// instance that records request lines and answers as the test says.

#include "bridge_common/BridgeCommon.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace testpeers
{

inline bool sendRaw(juce::StreamingSocket& socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send(socket.getRawSocketHandle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

/** A loopback port on which nothing listens any more. */
inline int deadPort()
{
    juce::StreamingSocket s;
    s.createListener(0, "127.0.0.1");
    return s.getBoundPort();
}

struct SocketPair
{
    std::unique_ptr<juce::StreamingSocket> client, server;

    SocketPair()
    {
        juce::StreamingSocket listener;
        if (! listener.createListener(0, "127.0.0.1"))
            return;

        client = std::make_unique<juce::StreamingSocket>();
        if (! client->connect("127.0.0.1", listener.getBoundPort(), 2000))
            return;

        server.reset(listener.waitForNextConnection());
    }

    bool ok() const { return client != nullptr && server != nullptr && client->isConnected(); }
};

/** A stand-in for a plug-in instance on a loopback port: reads one request line per
    connection, records it, and lets `respond` answer (or not). */
class FakeInstance
{
public:
    using Responder = std::function<void(juce::StreamingSocket&, const juce::String& requestLine)>;

    explicit FakeInstance(Responder responder) : respond(std::move(responder))
    {
        listening = listener.createListener(0, "127.0.0.1");
        if (listening)
            worker = std::thread([this] { run(); });
    }

    ~FakeInstance()
    {
        stopping = true;
        listener.close();
        if (worker.joinable())
            worker.join();
    }

    int port() const { return listening ? listener.getBoundPort() : 0; }

    std::vector<juce::String> requests() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

    /** An answer line as the plug-in would write it. */
    static Responder answering(const std::string& rawLine)
    {
        return [rawLine](juce::StreamingSocket& socket, const juce::String&) { sendRaw(socket, rawLine); };
    }

private:
    void run()
    {
        while (! stopping)
        {
            std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
            if (connection == nullptr)
                continue;

            juce::String line;
            const bool gotLine = bridge::readLine(*connection, line, 3000, [this] { return stopping.load(); });
            {
                std::lock_guard<std::mutex> guard(lock);
                if (gotLine)
                    received.push_back(line);
            }
            if (gotLine && respond)
                respond(*connection, line);
        }
    }

    Responder respond;
    juce::StreamingSocket listener;
    bool listening = false;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<juce::String> received;
    std::thread worker;
};

} // namespace testpeers
