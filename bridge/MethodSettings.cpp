/*
 * Lists the plugin's parameters for a client, grouped by module. settings resolves the requested
 * module and collects the visible parameters once; buildSection then picks those of one module
 * from that shared list and describes each through entryOf. Unless "alle" is set, isHidden leaves
 * out module fields that have no effect at the moment, which keeps the answer short. Module
 * membership is derived from the ID alone, so a parameter's prefix decides where it appears.
 */
#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "bridge/Numbers.h"
#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <vector>

namespace aibridge
{

namespace
{
constexpr int globalSection = -1;

// The first module whose key and "_" begin the ID; the global section otherwise.
int sectionOf(const juce::String& id)
{
    for (int module = 0; module < kNumModules; ++module)
    {
        const auto key = juce::StringRef(kModuleKeys[module]);
        // The underscore test keeps a key from claiming longer words: "eq" takes "eq_b3_gain" but
        // not "eqx_gain". If the ID equals the key, the index hits the terminating zero and does
        // not match.
        if (id.startsWith(key) && id[key.length()] == '_')
            return module;
    }

    return globalSection;
}

// The parameters a client may see, in layout order, each with its section.
struct Listed
{
    // Borrowed from the processor, which owns its parameters; the list lives no longer than one
    // settings call.
    juce::RangedAudioParameter* parameter;
    juce::String id;
    int section;
};

std::vector<Listed> visibleParameters(AiBridge& bridge)
{
    std::vector<Listed> listed;
    // The cast drops parameters that have no ID and range of the kind needed here, and isAllowed
    // drops the blocked ones, so the later steps need no further access test.
    for (auto* base : bridge.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (const auto id = parameter->getParameterID(); bridge.isAllowed(id))
                listed.push_back({ parameter, id, sectionOf(id) });
    return listed;
}

juce::var entryOf(juce::RangedAudioParameter& parameter, const juce::String& id)
{
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("id", id);
    entry->setProperty("name", parameter.getName(64));
    // convertFrom0to1 turns JUCE's normalised value into the parameter's own unit, the same scale
    // in which change expects "wert". For a choice that is the index into the options listed
    // below.
    entry->setProperty("wert", twoDecimals(parameter.convertFrom0to1(parameter.getValue())));
    entry->setProperty("text", parameter.getCurrentValueAsText());

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
    {
        entry->setProperty("optionen_nach_index", textArray(choice->choices));
    }
    else if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
    {
        entry->setProperty("art", "schalter (0/1)");
    }
    else
    {
        // Only the parameter's own range is shown. change may cap some IDs more tightly and then
        // marks the entry as clamped.
        const auto& range = parameter.getNormalisableRange();
        entry->setProperty("min", twoDecimals(range.start));
        entry->setProperty("max", twoDecimals(range.end));
    }

    entry->setProperty("standard", twoDecimals(parameter.convertFrom0to1(parameter.getDefaultValue())));
    return juce::var(entry.release());
}

// The band number right after `marker` in the ID (eq_b3_gain, dyn_k2_thresh); 0 when none.
int bandNumberAfter(const juce::String& id, const char* marker)
{
    // "eq_b3_gain" leaves "3_gain", then "3", then 3. For "eq_bands" the rest is "ands", which has
    // no leading digits and gives 0; callers treat bands as counted from 1.
    const auto rest = id.fromFirstOccurrenceOf(marker, false, false);
    return rest.initialSectionContainingOnly("0123456789").getIntValue();
}

// Hidden unless the client asks for everything: bands of the Equalizer not in use (their
// numbers go to freeBands) and multiband fields above the module's band count. An ID whose
// band cannot be looked up is hidden too, rather than read through a missing parameter.
bool isHidden(const GlimmerhainProcessor& processor, int module, const juce::String& id, juce::Array<juce::var>& freeBands)
{
    if (module == Module::eq && id.startsWith("eq_b"))
    {
        const int band = bandNumberAfter(id, "eq_b");
        if (band < 1 || band > (int) processor.eqBandParams.size())
            return true;

        // Bands are numbered from 1 and the array from 0. A band without a "used" value is treated
        // as not in use.
        const auto* used = processor.eqBandParams[(size_t) band - 1].used;
        if (used != nullptr && used->load() > 0.5f)
            return false;

        // A band has several fields, but its number must be listed once, so it is added at the
        // "_used" field alone: for an unused band 5, "eq_b5_freq" is just hidden while
        // "eq_b5_used" adds 5.
        if (id.endsWith("_used"))
            freeBands.add(band);
        return true;
    }

    if (id.contains("_k"))
    {
        const int band = bandNumberAfter(id, "_k");
        const int count = bandCount(processor, module);
        // With two bands set, "dyn_k2_thresh" stays and "dyn_k3_thresh" is hidden. A module
        // without a band count hides its "_k" fields altogether.
        return count == 0 || band > count;
    }

    return false;
}

juce::var buildSection(AiBridge& bridge, const std::vector<Listed>& listed, int module, bool all)
{
    auto& processor = bridge.processor;
    juce::Array<juce::var> entries;
    juce::Array<juce::var> freeBands;

    for (const auto& [parameter, id, section] : listed)
    {
        if (section != module)
            continue;

        // The global section is never filtered, because the band rules apply to modules.
        if (! all && module != globalSection && isHidden(processor, module, id, freeBands))
            continue;

        entries.add(entryOf(*parameter, id));
    }

    auto section = std::make_unique<juce::DynamicObject>();

    if (module != globalSection)
    {
        const auto slots = chainOrder(processor);
        // find gives an offset from 0; clients see positions from 1, as in the chain that info
        // reports.
        const auto slot = std::find(slots.begin(), slots.end(), module) - slots.begin();
        section->setProperty("position", (int) slot + 1);
        section->setProperty("an", isModuleOn(processor, module));

        if (module == Module::eq)
        {
            section->setProperty("freie_baender", freeBands);
            section->setProperty("hinweis", u8("Neues EQ-Band: eq_bN_used = 1 und dazu type, freq, gain, q setzen. "
                                               "Typen (Index): 0 Glocke, 1 Low Shelf, 2 High Shelf, 3 Low Cut, "
                                               "4 High Cut, 5 Notch, 6 Bandpass."));
        }
    }

    section->setProperty("parameter", entries);
    return juce::var(section.release());
}
} // namespace

juce::var settings(AiBridge& bridge, const juce::var& parameter, const juce::String&, juce::String&)
{
    const auto name = parameter.getProperty("modul", {}).toString();
    const bool all = (bool) parameter.getProperty("alle", false);
    const int wanted = bridge.resolveModule(name);

    auto result = std::make_unique<juce::DynamicObject>();
    const auto listed = visibleParameters(bridge);

    // An unknown name is answered inside the result under "fehler", with the valid names, and the
    // error string stays untouched.
    if (wanted == -3)
    {
        juce::StringArray allowed { "global" };
        for (const auto* key : kModuleKeys)
            allowed.add(key);
        result->setProperty("fehler", "Unbekanntes Modul. Erlaubt: " + allowed.joinIntoString(", "));
    }
    else if (wanted == -2)
    {
        result->setProperty("global", buildSection(bridge, listed, globalSection, all));
        // Without a module name the answer covers the whole plugin: the global section first, then
        // the modules in the order of the chain.
        for (const int module : chainOrder(bridge.processor))
            result->setProperty(juce::Identifier(moduleName(module)), buildSection(bridge, listed, module, all));
    }
    else
    {
        result->setProperty(wanted == globalSection ? juce::Identifier("global") : juce::Identifier(moduleName(wanted)),
                            buildSection(bridge, listed, wanted, all));
    }

    return juce::var(result.release());
}

} // namespace aibridge
