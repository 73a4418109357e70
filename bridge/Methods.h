#pragma once

// The methods an AI client may call, one row each: a new method is a row in the table
// (Methods.cpp) and one function. Every handler runs on the message thread.

#include "assistant/AssistantRecords.h"
#include "processor/Modules.h"

#include <juce_core/juce_core.h>

#include <array>

class AiBridge;
class GlimmerhainProcessor;

namespace aibridge
{

inline juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

/** Fills `error` (the answer's "fehler") on failure; the result is then ignored. */
using Handler = juce::var (*)(AiBridge& bridge, const juce::var& parameter, const juce::String& client,
                              juce::String& error);

struct Method
{
    const char* name;
    bool callsChangeHook; // after it succeeds, the bridge's onChange runs (the editor's overlay follows)
    Handler handler;
};

/** The row of `name`, or nullptr when no method has that name. */
const Method* findMethod(const juce::String& name);

juce::var info(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var analyse(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var settings(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var change(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var listProposals(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var startAssistant(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var assistantStatus(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var saveSnapshot(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var loadSnapshot(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var loadReference(AiBridge&, const juce::var&, const juce::String&, juce::String&);
juce::var resetMeasurement(AiBridge&, const juce::var&, const juce::String&, juce::String&);

//==============================================================================
// What several methods read of the processor, one load per value.

/** The nine order slots, slot 0 first. */
std::array<int, kNumModules> chainOrder(const GlimmerhainProcessor& processor);

/** The module's on-switch is above 0.5. */
bool isModuleOn(const GlimmerhainProcessor& processor, int module);

/** The raw value of a parameter, or `fallback` when the layout has no such ID. */
float rawValue(const GlimmerhainProcessor& processor, const juce::String& id, float fallback = 0.0f);

/** A multiband module's band count ("<key>_bands" truncated, 1..4); 0 when it has none. */
int bandCount(const GlimmerhainProcessor& processor, int module);

/** The block "spektrum_ausgang" of "analyse": the output's shape against the tone target. */
juce::var outputSpectrum(const GlimmerhainProcessor& processor, const assistant::Options& options);

/** "bereit", "hoert_zu", "wertet_aus", "feinabstimmung" or "fertig". */
juce::String assistantStateName(int state);

/** A text list as a JSON array. */
juce::var textArray(const juce::StringArray& texts);

} // namespace aibridge
