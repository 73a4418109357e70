#pragma once

// One JSON text per line over a connected socket, in both directions.

#include "bridge_common/Limits.h"

namespace bridge
{

/** Replaces every line feed in `text` with a blank, appends one, and sends the UTF-8 bytes
    with MSG_NOSIGNAL, waiting out a full send buffer in 50 ms slices, within timeoutMs
    overall. True when every byte was sent; false on failure, the deadline or a stop request. */
bool writeLine(juce::StreamingSocket& connection, const juce::String& text,
               int timeoutMs = defaultSendTimeoutMs, const StopPredicate& shouldStop = {});

/** The same on a raw connected socket. A timeoutMs of 0 makes exactly one attempt. */
bool writeLine(int fd, const juce::String& text, int timeoutMs = defaultSendTimeoutMs,
               const StopPredicate& shouldStop = {});

/** Reads up to the first line feed within timeoutMs, waiting in 50 ms slices so that
    shouldStop is seen. The text before the line feed is decoded as UTF-8 (invalid sequences
    and NUL bytes become U+FFFD) and trimmed; bytes after it are dropped. False on time-out,
    stop, a closed connection, or a line of more than maxLineBytes. */
bool readLine(juce::StreamingSocket& connection, juce::String& line, int timeoutMs,
              const StopPredicate& shouldStop = {});

/** UTF-8 decoding that never asserts: invalid sequences and NUL bytes become U+FFFD. */
juce::String decodeUtf8Lossy(const char* data, size_t numBytes);

/** Makes a process survive a reader that left before our write ended (a closed stdout pipe).
    The bridge program calls it; the plug-in shares its process with a host and relies on
    writeLine's MSG_NOSIGNAL instead. */
void ignoreSigpipe();

} // namespace bridge
