/*
 * Keeps named copies of the parameter state together with the module order, and brings them back
 * on request. Saving stores both under the name in bridge.snapshots. Loading does not write to the
 * processor itself: it rebuilds the stored values as a change request and hands that to change(),
 * whose answer and error text go back to the client.
 */
#include "bridge/Methods.h"

#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"

namespace aibridge
{

namespace
{
constexpr int maxSnapshotNameChars = 40;
constexpr size_t maxSnapshots = 12;

juce::StringArray snapshotNames(const AiBridge& bridge)
{
    juce::StringArray names;
    for (const auto& entry : bridge.snapshots)
        names.add(entry.first);
    return names;
}
} // namespace

juce::var saveSnapshot(AiBridge& bridge, const juce::var& parameter, const juce::String&, juce::String& error)
{
    const auto name = parameter.getProperty("name", {}).toString().trim().substring(0, maxSnapshotNameChars);

    // The name was trimmed before, so one made of spaces counts as missing too.
    if (name.isEmpty())
    {
        error = "Name fehlt";
        return {};
    }

    // The name that sorts first gives way, whatever its age; a known name is just replaced.
    if (bridge.snapshots.size() >= maxSnapshots && bridge.snapshots.count(name) == 0)
        bridge.snapshots.erase(bridge.snapshots.begin());

    const auto slots = chainOrder(bridge.processor);
    // copyState returns a separate tree, so later parameter moves do not alter the snapshot; an
    // entry of the same name is overwritten.
    bridge.snapshots[name] = { bridge.processor.apvts.copyState(), slots };
    bridge.addLog(u8("Schnappschuss »") + name + u8("« gespeichert"));

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty("gespeichert", name);
    result->setProperty("alle", textArray(snapshotNames(bridge)));
    return juce::var(result.release());
}

juce::var loadSnapshot(AiBridge& bridge, const juce::var& parameter, const juce::String& client, juce::String& error)
{
    const auto name = parameter.getProperty("name", {}).toString().trim();
    const auto found = bridge.snapshots.find(name);

    // The error lists the stored names, so the client can pick a valid one without another call.
    if (found == bridge.snapshots.end())
    {
        const auto names = snapshotNames(bridge);
        error = "Schnappschuss nicht gefunden. Vorhanden: "
                + (names.isEmpty() ? juce::String("keine") : names.joinIntoString(", "));
        return {};
    }

    const auto& [state, slots] = found->second;

    // Going back is an ordinary change request, so it passes the same refusals, caps and
    // confirmation as any other.
    juce::Array<juce::var> changes;
    for (const auto& child : state)
    {
        // Children without an ID and parameters the bridge does not allow are dropped here, so
        // they do not become part of the request.
        const auto id = child.getProperty("id").toString();
        if (id.isEmpty() || ! bridge.isAllowed(id))
            continue;

        auto element = std::make_unique<juce::DynamicObject>();
        element->setProperty("id", id);
        element->setProperty("wert", child.getProperty("value"));
        changes.add(juce::var(element.release()));
    }

    juce::Array<juce::var> keys;
    // A slot number outside the module table becomes an empty key instead of an index past its
    // end.
    for (const int module : slots)
        keys.add(module >= 0 && module < kNumModules ? kModuleKeys[module] : "");

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty("aenderungen", changes);
    request->setProperty("reihenfolge", keys);
    request->setProperty("begruendung", u8("Schnappschuss »") + name + u8("« laden. ")
                                            + parameter.getProperty("begruendung", {}).toString());

    return change(bridge, juce::var(request.release()), client, error);
}

} // namespace aibridge
