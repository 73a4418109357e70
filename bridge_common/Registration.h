#pragma once

// The registration files through which glimmerhain-bridge finds running instances.

#include "bridge_common/Limits.h"
#include "bridge_common/PrivateFiles.h"

#include <vector>

namespace bridge
{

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

/** Who listens on a TCP port, as far as a connection to 127.0.0.1 can reach: nobody, only
    sockets of ours, or (also) a socket of another user. */
enum class ListenerOwner
{
    none,
    ours,
    foreign
};

/** Reads socket tables in the form of /proc/net/tcp and /proc/net/tcp6 (title lines and
    unreadable rows are skipped): of the rows in state 0A (listening) on `port`, those bound to
    exactly 127.0.0.1 (or its IPv4-mapped form) decide, as the kernel hands such a socket the
    connection; without one, those bound to the any-address. Any row of another uid among the
    deciding ones makes the listener foreign. */
ListenerOwner listenerOwnerInTable(const std::string& table, int port, unsigned uid);

/** True when, by the kernel's socket tables, a connection to 127.0.0.1:port would reach a
    listener of this user's. Only such a port may be sent a token. */
bool isOwnListener(int port);

/** True when our own user listens on `port` (isOwnListener) and a TCP connection to
    127.0.0.1:port opens within timeoutMs; it is closed at once. A foreign listener is never
    connected to. */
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

/** The local time in ISO 8601 with milliseconds and offset, "Z" when the offset is zero,
    e.g. 2025-11-03T14:05:09.250+01:00. */
juce::String isoTimestamp(juce::Time time);

} // namespace bridge
