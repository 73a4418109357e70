#include "bridge/Methods.h"

#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"

namespace aibridge
{

namespace
{
constexpr int maxListedProposals = 8;

constexpr Method methods[] = {
    { "aendern",               false, change },
    { "vorschlag",             true,  listProposals },
    { "messung_zuruecksetzen", false, resetMeasurement },
};
} // namespace

const Method* findMethod(const juce::String& name)
{
    for (const auto& method : methods)
        if (name == method.name)
            return &method;

    return nullptr;
}

//==============================================================================
juce::var listProposals(AiBridge& bridge, const juce::var& parameter, const juce::String&, juce::String&)
{
    const int wanted = parameter.getProperty("vorschlag", 0);
    juce::Array<juce::var> listed;

    for (auto it = bridge.proposals.rbegin(); it != bridge.proposals.rend() && listed.size() < maxListedProposals; ++it)
        if (wanted == 0 || wanted == it->id)
            listed.add(bridge.describe(*it));

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("vorschlaege", listed);
    return juce::var(object.release());
}

juce::var resetMeasurement(AiBridge& bridge, const juce::var&, const juce::String& client, juce::String&)
{
    bridge.processor.meterResetRequest = true;
    bridge.addLog(client + u8(": Lautheitsmessung zurückgesetzt"));

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("status", u8("zurückgesetzt – integrierte Lautheit und LRA beginnen neu"));
    return juce::var(object.release());
}

} // namespace aibridge
