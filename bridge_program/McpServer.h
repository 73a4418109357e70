#pragma once

// The MCP server of glimmerhain-bridge: JSON-RPC 2.0 messages in, replies out, and the
// eleven tools that reach the plug-in instances.

#include "bridge_program/BridgeClient.h"

#include <functional>
#include <utility>
#include <vector>

namespace bridge
{

struct McpServer
{
    struct Tool
    {
        const char* name;
        const char* methode;      // plug-in method; empty for the locally answered "instanzen"
        const char* description;  // UTF-8
        std::function<juce::var()> schema;
        bool readOnly;
    };

    std::function<std::vector<Instance>()> listInstances = [] { return liveInstances(); };
    int timeoutMs = 20000;
    juce::String clientName = "KI";

    /** The reply to one message or batch; void when nothing is to be written. */
    juce::var handle(const juce::var& message);

    juce::var initialize(const juce::var& params);
    juce::var toolsList();
    juce::var callTool(const juce::var& params);
    juce::var listAll(const std::vector<Instance>& instances);
    const Instance* pick(const std::vector<Instance>& instances, const juce::String& wanted,
                         juce::String& error);

    static const std::vector<Tool>& tools();
    static juce::String describe(const Instance& instance);
    static juce::var textResult(const juce::String& text, bool isError);

    static juce::var result(const juce::var& id, const juce::var& result);
    static juce::var error(const juce::var& id, int code, const juce::String& message);
    static juce::var obj();
    static juce::var with(juce::var object, const juce::Identifier& key, const juce::var& value);
    static juce::var schema(const std::vector<std::pair<const char*, juce::var>>& props,
                            const std::vector<const char*>& required);
    static juce::var prop(const char* type, const char* description);
};

} // namespace bridge
