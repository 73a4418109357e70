// The bridge program's client: the texts an AI client sees when an instance misbehaves,
// and which registration files the discovery clears away.

#include "bridge_program/BridgeClient.h"
#include "../bridge_common/LoopbackPeers.h"

#include <gtest/gtest.h>

#include <thread>

using testpeers::FakeInstance;
using testpeers::deadPort;
using testpeers::sendRaw;

namespace
{
juce::var registration(const juce::String& id, int port)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("protokoll", 1);
    o->setProperty("instanz", id);
    o->setProperty("port", port);
    o->setProperty("token", "tok-" + id);
    o->setProperty("spur", "");
    return juce::var(o);
}
} // namespace

TEST(BridgeCall, everyTransportFailureHasItsOwnText)
{
    const struct { const char* name; FakeInstance::Responder respond; int timeoutMs; const char* error; } cases[] = {
        { "closes without answering", [](juce::StreamingSocket&, const juce::String&) {}, 20000,
          "Keine Antwort (Zeitueberschreitung)" },
        { "stays silent", [](juce::StreamingSocket&, const juce::String&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(800)); }, 300,
          "Keine Antwort (Zeitueberschreitung)" },
        { "answers more than 4 MiB without a line end", [](juce::StreamingSocket& s, const juce::String&) {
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
        EXPECT_EQ(error, juce::String::fromUTF8(c.error));
    }

    const int port = deadPort();
    juce::String error;
    bridge::call(port, "tok", "info", {}, "KI", 20000, error);
    EXPECT_EQ(error, "Instanz antwortet nicht (Port " + juce::String(port) + ")");
}

TEST(BridgeCall, requestGoesOutAsOneLineAndTheResultComesBack)
{
    FakeInstance instance([](juce::StreamingSocket& s, const juce::String&) {
        sendRaw(s, "{\"ok\": true, ");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendRaw(s, "\"ergebnis\": {\"a\": [1, ");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendRaw(s, "2]}}\n");
    });

    auto* parameter = new juce::DynamicObject();
    parameter->setProperty("begruendung", juce::String::fromUTF8("zwei\nZeilen \xc3\xbc"));
    juce::String error;
    const auto result = bridge::call(instance.port(), "geheim", "aendern", juce::var(parameter), "Claude", 20000, error);

    EXPECT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(bridge::toJson(result), "{\"a\": [1, 2]}");

    const auto requests = instance.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], juce::String::fromUTF8(
        "{\"token\": \"geheim\", \"methode\": \"aendern\", \"parameter\": {\"begruendung\": \"zwei\\nZeilen \xc3\xbc\"}, \"client\": \"Claude\"}"));
}

TEST(BridgeCall, okWithoutResultIsSuccessWithNothing)
{
    FakeInstance instance(FakeInstance::answering("{\"ok\": true}\n"));
    juce::String error;
    EXPECT_TRUE(bridge::call(instance.port(), "t", "info", {}, "KI", 20000, error).isVoid());
    EXPECT_TRUE(error.isEmpty());
}

TEST(LiveInstances, deadFilesGoLiveAndMalformedOnesStay)
{
    const auto folder = bridge::registrationFolder();
    folder.deleteRecursively();

    FakeInstance live(nullptr);
    bridge::writeRegistrationFile("0000aaaa", registration("0000aaaa", live.port()));
    bridge::writeRegistrationFile("0000bbbb", registration("0000bbbb", deadPort()));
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
