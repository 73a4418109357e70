#pragma once

// The methods an AI client may call, one row each: a new method is a row in the table
// (Methods.cpp) and one function. Every handler runs on the message thread.

#include <juce_core/juce_core.h>

class AiBridge;

namespace aibridge
{

inline juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

/** Fills `error` (the answer's "fehler") on failure; the result is then ignored. */
using Handler = juce::var (*)(AiBridge& bridge, const juce::var& parameter, const juce::String& client,
                              juce::String& error);

struct Method
{
    const char* name;
    bool readsOnly; // a method that reads only does not refresh the editor
    Handler handler;
};

/** The row of `name`, or nullptr when no method has that name. */
const Method* findMethod(const juce::String& name);

juce::var change(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var listProposals(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var resetMeasurement(AiBridge&, const juce::var&, const juce::String&, juce::String&);

} // namespace aibridge
