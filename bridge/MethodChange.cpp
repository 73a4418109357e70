#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"
#include "processor/ParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
constexpr int maxReasonChars = 600;

// Parameters an AI client may neither read nor change: listening aids the user relies on
// and the assistant's own choices, which only "assistent_starten" sets.
constexpr const char* blockedIds[] = { "compare", "match_level", "analyzer", "eq_scale",
                                       "ast_loud", "ast_tone", "ast_intensity", "ref_listen" };

bool has(const juce::var& element, const juce::Identifier& key)
{
    if (auto* object = element.getDynamicObject())
        return object->hasProperty(key);
    return false;
}

// "text" given as JSON null carries no text.
bool hasValue(const juce::var& element, const juce::Identifier& key)
{
    return has(element, key) && ! element.getProperty(key, {}).isVoid();
}

// How a refusal quotes what was sent, short enough for one line.
juce::String sent(const juce::var& value)
{
    if (value.isVoid())
        return "null";
    if (value.isBool())
        return (bool) value ? "true" : "false";
    if (value.isArray())
        return "eine Liste";
    if (value.isObject())
        return "ein Objekt";
    if (value.isString())
        return aibridge::u8("„") + value.toString().substring(0, 40) + aibridge::u8("“");
    return value.toString();
}

// "wert" is a number in the parameter's own unit, or a text that starts with one ("-3 dB",
// "2,5"; "2,5 kHz" where the parameter is in hertz). Anything else, and what is no finite
// number, would otherwise be read as 0, 1 or the range's end and applied as if asked for.
std::optional<double> requestedNumber(const juce::var& wert, const juce::RangedAudioParameter& parameter)
{
    std::optional<double> number;

    if (wert.isInt() || wert.isInt64() || wert.isDouble())
        number = (double) wert;
    else if (wert.isString())
        number = params::typedNumber(wert.toString(), parameter.getCurrentValueAsText().endsWith("Hz"));

    if (number && ! std::isfinite(*number))
        return std::nullopt;
    return number;
}

// The two list fields must be lists when they are given at all; null counts as not given.
bool givenButNoList(const juce::var& params, const juce::Identifier& key)
{
    return hasValue(params, key) && ! params.getProperty(key, {}).isArray();
}

// What a refusal of a list field quotes: the field itself, or in a list the first element
// that does not belong there.
juce::String sentField(const juce::var& field, bool (*belongs)(const juce::var&))
{
    if (const auto* list = field.getArray())
        for (const auto& element : *list)
            if (! belongs(element))
                return "eine Liste mit " + sent(element);
    return sent(field);
}

bool isChange(const juce::var& v) { return v.isObject(); }
bool isName(const juce::var& v) { return v.isString(); }

bool isEmptyList(const juce::var& params, const juce::Identifier& key)
{
    const auto* list = params.getProperty(key, {}).getArray();
    return list == nullptr || list->isEmpty();
}
} // namespace

//==============================================================================
int AiBridge::resolveModule(const juce::String& name) const
{
    // Negative results have fixed meanings that settings relies on: -1 is the global section, -2
    // an empty name, -3 an unknown one. Keys are compared as stored against lowercased input, so a
    // key containing capitals would never match.
    const auto text = name.trim().toLowerCase();

    if (text.isEmpty())
        return -2;

    if (text == "global" || text == "allgemein")
        return -1;

    for (int module = 0; module < kNumModules; ++module)
        if (text == kModuleKeys[module] || text == moduleName(module).toLowerCase())
            return module;

    return -3;
}

bool AiBridge::isAllowed(const juce::String& id) const
{
    // Whole IDs are compared, case included. A true result also promises that the parameter
    // exists, which lets change use the pointer without a null test.
    for (const auto* blocked : blockedIds)
        if (id == blocked)
            return false;

    return id.isNotEmpty() && processor.apvts.getParameter(id) != nullptr;
}

//==============================================================================
namespace aibridge
{

juce::var change(AiBridge& bridge, const juce::var& params, const juce::String& client, juce::String& error)
{
    auto& processor = bridge.processor;

    AiBridge::Proposal proposal;
    proposal.client = client;
    proposal.reason = params.getProperty("begruendung", {}).toString().substring(0, maxReasonChars);

    const auto* requestedList = params.getProperty("aenderungen", {}).getArray();
    const bool changesOfObjects = requestedList == nullptr || std::all_of(requestedList->begin(), requestedList->end(), isChange);

    if (givenButNoList(params, "aenderungen") || ! changesOfObjects)
    {
        error = u8("„aenderungen“ muss eine Liste von Änderungen sein, jede ein Objekt wie "
                   "{\"id\": \"out_gain\", \"wert\": -1}; gegeben: ") + sentField(params["aenderungen"], isChange);
        return {};
    }

    const auto* wantedOrder = params.getProperty("reihenfolge", {}).getArray();
    const bool orderOfNames = wantedOrder == nullptr || std::all_of(wantedOrder->begin(), wantedOrder->end(), isName);

    if (givenButNoList(params, "reihenfolge") || ! orderOfNames)
    {
        error = u8("„reihenfolge“ muss eine Liste von Modulnamen sein, etwa [\"max\", \"eq\"]; gegeben: ")
              + sentField(params["reihenfolge"], isName);
        return {};
    }

    if (isEmptyList(params, "aenderungen") && isEmptyList(params, "reihenfolge"))
    {
        error = u8("Keine Änderung: die Anfrage nennt weder „aenderungen“ noch „reihenfolge“.");
        return {};
    }

    juce::StringArray skipped, refused;

    if (const auto* requested = params.getProperty("aenderungen", {}).getArray())
    {
        for (const auto& element : *requested)
        {
            const auto id = element.getProperty("id", {}).toString();

            if (! bridge.isAllowed(id))
            {
                skipped.add("unbekannt oder gesperrt: " + id);
                continue;
            }

            auto* parameter = processor.apvts.getParameter(id);
            const auto& range = parameter->getNormalisableRange();

            AiBridge::Change entry;
            entry.id = id;
            entry.name = parameter->getName(64);
            entry.oldValue = parameter->convertFrom0to1(parameter->getValue());
            entry.oldText = parameter->getCurrentValueAsText();

            double asked = entry.oldValue;

            if (has(element, "wert"))
            {
                const auto wert = element.getProperty("wert", {});
                const auto number = requestedNumber(wert, *parameter);
                if (! number)
                {
                    refused.add(u8("„wert“ für ") + id + " (" + entry.name + u8(") muss eine Zahl sein; gegeben: ") + sent(wert));
                    continue;
                }
                asked = *number;
            }
            else if (hasValue(element, "text"))
                asked = parameter->convertFrom0to1(parameter->getValueForText(element.getProperty("text", {}).toString()));

            // JUCE reads "nan" as a number: it asks for no value and must never reach the audio
            // thread. Beyond the float range the limits below still mark the value as limited.
            if (std::isnan(asked))
                asked = entry.oldValue;

            const float wanted = (float) juce::jlimit((double) std::numeric_limits<float>::lowest(),
                                                      (double) std::numeric_limits<float>::max(), asked);

            float value = juce::jlimit(range.start, range.end, wanted);

            if (id == "max_ceiling")
                value = juce::jmin(value, -0.1f);
            else if (id == "out_gain")
                value = juce::jmin(value, 6.0f);
            else if (id == "in_gain")
                value = juce::jmin(value, 12.0f);
            else if (id.startsWith("eq_b") && id.endsWith("_gain"))
                value = juce::jlimit(-15.0f, 15.0f, value);

            entry.clamped = std::abs(value - wanted) > 0.0001f;
            entry.newValue = range.snapToLegalValue(value);
            entry.newText = parameter->getText(parameter->convertTo0to1(entry.newValue), 64);

            if (std::abs(entry.newValue - entry.oldValue) < 0.00001f)
                continue;

            proposal.changes.push_back(entry);
        }
    }

    // One value that cannot be read fails the whole request: applying the rest would leave a
    // setting the client never asked for as a whole.
    if (! refused.isEmpty())
    {
        error = refused.joinIntoString("; ");
        return {};
    }

    if (wantedOrder != nullptr)
    {
        std::vector<int> named;

        for (const auto& element : *wantedOrder)
        {
            const auto text = element.toString();
            const int module = bridge.resolveModule(text);

            if (module < 0)
                skipped.add("unbekanntes Modul in reihenfolge: " + text);
            else if (std::find(named.begin(), named.end(), module) == named.end())
                named.push_back(module);
        }

        const auto slots = chainOrder(processor);
        const std::vector<int> current(slots.begin(), slots.end());

        // The named modules take over, in the order named, exactly the slots they held together.
        auto reordered = current;
        size_t next = 0;
        for (size_t slot = 0; slot < current.size() && next < named.size(); ++slot)
            if (std::find(named.begin(), named.end(), current[slot]) != named.end())
                reordered[slot] = named[next++];

        if (reordered != current)
            proposal.newOrder = reordered;
    }

    if (proposal.changes.empty() && proposal.newOrder.empty())
    {
        error = skipped.isEmpty() ? u8("Keine Änderung: alle Werte stehen schon so.")
                                  : skipped.joinIntoString("; ");
        return {};
    }

    auto result = bridge.submit(std::move(proposal));

    if (! skipped.isEmpty())
        result.getDynamicObject()->setProperty("uebersprungen", skipped.joinIntoString("; "));

    return result;
}

} // namespace aibridge
