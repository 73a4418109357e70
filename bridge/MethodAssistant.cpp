#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"

#include <cmath>

namespace aibridge
{

namespace
{
constexpr int maxReasonChars = 600;

// One of the assistant's choices, by index or by a text that its name contains: the change of
// `id` to it joins the proposal. A key that is absent changes nothing.
bool choose(AiBridge& bridge, const juce::var& request, const char* key, const juce::StringArray& names,
            const char* id, AiBridge::Proposal& proposal, juce::String& error)
{
    const auto* object = request.getDynamicObject();
    if (object == nullptr || ! object->hasProperty(key))
        return true;

    const auto& asked = object->getProperty(key);
    int index = -1;

    if (asked.isInt() || asked.isInt64() || asked.isDouble())
    {
        // The fraction is dropped, so 1.9 is 1 and -0.5 is 0; the comparisons also refuse NaN.
        const auto number = (double) asked;
        if (number > -1.0 && number < (double) names.size())
            index = (int) number;
    }
    else
    {
        const auto text = asked.toString().toLowerCase().trim();
        for (int i = 0; i < names.size() && index < 0; ++i)
            if (names[i].toLowerCase().contains(text))
                index = i;
    }

    if (index < 0)
    {
        error = u8("Unbekannter Wert für ") + key + ". Erlaubt: " + names.joinIntoString(" | ");
        return false;
    }

    auto* parameter = bridge.processor.apvts.getParameter(id);
    if (parameter == nullptr)
        return true;

    AiBridge::Change change;
    change.id = id;
    change.name = parameter->getName(64);
    change.oldText = parameter->getCurrentValueAsText();
    change.newText = names[index];
    change.oldValue = parameter->convertFrom0to1(parameter->getValue());
    change.newValue = (float) index;
    proposal.changes.push_back(change);
    return true;
}

void chooseIntensity(AiBridge& bridge, const juce::var& request, AiBridge::Proposal& proposal)
{
    const auto* object = request.getDynamicObject();
    auto* parameter = bridge.processor.apvts.getParameter("ast_intensity");
    if (object == nullptr || ! object->hasProperty("intensitaet") || parameter == nullptr)
        return;

    // A text such as "nan" reads as a number in JUCE; like any other non-number it counts as 0.
    auto percent = (double) object->getProperty("intensitaet");
    // NaN has to be caught before jlimit: its comparisons with NaN are false, so NaN would pass
    // through both limits.
    if (std::isnan(percent))
        percent = 0.0;
    const auto value = (float) juce::jlimit(0.0, 100.0, percent);

    AiBridge::Change change;
    change.id = "ast_intensity";
    change.name = parameter->getName(64);
    change.oldText = parameter->getCurrentValueAsText();
    // Only the text is rounded; the value keeps its fraction. A wish for 72.6 shows "73 %" and
    // proposes 72.6, a wish for 150 shows "100 %" and proposes 100.
    change.newText = juce::String((int) std::nearbyint(value)) + " %";
    change.oldValue = parameter->convertFrom0to1(parameter->getValue());
    change.newValue = value;
    proposal.changes.push_back(change);
}
} // namespace

juce::var startAssistant(AiBridge& bridge, const juce::var& parameter, const juce::String& client, juce::String& error)
{
    AiBridge::Proposal proposal;
    proposal.client = client;
    proposal.reason = parameter.getProperty("begruendung", {}).toString().substring(0, maxReasonChars);
    proposal.action = "assistent";

    juce::StringArray loudnessNames;
    for (const auto* name : assistant::kLoudnessNames)
        loudnessNames.add(u8(name));

    // The || stops at the first bad choice, so error describes that one. The proposal is still
    // local at this point and is simply dropped.
    if (! choose(bridge, parameter, "lautheit", loudnessNames, "ast_loud", proposal, error)
        || ! choose(bridge, parameter, "klangziel", assistant::toneNames(), "ast_tone", proposal, error))
        return {};

    chooseIntensity(bridge, parameter, proposal);

    // Without any choice the proposal is still made: taking it over starts the assistant.
    return bridge.submit(std::move(proposal));
}

juce::var assistantStatus(AiBridge& bridge, const juce::var&, const juce::String&, juce::String&)
{
    auto& processor = bridge.processor;
    // Loaded once, so that the reported state name and the hint for the listening state cannot
    // contradict each other.
    const int state = processor.assistantState.load();

    juce::StringArray report;
    {
        // The block keeps the lock just for the copy; building the answer happens after its
        // release.
        const juce::ScopedLock scope(processor.assistantLock);
        report = processor.assistantReport;
    }

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty("zustand", assistantStateName(state));
    // Progress is a fraction: 0.427 is reported as 43.
    result->setProperty("fortschritt_prozent", (int) std::nearbyint(100.0f * processor.assistantProgress.load()));
    result->setProperty("bericht", textArray(report));

    if (state == AssistantState::listening)
        result->setProperty("hinweis", u8("Der Assistent hört nur zu, solange Musik läuft (15 s ohne Stille)."));

    return juce::var(result.release());
}

} // namespace aibridge
