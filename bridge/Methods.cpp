#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "bridge_common/MethodNames.h"
#include "processor/GlimmerhainProcessor.h"

#include <algorithm>

namespace aibridge
{

namespace
{
// Counts proposals listed, not those looked at, so a search by number still reaches one further
// back.
constexpr int maxListedProposals = 8;

constexpr Method methods[] = {
    { bridge::method::info,             false, info },
    { bridge::method::analyse,          false, analyse },
    { bridge::method::settings,         true,  settings },
    { bridge::method::change,           true,  change },
    { bridge::method::proposals,        false, listProposals },
    { bridge::method::startAssistant,   true,  startAssistant },
    { bridge::method::assistantStatus,  false, assistantStatus },
    { bridge::method::saveSnapshot,     true,  saveSnapshot },
    { bridge::method::loadSnapshot,     true,  loadSnapshot },
    { bridge::method::loadReference,    true,  loadReference },
    { bridge::method::resetMeasurement, true,  resetMeasurement },
};

// Indexed by the assistant's state number, so the order has to follow the values of
// AssistantState.
constexpr const char* stateNames[] = { "bereit", "hoert_zu", "wertet_aus", "feinabstimmung", "fertig" };
} // namespace

const Method* findMethod(const juce::String& name)
{
    // The pointer leads into the constant table and stays valid for the program's lifetime; an
    // unknown name gives nullptr, which the caller must test.
    for (const auto& method : methods)
        if (name == method.name)
            return &method;

    return nullptr;
}

//==============================================================================
juce::var listProposals(AiBridge& bridge, const juce::var& parameter, const juce::String&, juce::String&)
{
    // 0, also the default when the key is absent, means no filter.
    const int wanted = parameter.getProperty("vorschlag", 0);
    juce::Array<juce::var> listed;

    // Walks from the back, so of twelve proposals the last eight are listed, the last one first.
    for (auto it = bridge.proposals.rbegin(); it != bridge.proposals.rend() && listed.size() < maxListedProposals; ++it)
        if (wanted == 0 || wanted == it->id)
            listed.add(bridge.describe(*it));

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("vorschlaege", listed);
    return juce::var(object.release());
}

juce::var resetMeasurement(AiBridge& bridge, const juce::var&, const juce::String& client, juce::String&)
{
    // Only raises a request; no meter value is cleared here.
    bridge.processor.meterResetRequest = true;
    bridge.addLog(client + u8(": Lautheitsmessung zurückgesetzt"));

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("status", u8("zurückgesetzt – integrierte Lautheit und LRA beginnen neu"));
    return juce::var(object.release());
}

//==============================================================================
std::array<int, kNumModules> chainOrder(const GlimmerhainProcessor& processor)
{
    // Copied out slot by slot, so that a caller works on one fixed list instead of rereading the
    // chain at each step.
    std::array<int, kNumModules> slots {};
    for (size_t slot = 0; slot < slots.size(); ++slot)
        slots[slot] = processor.order[slot].load();
    return slots;
}

bool isModuleOn(const GlimmerhainProcessor& processor, int module)
{
    if (module < 0 || module >= kNumModules)
        return false;

    // Switches are stored as floats, hence the comparison with 0.5. A missing value counts as off.
    const auto* on = processor.moduleOn[(size_t) module];
    return on != nullptr && on->load() > 0.5f;
}

float rawValue(const GlimmerhainProcessor& processor, const juce::String& id, float fallback)
{
    const auto* value = processor.apvts.getRawParameterValue(id);
    return value != nullptr ? value->load() : fallback;
}

int bandCount(const GlimmerhainProcessor& processor, int module)
{
    if (module < 0 || module >= kNumModules)
        return 0;

    const auto* count = processor.apvts.getRawParameterValue(juce::String(kModuleKeys[module]) + "_bands");
    // 0 is reserved for "no such bands" and differs from a set count, which is held within 1 to 4:
    // a stored 7 gives 4, a stored 0 gives 1.
    return count != nullptr ? juce::jlimit(1, 4, (int) count->load()) : 0;
}

juce::String assistantStateName(int state)
{
    // A state outside the table takes the nearest end instead of reading past it: -1 gives
    // "bereit" and 9 gives "fertig".
    return stateNames[juce::jlimit(0, (int) std::size(stateNames) - 1, state)];
}

juce::var textArray(const juce::StringArray& texts)
{
    juce::Array<juce::var> items;
    for (const auto& text : texts)
        items.add(text);
    return items;
}

} // namespace aibridge
