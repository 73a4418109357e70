#pragma once

// Helpers for the bridge tests, whose programs get their message loop from
// tests/support/GuiEnvironment.cpp: a way to pump it while another thread plays the client,
// and a raw loopback client that can misbehave in every way a real local process could.

#include "bridge/AiBridge.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace bridgetest
{
// Runs the message loop until `done` holds or the guard runs out (a guard against hangs,
// not a timing assertion).
inline bool pumpUntil(const std::function<bool()>& done, int guardMs = 30000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) guardMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }

    return true;
}

// Runs `work` on a thread of its own while this (the message) thread keeps the loop going.
template <typename Work>
auto whilePumping(Work work) -> decltype(work())
{
    auto future = std::async(std::launch::async, std::move(work));
    pumpUntil([&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 120000);
    return future.get();
}

// A plain POSIX loopback client.
class RawClient
{
public:
    explicit RawClient(int port, int receiveBufferBytes = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);

        if (receiveBufferBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t) port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, (const sockaddr*) &address, sizeof(address)) == 0;
    }

    ~RawClient() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool isConnected() const { return connected; }

    // Sends everything it can; a peer that has closed just ends the send.
    bool send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t) n;
        }
        return true;
    }

    // Everything the server sends until it closes the connection (or the guard runs out).
    std::string readAll(int guardMs = 30000)
    {
        std::string received;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        char buffer[65536];

        while (std::chrono::steady_clock::now() < until)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;

            const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            received.append(buffer, (size_t) n);
        }

        return received;
    }

private:
    int fd = -1;
    bool connected = false;
};

inline std::string requestLine(const juce::String& token, const juce::String& method,
                               const juce::var& parameter = {}, const juce::String& client = "Test")
{
    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty("token", token);
    request->setProperty("methode", method);
    request->setProperty("parameter", parameter);
    if (client.isNotEmpty())
        request->setProperty("client", client);
    return bridge::toJson(juce::var(request.release())).toStdString() + "\n";
}

// Parses one answer line (with its line feed) into a var; void when it is not one JSON line.
inline juce::var parseAnswer(const std::string& received)
{
    if (received.empty() || received.back() != '\n')
        return {};

    juce::var parsed;
    bridge::parseJson(juce::String::fromUTF8(received.data(), (int) received.size() - 1), parsed);
    return parsed;
}

inline juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto result = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        result->setProperty(key, value);
    return juce::var(result.release());
}

inline juce::StringArray keysOf(const juce::var& value)
{
    juce::StringArray keys;
    if (auto* o = value.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add(property.name.toString());
    return keys;
}

inline juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

// A processor whose bridge the control timer keeps switched on: the state property says so,
// so the 15 Hz tick does not undo it.
inline std::unique_ptr<GlimmerhainProcessor> makeProcessorWithBridge(bool confirm = true)
{
    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    processor->apvts.state.setProperty("ai_confirm", confirm, nullptr);
    processor->bridge->confirmProposals = confirm;
    processor->bridge->setEnabled(true);
    return processor;
}

// A fresh processor whose bridge methods a test calls as the dispatcher would.
class MethodTest : public ::testing::Test
{
protected:
    void SetUp() override { processor = std::make_unique<GlimmerhainProcessor>(); }

    AiBridge& bridge() { return *processor->bridge; }

    juce::var run(const juce::String& method, const juce::var& parameter, juce::String& error,
                  const juce::String& client = "Claude")
    {
        return bridge().dispatch(method, parameter, client, error);
    }

    // A call that must succeed.
    juce::var call(const juce::String& method, const juce::var& parameter = {})
    {
        juce::String error;
        auto result = run(method, parameter, error);
        EXPECT_EQ(error, "") << method;
        return result;
    }

    // A call that must fail; its error text.
    juce::String failure(const juce::String& method, const juce::var& parameter = {})
    {
        juce::String error;
        run(method, parameter, error);
        EXPECT_NE(error, "") << method;
        return error;
    }

    float value(const juce::String& id)
    {
        auto* parameter = processor->apvts.getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    }

    std::array<int, 9> currentOrder() const
    {
        std::array<int, 9> slots {};
        for (size_t i = 0; i < 9; ++i)
            slots[i] = processor->order[i].load();
        return slots;
    }

    std::unique_ptr<GlimmerhainProcessor> processor;
};
} // namespace bridgetest
