// The MCP server: JSON-RPC dispatch, the handshake, the tool list, the choice of the
// instance and the calls it forwards.

#include "bridge_program/McpServer.h"
#include "../bridge_common/LoopbackPeers.h"

#include <gtest/gtest.h>

using bridge::McpServer;
using testpeers::FakeInstance;

namespace
{
// Text that does not parse fails the test but does not stop it, and the message shows the text at
// fault.
juce::var json(const std::string& text)
{
    juce::var v;
    juce::String error;
    EXPECT_TRUE(bridge::parseJson(juce::String::fromUTF8(text.c_str()), v, &error)) << text << ": " << error;
    return v;
}

// A void var means that no reply is sent. The marker lets a table row expect that, and it cannot
// be mistaken for JSON, since it is not valid JSON.
std::string wire(const juce::var& v)
{
    return v.isVoid() ? std::string("(nothing)") : bridge::toJson(v).toStdString();
}

// The default port is for tests that only choose among instances and never connect. The token
// follows from the id, so a forwarded request shows which instance was picked.
bridge::Instance instance(const char* id, const char* track, int port = 1)
{
    bridge::Instance i;
    i.id = id;
    i.track = juce::String::fromUTF8(track);
    i.token = juce::String("tok-") + id;
    i.port = port;
    return i;
}

// Without arguments the "arguments" member is left out altogether, so toolCall("analyse") becomes
// {"name": "analyse"}.
juce::var toolCall(const char* name, const std::string& arguments = {})
{
    return json("{\"name\": \"" + std::string(name) + "\"" + (arguments.empty() ? "" : ", \"arguments\": " + arguments) + "}");
}

juce::String resultText(const juce::var& toolResult) { return toolResult["content"][0]["text"].toString(); }
// A missing member reads as void and so as false, which means a result without the flag counts as
// a success.
bool isError(const juce::var& toolResult) { return (bool) toolResult["isError"]; }

// The literals are split after some escapes because \x takes in every hex digit that follows: the
// c of "cke", the f of "ffnen" and the B of "Br" would otherwise become part of the escape.
const char* const noInstanceText =
    "Keine Glimmerhain-Instanz mit eingeschalteter KI-Br\xc3\xbc" "cke gefunden. Im Plugin oben \xc2\xbbKI-Br\xc3\xbc"
    "cke\xc2\xab \xc3\xb6" "ffnen und \xc2\xbb" "Br\xc3\xbc" "cke aktiv\xc2\xab einschalten.";
} // namespace

// Requests go in as parsed JSON and replies are compared as serialised text, so member order,
// spacing and escapes are fixed too.
TEST(McpDispatch, answersAsJsonRpcSaysAndTheWireKeepsItsForms)
{
    // An id returns in the type it came in. Without one, an unknown method gets no reply, yet ping
    // is answered with a null id. Method names are case sensitive, and a control character in one
    // goes back out as an escape. A value that is neither object nor array is a parse error. A
    // batch collects just the replies that exist, so three entries with one unknown notification
    // give two, and a batch that yields none gives nothing at all.
    const struct { const char* request; const char* reply; } cases[] = {
        { R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})", R"({"jsonrpc": "2.0", "id": 1, "result": {}})" },
        { R"({"jsonrpc": "2.0", "id": "abc", "method": "ping"})", R"({"jsonrpc": "2.0", "id": "abc", "result": {}})" },
        { R"({"jsonrpc": "2.0", "method": "ping"})", R"({"jsonrpc": "2.0", "id": null, "result": {}})" },
        { R"({"jsonrpc": "2.0", "id": 7, "method": "foo"})",
          R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32601, "message": "Method not found: foo"}})" },
        { R"({"jsonrpc": "2.0", "id": 8, "method": "Ping"})",
          R"({"jsonrpc": "2.0", "id": 8, "error": {"code": -32601, "message": "Method not found: Ping"}})" },
        { R"({"jsonrpc": "2.0", "id": 9, "method": "bell\u0007"})",
          R"({"jsonrpc": "2.0", "id": 9, "error": {"code": -32601, "message": "Method not found: bell\u0007"}})" },
        { R"({"jsonrpc": "2.0", "method": "foo"})", "(nothing)" },
        { R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", "(nothing)" },
        { R"({"jsonrpc": "2.0", "id": 2, "method": "resources/list"})", R"({"jsonrpc": "2.0", "id": 2, "result": {"resources": []}})" },
        { R"({"jsonrpc": "2.0", "id": 3, "method": "prompts/list"})", R"({"jsonrpc": "2.0", "id": 3, "result": {"prompts": []}})" },
        { "42", R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})" },
        { "null", R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})" },
        { R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"}, {"jsonrpc": "2.0", "method": "x"}, {"jsonrpc": "2.0", "id": 2, "method": "ping"}])",
          R"([{"jsonrpc": "2.0", "id": 1, "result": {}}, {"jsonrpc": "2.0", "id": 2, "result": {}}])" },
        { R"([{"jsonrpc": "2.0", "method": "notifications/initialized"}])", "(nothing)" },
        { "[]", "(nothing)" },
    };

    McpServer server;
    // The replaced lookup keeps the test independent of any registration files on the machine.
    server.listInstances = [] { return std::vector<bridge::Instance>(); };

    for (const auto& c : cases)
        EXPECT_EQ(wire(server.handle(json(c.request))), c.reply) << c.request;
}

TEST(McpHandshake, negotiatesTheVersionAndNamesTheClient)
{
    // The three listed versions are echoed. A newer one, a number or a missing entry gets
    // 2025-06-18. A missing name leaves the default "KI", while an empty one is taken as given,
    // and a name of 50 characters is cut to its first 40.
    const struct { const char* params; const char* version; const char* client; } cases[] = {
        { R"({"protocolVersion": "2024-11-05", "clientInfo": {"name": "claude-ai"}})", "2024-11-05", "claude-ai" },
        { R"({"protocolVersion": "2025-03-26"})", "2025-03-26", "KI" },
        { R"({"protocolVersion": "2025-06-18"})", "2025-06-18", "KI" },
        { R"({"protocolVersion": "2025-11-25", "clientInfo": {}})", "2025-06-18", "KI" },
        { R"({"protocolVersion": 42, "clientInfo": "text"})", "2025-06-18", "KI" },
        { R"({"clientInfo": {"name": ""}})", "2025-06-18", "" },
        { R"({"clientInfo": {"name": "12345678901234567890123456789012345678901234567890"}})", "2025-06-18",
          "1234567890123456789012345678901234567890" },
    };

    for (const auto& c : cases)
    {
        // The client name outlasts a handshake, so every row needs a fresh server.
        McpServer server;
        const auto answer = server.initialize(json(c.params));
        EXPECT_EQ(answer["protocolVersion"].toString(), c.version) << c.params;
        EXPECT_EQ(server.clientName, c.client) << c.params;
    }

    McpServer server;
    // A clientInfo of the wrong type leaves the earlier name in place and does not put the default
    // back.
    server.clientName = "vorher";
    server.initialize(json(R"({"clientInfo": "text"})"));
    EXPECT_EQ(server.clientName, "vorher");

    const auto answer = server.initialize(json("{}"));
    // Only the beginning is compared literally, which pins the member order, the capabilities and
    // the server's name and version. The end of the long instructions is checked separately below.
    const std::string prefix = R"({"protocolVersion": "2025-06-18", "capabilities": {"tools": {"listChanged": false}}, )"
                               R"("serverInfo": {"name": "glimmerhain", "title": "Glimmerhain KI-Bruecke", "version": "1.0.1"}, )"
                               R"("instructions": "Glimmerhain ist eine Mastering-Suite (Varnel Soft) mit neun Modulen)";
    EXPECT_EQ(wire(answer).rfind(prefix, 0), 0u) << wire(answer);
    // The four are protocolVersion, capabilities, serverInfo and instructions, so an extra member
    // would fail here.
    EXPECT_EQ(answer.getDynamicObject()->getProperties().size(), 4);
    const auto instructions = answer["instructions"].toString();
    EXPECT_TRUE(instructions.endsWith("Sei ehrlich, wenn eine Messung keine klare Aussage erlaubt."));
    EXPECT_FALSE(instructions.containsAnyOf("\r\n"));
}

// The comparison is exact, so any change to a tool's name, description or schema needs the same
// change in the golden file.
TEST(McpTools, toolListMatchesTheGoldenFile)
{
    const auto golden = juce::File(GLIM_TEST_DATA_DIR).getChildFile("tools-list.golden.json").loadFileAsString();
    // An unreadable file loads as an empty string. This check reports that plainly, before it
    // could show up as a huge difference.
    ASSERT_TRUE(golden.isNotEmpty());

    McpServer server;
    // The line end is passed explicitly as \n, and the file ends with one more that the serialiser
    // does not write.
    EXPECT_EQ(bridge::toJson(server.toolsList(), false, "\n") + "\n", golden);
}

// A choice succeeds only when exactly one instance remains. Otherwise the error lists the
// candidates, so that the AI client can ask again with a better value.
TEST(McpTools, pickFindsExactlyOneInstanceOrSaysWhyNot)
{
    const auto vox = instance("a1b2c3d4", "Lead Vox");
    const auto bare = instance("0f0f0f0f", "");
    // Its track name contains the id of the first instance, which makes that id ambiguous.
    const auto clash = instance("12345678", "Take a1b2c3d4");
    // An instance without a track is listed by its id alone, and the entries keep the order of the
    // list.
    const juce::String both = juce::String::fromUTF8("Vorhanden: Spur \xc2\xbbLead Vox\xc2\xab, Instanz a1b2c3d4; Instanz 0f0f0f0f");

    // The wanted text matches a whole id or a part of a track name in any case, so "vox" finds
    // "Lead Vox". An exact id gets no preference: "a1b2c3d4" is the id of one instance and part of
    // the other's track, which makes two matches and hence an error.
    const struct { const char* name; std::vector<bridge::Instance> list; const char* wanted; const char* pickedId; juce::String error; } cases[] = {
        { "none running", {}, "", nullptr, juce::String::fromUTF8(noInstanceText) },
        { "one, nothing asked", { vox }, "", "a1b2c3d4", {} },
        { "two, nothing asked", { vox, bare }, "", nullptr, "Mehrere Instanzen laufen, bitte 'instanz' angeben. " + both },
        { "track part in other case", { vox, bare }, "vox", "a1b2c3d4", {} },
        { "exact id", { vox, bare }, "0f0f0f0f", "0f0f0f0f", {} },
        { "no match", { vox, bare }, "zz", nullptr, "Keine Instanz passt zu 'zz'. " + both },
        { "id also inside another track", { vox, clash }, "a1b2c3d4", nullptr,
          juce::String::fromUTF8("Mehrere Instanzen laufen, bitte 'instanz' angeben. Vorhanden: Spur \xc2\xbbLead Vox\xc2\xab, "
                                 "Instanz a1b2c3d4; Spur \xc2\xbbTake a1b2c3d4\xc2\xab, Instanz 12345678") },
    };

    McpServer server;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String error;
        const auto* picked = server.pick(c.list, c.wanted, error);
        if (c.pickedId != nullptr)
        {
            // This has to stop the test, because the next line dereferences the pointer.
            ASSERT_NE(picked, nullptr);
            EXPECT_EQ(picked->id, c.pickedId);
            EXPECT_TRUE(error.isEmpty());
        }
        else
        {
            EXPECT_EQ(picked, nullptr);
            EXPECT_EQ(error, c.error);
        }
    }
}

// The "instanz" argument serves the choice of the instance and is taken out before forwarding. The
// remaining arguments reach the plugin unchanged and in their order.
TEST(McpTools, callsAreForwardedToTheirMethodWithTheArgumentsInOrder)
{
    FakeInstance plugin(FakeInstance::answering("{\"ok\": true, \"ergebnis\": {\"a\": 1}}\n"));

    McpServer server;
    // The lookup runs when a tool is called and hands out the fake plugin's real port, so the
    // server connects to it as to a running instance.
    server.listInstances = [&] { return std::vector<bridge::Instance> { instance("a1b2c3d4", "Lead Vox", plugin.port()) }; };
    // The name given in the handshake must appear as "client" in every forwarded request.
    server.initialize(json(R"({"clientInfo": {"name": "Claude"}})"));

    // Three tools have a name that differs from their method: einstellungen_lesen,
    // einstellungen_aendern and vorschlag_status. The other seven pass under their own name.
    const struct { const char* tool; const char* methode; } rows[] = {
        { "analyse", "analyse" }, { "einstellungen_lesen", "einstellungen" }, { "einstellungen_aendern", "aendern" },
        { "vorschlag_status", "vorschlag" }, { "assistent_starten", "assistent_starten" },
        { "assistent_status", "assistent_status" }, { "schnappschuss_speichern", "schnappschuss_speichern" },
        { "schnappschuss_laden", "schnappschuss_laden" }, { "referenz_laden", "referenz_laden" },
        { "messung_zuruecksetzen", "messung_zuruecksetzen" },
    };

    for (const auto& row : rows)
    {
        const auto result = server.callTool(toolCall(row.tool, R"({"zuerst": 1, "instanz": "vox", "extra": {"x": [true]}})"));
        EXPECT_FALSE(isError(result)) << row.tool;
        // The result is handed on as indented JSON text with CRLF line ends, the form toJson is
        // not asked for in the golden file test.
        EXPECT_EQ(resultText(result), "{\r\n  \"a\": 1\r\n}") << row.tool;
    }

    const auto requests = plugin.requests();
    // One request per call is expected, and since the calls run one after another, request i
    // belongs to row i.
    ASSERT_EQ(requests.size(), std::size(rows));
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], "{\"token\": \"tok-a1b2c3d4\", \"methode\": \"" + juce::String(rows[i].methode)
                                   + "\", \"parameter\": {\"zuerst\": 1, \"extra\": {\"x\": [true]}}, \"client\": \"Claude\"}");
}

// A failing tool still gives a regular tool result with isError set, so the AI client can read the
// reason as text.
TEST(McpTools, failuresComeBackAsToolResultsThatSayWhat)
{
    FakeInstance refusing(FakeInstance::answering("{\"ok\": false, \"fehler\": \"Unbekannte Methode: analyse\"}\n"));
    FakeInstance empty(FakeInstance::answering("{\"ok\": true}\n"));

    // The lookup captures this list by reference, so changing it between checks changes what the
    // server finds on its next call.
    std::vector<bridge::Instance> running;
    McpServer server;
    server.listInstances = [&] { return running; };

    auto check = [&](const juce::var& params, bool expectError, const juce::String& expectText) {
        const auto result = server.callTool(params);
        EXPECT_EQ(wire(result["content"][0]["type"]), "\"text\"");
        EXPECT_EQ(isError(result), expectError);
        EXPECT_EQ(resultText(result), expectText);
    };

    // The unknown name is reported although no instance runs, so the name is checked before an
    // instance is looked for.
    check(toolCall("gibtsnicht"), true, "Unbekanntes Werkzeug: gibtsnicht");
    // Having no instance is a valid answer for the listing tool, so it is no error there. For a
    // tool that needs an instance, the same text is one.
    check(toolCall("instanzen"), false, juce::String::fromUTF8(noInstanceText));
    check(toolCall("analyse"), true, juce::String::fromUTF8(noInstanceText));

    // This peer refuses every request with the same text, which is why the listing check further
    // down also speaks of "analyse" although it asks for "info". The server puts the track and id
    // in front, so the reader knows which instance refused.
    running = { instance("a1b2c3d4", "Lead Vox", refusing.port()) };
    check(toolCall("analyse"), true, juce::String::fromUTF8("Glimmerhain (Spur \xc2\xbbLead Vox\xc2\xab, Instanz a1b2c3d4): Unbekannte Methode: analyse"));

    // Registered and reachable, but no "info" answer: a failure, not "nothing runs".
    check(toolCall("instanzen"), true,
          juce::String::fromUTF8("Keine der angemeldeten Glimmerhain-Instanzen antwortet. Glimmerhain (Spur \xc2\xbbLead Vox\xc2\xab, "
                                 "Instanz a1b2c3d4): Unbekannte Methode: analyse"));

    running = { instance("0f0f0f0f", "", empty.port()) };
    // An answer with ok but no result counts as a success, and the missing value is shown as the
    // text "null".
    check(toolCall("assistent_status"), false, "null");
}

// One refusing instance is left out without an error as long as another answers. The failure text
// of the previous test appears only when none does.
TEST(McpTools, instanzenListsTheInfoOfEveryInstanceThatAnswers)
{
    FakeInstance first(FakeInstance::answering("{\"ok\": true, \"ergebnis\": {\"instanz\": \"a1b2c3d4\", \"spur\": \"Bass\"}}\n"));
    FakeInstance second(FakeInstance::answering("{\"ok\": false, \"fehler\": \"Plugin wird geschlossen\"}\n"));

    McpServer server;
    server.listInstances = [&] {
        return std::vector<bridge::Instance> { instance("a1b2c3d4", "Bass", first.port()), instance("0f0f0f0f", "", second.port()) };
    };

    const auto result = server.callTool(toolCall("instanzen"));
    EXPECT_FALSE(isError(result));
    // The answer is an array even for a single instance, and it holds the info object as the
    // plugin sent it.
    EXPECT_EQ(resultText(result), "[\r\n  {\r\n    \"instanz\": \"a1b2c3d4\",\r\n    \"spur\": \"Bass\"\r\n  }\r\n]");
    ASSERT_EQ(first.requests().size(), 1u);
    // No handshake took place here, so the request carries the default client name "KI", and its
    // parameters are an empty object, not a missing one.
    EXPECT_TRUE(first.requests()[0].contains("\"methode\": \"info\", \"parameter\": {}, \"client\": \"KI\""));
}
