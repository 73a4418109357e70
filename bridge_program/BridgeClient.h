#pragma once

// The client side of the loopback line protocol: finding the live instances and sending
// one request to one of them.

#include "bridge_common/BridgeCommon.h"

namespace bridge
{

/** Registered instances whose port is this user's listener and accepts a connection within
    300 ms, in registration order.
    The files of the others are deleted (after a fresh read shows them unchanged). */
std::vector<Instance> liveInstances();

/** A JSON scalar as text: strings as they are, numbers and booleans written out; objects,
    arrays and null give an empty text (JUCE would write a pointer for an object). */
juce::String scalarText(const juce::var& value);

/** Sends one request (only to a port on which this user listens, see isOwnListener) and waits up to timeoutMs for its answer line. Returns "ergebnis", or
    void with `error` set to a transport text or the plug-in's own "fehler"; a caller passes
    `error` in empty and tests whether it is still empty. */
juce::var call(int port, const juce::String& token, const juce::String& methode,
               const juce::var& parameter, const juce::String& client, int timeoutMs,
               juce::String& error);

} // namespace bridge
