/*
 * Describes the plugin instance to a client: identity, audio settings, module chain, and the
 * loudness and tone targets it can choose from. info gathers these values into one object; chainOf
 * lists the modules in their present order, and ownCurveOf reports the user's learned target
 * curve. The target names come from the same sources that startAssistant matches its choices
 * against, so a name or index taken from this answer is accepted there.
 */
#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "bridge/Numbers.h"
#include "bridge_common/Limits.h"
#include "processor/GlimmerhainProcessor.h"

namespace aibridge
{

namespace
{
juce::var chainOf(const GlimmerhainProcessor& processor)
{
    juce::Array<juce::var> chain;
    const auto slots = chainOrder(processor);

    for (size_t slot = 0; slot < slots.size(); ++slot)
    {
        // The slot holds a module number, while "position" counts from 1: the module in slot 0 is
        // reported as position 1. The range test guards the lookup in kModuleKeys; a number
        // outside it gets an empty key and, through isModuleOn, counts as off.
        const int module = slots[slot];
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("position", (int) slot + 1);
        entry->setProperty("modul", moduleName(module));
        entry->setProperty("schluessel", module >= 0 && module < kNumModules ? kModuleKeys[module] : "");
        entry->setProperty("an", isModuleOn(processor, module));
        chain.add(juce::var(entry.release()));
    }

    return chain;
}

juce::var ownCurveOf(const assistant::Options& options)
{
    auto curve = std::make_unique<juce::DynamicObject>();
    curve->setProperty("vorhanden", options.hasCurve);

    // Name and loudness appear only when a curve exists, so "vorhanden" has to be checked first.
    if (options.hasCurve)
    {
        curve->setProperty("name", options.curveName);
        curve->setProperty("lufs_median", twoDecimals(options.curveLufs));
    }

    curve->setProperty("hinweis", u8("Vom Nutzer aus seinen Lieblings-Masters gelernt. Als Klangziel "
                                     "'Eigene Zielkurve', als Lautheit 'Wie eigene Zielkurve'."));
    return juce::var(curve.release());
}
} // namespace

juce::var info(AiBridge& bridge, const juce::var&, const juce::String&, juce::String&)
{
    auto& processor = bridge.processor;
    auto result = std::make_unique<juce::DynamicObject>();

    result->setProperty("plugin", "Glimmerhain");
    result->setProperty("hersteller", "Varnel Soft");
    result->setProperty("version", bridge::productVersion);
    result->setProperty("instanz", bridge.instanceId);
    {
        // trackName is read under the bridge's lock, and the braces release it before the
        // remaining, unrelated queries to the processor.
        const juce::ScopedLock scope(bridge.lock);
        result->setProperty("spur", bridge.trackName);
    }

    result->setProperty("abtastrate", processor.getSampleRate());
    result->setProperty("latenz_samples", processor.getLatencySamples());
    result->setProperty("vorschlaege_bestaetigen", bridge.confirmProposals);
    result->setProperty("kette", chainOf(processor));

    juce::StringArray loudnessNames;
    // List order matters: the index of a name here is the number startAssistant accepts for
    // "lautheit".
    for (const auto* name : assistant::kLoudnessNames)
        loudnessNames.add(u8(name));
    result->setProperty("lautheitsziele", textArray(loudnessNames));

    result->setProperty("eigene_zielkurve", ownCurveOf(processor.assistantOptions()));
    result->setProperty("klangziele", textArray(assistant::toneNames()));
    return juce::var(result.release());
}

} // namespace aibridge
