/*
 * Builds display names and parameter IDs as JUCE strings, with bands counted from 0 in the
 * arguments and from 1 in the IDs.
 */
#include "assistant/Vocabulary.h"

juce::String moduleName(int module)
{
    static constexpr const char* names[kNumModules] = {
        "Equalizer", "Match-EQ", "Tonbalance", "Dynamik", "Bassfokus",
        "Impact", "Exciter", "Imager", "Maximizer"
    };

    if (module < 0 || module >= kNumModules)
        return {};

    return juce::String::fromUTF8(names[module]);
}

namespace assistant
{
    juce::StringArray toneNames()
    {
        juce::StringArray result;
        // Keeps the order of kToneNames, so a text's position is its tone index, e.g. 7 for
        // kToneReference.
        for (auto* name : kToneNames)
            result.add(juce::String::fromUTF8(name));
        return result;
    }

    juce::String bandParam(const char* prefix, int band, const char* name)
    {
        return juce::String(prefix) + "_k" + juce::String(band + 1) + "_" + name;
    }

    juce::String eqId(int band, const char* suffix)
    {
        return "eq_b" + juce::String(band + 1) + "_" + suffix;
    }
}
