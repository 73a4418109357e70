// Lines an AI client sends to glimmerhain-bridge: every message or batch gets an answer the
// wire can carry (or none), never a crash. The two listed instances refuse every connection.
#include "FuzzSupport.h"

#include "bridge_common/Json.h"
#include "bridge_common/LineFraming.h"
#include "bridge_program/McpServer.h"

#include <cstdint>

namespace
{
    bridge::McpServer& server()
    {
        static bridge::McpServer s = []
        {
            bridge::McpServer m;
            m.timeoutMs = 50;
            m.listInstances = []
            {
                std::vector<bridge::Instance> list(2);
                list[0].id = "a1";
                list[0].track = juce::String::fromUTF8("Spur Ä");
                list[0].token = "tok-a1";
                list[0].port = 1;
                list[1].id = "b2";
                list[1].token = "tok-b2";
                list[1].port = 1;
                return list;
            };
            return m;
        }();
        return s;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    glimfuzz::useFreshHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var message;
    if (! bridge::parseJson(bridge::decodeUtf8Lossy(reinterpret_cast<const char*>(data), size), message))
        return 0;

    const auto reply = server().handle(message);
    if (! reply.isVoid())
    {
        juce::var back;
        glimfuzz::check(bridge::parseJson(bridge::toJson(reply), back));
    }
    return 0;
}
