#pragma once

// Limits shared by both ends of the loopback protocol.

#include <juce_core/juce_core.h>

#include <functional>

namespace bridge
{

constexpr int protocolVersion = 1;

/** The product's version, from the build, as both deliverables report it. */
constexpr const char* productVersion = GLIMMERHAIN_VERSION;
constexpr size_t maxLineBytes = 4194304;     // 4 MiB without a line feed ends the read
constexpr int receiveChunkBytes = 4096;
constexpr int defaultSendTimeoutMs = 5000;   // a peer that never reads cannot hold us longer
constexpr int waitSliceMs = 50;              // stop requests are seen at least this often
constexpr int maxJsonDepth = 64;
constexpr int maxJsonObjectMembers = 4096;   // per object, duplicates counted
constexpr int maxJsonKeyNames = 4096;        // distinct property names in one text
constexpr juce::int64 maxRegistrationFileBytes = 65536;

/** Asked between wait slices; returning true ends the wait as a failure. */
using StopPredicate = std::function<bool()>;

} // namespace bridge
