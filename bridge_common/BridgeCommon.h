#pragma once

// Shared by the plug-in's loopback server and glimmerhain-bridge: the product folder,
// the registration files, the line framing, the one JSON writer for the wire, and the
// small security helpers. juce_core only.

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace bridge
{

//==============================================================================
// Limits shared by both ends of the loopback protocol.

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

//==============================================================================
// Folders

/** The product's data folder: on Linux userApplicationDataDirectory/"Varnel Soft/Glimmerhain",
    on macOS below "Application Support". Everything the product stores derives from it. */
juce::File productFolder();

/** productFolder()/"Bruecke": the registration files of running instances. */
juce::File registrationFolder();

/** Creates `folder` (and missing parents) with mode 0700 for the last level; when the folder
    already exists, is ours and is not a symlink, its mode is set to 0700. False when the folder
    is missing afterwards, is a symlink, or belongs to someone else. */
bool ensurePrivateFolder(const juce::File& folder);

//==============================================================================
// Registration files

/** One registration entry as read back from its file. */
struct Instance
{
    juce::String id;
    juce::String track;
    juce::String token;
    int port = 0;
    int pid = 0;
    juce::File file;
};

/** True for "<8 lowercase hex digits>.json", the only names the sweep may delete. */
bool isInstanceFileName(const juce::String& fileName);

/** Reads one registration file with every check: no symlink, a regular file owned by us,
    not group- or world-writable, at most 64 KiB, JSON depth within limits, a JSON object,
    "protokoll" 1, a non-empty token, a port in 1..65535. False (and `out` untouched) otherwise. */
bool readRegistrationFile(const juce::File& file, Instance& out);

/** All acceptable entries directly in registrationFolder(), in directory order. */
std::vector<Instance> registeredInstances();

/** True when a TCP connection to 127.0.0.1:port opens within timeoutMs; it is closed at once. */
bool probePort(int port, int timeoutMs);

/** Deletes an entry's file found dead, but only when its name is an instance file name directly
    in the registration folder and a fresh read still shows the same port and token (a live
    instance may just have rewritten it). True when the file was deleted. */
bool removeStaleRegistration(const Instance& entry);

/** The sweep before a write: every entry other than ownId whose port does not accept a
    connection within probeTimeoutMs loses its file (through removeStaleRegistration).
    Returns the number of files deleted. */
int sweepStaleRegistrations(const juce::String& ownId, int probeTimeoutMs = 150);

/** Writes `content` (a JSON object) as registrationFolder()/<instanceId>.json in the multi-line
    JSON form with CRLF line ends, through writePrivateFile. The folder is made 0700 first.
    False when instanceId is not 8 lowercase hex digits or anything fails. */
bool writeRegistrationFile(const juce::String& instanceId, const juce::var& content);

/** Deletes registrationFolder()/<instanceId>.json if present. */
bool deleteRegistrationFile(const juce::String& instanceId);

/** Writes all numBytes to fd, resuming after interrupted or partial writes. False on an error. */
bool writeAll(int fd, const void* data, size_t numBytes);

/** Replaces `target` as a whole: a temp file in the same folder, created with
    O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 under a name not ending in ".json", written,
    flushed to disk, then renamed over the target. On failure the old file stays. */
bool writePrivateFile(const juce::File& target, const void* data, size_t numBytes);
bool writePrivateFile(const juce::File& target, const juce::String& utf8Text);

/** The local time in ISO 8601 with milliseconds and offset, "Z" when the offset is zero,
    e.g. 2025-11-03T14:05:09.250+01:00. */
juce::String isoTimestamp(juce::Time time);

//==============================================================================
// Line framing over a connected socket

/** Replaces every line feed in `text` with a blank, appends one, and sends the UTF-8 bytes
    with MSG_NOSIGNAL, waiting out a full send buffer in 50 ms slices, within timeoutMs
    overall. True when every byte was sent; false on failure, the deadline or a stop request. */
bool writeLine(juce::StreamingSocket& connection, const juce::String& text,
               int timeoutMs = defaultSendTimeoutMs, const StopPredicate& shouldStop = {});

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

//==============================================================================
// JSON

/** The one writer for the wire and for registration files: UTF-8 as is, only escapes valid in
    JSON (\" \\ \b \f \n \r \t, \u00XX for other control characters), object keys in insertion
    order, integers as integers, doubles in their shortest round-trip form (NaN and infinities
    as null), void/undefined/methods/binary as null.
    oneLine false writes one member per line, indented by two blanks, ended by `newLine`. */
juce::String toJson(const juce::var& value, bool oneLine = true, const char* newLine = "\r\n");

/** Parses JSON from outside (a socket, standard input, a file). Strict RFC 8259 grammar, any
    value at the top level, nesting refused beyond maxJsonDepth levels before it can cost stack,
    objects of more than maxJsonObjectMembers members and texts of more than maxJsonKeyNames
    distinct property names refused before they can cost minutes (every new name is interned
    in JUCE's global string pool, one sorted insertion each),
    surrogate pairs joined, integers as int (or int64 beyond 32 bits), keys in their order.
    False, with result void and errorText (when given) set to "line:column: error: ...", for
    anything else. Use this rather than juce::JSON::parse, whose recursion has no limit. */
bool parseJson(const juce::String& text, juce::var& result, juce::String* errorText = nullptr);

//==============================================================================
// Secrets

/** 2 * numBytes lowercase hex digits from the kernel's random source (getrandom, then
    /dev/urandom). Empty when neither gives bytes: never a guessable fallback. */
juce::String randomHex(int numBytes);

/** A new 48-digit token (24 random bytes); empty on the failure above, so check it. */
juce::String makeToken();

/** Compares two texts in time that depends only on their lengths. False when either is
    empty, so a missing secret never matches a missing answer. */
bool constantTimeEquals(const juce::String& a, const juce::String& b);

} // namespace bridge
