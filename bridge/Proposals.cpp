/*
 * Turns change requests into numbered proposals that are applied at once or wait for the user's
 * decision. submit gives a proposal its number, stores it and answers with describe; decide later
 * finds a waiting one by that number and, when accepted, runs the same apply as the direct path.
 * Both work on the shared list `proposals`, which keeps the newest entries with the oldest at the
 * front.
 */
#include "bridge/AiBridge.h"

#include "assistant/Vocabulary.h"
#include "bridge/Methods.h"
#include "processor/GlimmerhainProcessor.h"

#include <algorithm>

using aibridge::u8;

namespace
{
constexpr int maxProposals = 30;

// Three changes with a new order read "3 Änderung(en) + Reihenfolge"; for the assistant the action
// alone is named.
juce::String summaryOf(const AiBridge::Proposal& proposal)
{
    if (proposal.action == "assistent")
        return "Mastering-Assistent starten";

    auto text = juce::String((int) proposal.changes.size()) + u8(" Änderung(en)");
    if (! proposal.newOrder.empty())
        text << " + Reihenfolge";
    return text;
}
} // namespace

//==============================================================================
juce::var AiBridge::describe(const Proposal& proposal) const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("vorschlag", proposal.id);
    object->setProperty("status", proposal.status == waiting   ? "wartet_auf_bestaetigung"
                                  : proposal.status == applied ? "uebernommen"
                                                               : "verworfen");

    juce::Array<juce::var> changes;
    for (const auto& change : proposal.changes)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("id", change.id);
        entry->setProperty("name", change.name);
        entry->setProperty("von", change.oldText);
        entry->setProperty("nach", change.newText);
        if (change.clamped)
            entry->setProperty("begrenzt", true);
        changes.add(juce::var(entry.release()));
    }
    object->setProperty("aenderungen", changes);

    if (! proposal.newOrder.empty())
    {
        juce::Array<juce::var> names;
        for (int module : proposal.newOrder)
            names.add(moduleName(module));
        object->setProperty("neue_reihenfolge", names);
    }

    if (proposal.action.isNotEmpty())
        object->setProperty("aktion", proposal.action);

    return juce::var(object.release());
}

// Parameters go first, then the order, then the assistant, so its start comes after the proposal's
// own changes.
void AiBridge::apply(const Proposal& proposal)
{
    for (const auto& change : proposal.changes)
        processor.setParam(change.id, change.newValue);

    // An order of another length is ignored, which also keeps the copy within the fixed array.
    if (proposal.newOrder.size() == (size_t) kNumModules)
    {
        std::array<int, kNumModules> slots {};
        std::copy(proposal.newOrder.begin(), proposal.newOrder.end(), slots.begin());
        processor.setOrder(slots);
    }

    if (proposal.action == "assistent")
        processor.startAssistant();
}

juce::var AiBridge::submit(Proposal proposal)
{
    proposal.id = nextProposalId++;
    proposal.createdMs = juce::Time::currentTimeMillis();
    const auto summary = summaryOf(proposal);
    const auto dash = u8(" – ");

    if (confirmProposals)
    {
        proposal.status = waiting;
        addLog(proposal.client + ": Vorschlag #" + juce::String(proposal.id) + dash + summary);
    }
    else
    {
        proposal.status = applied;
        apply(proposal);
        addLog(proposal.client + ": #" + juce::String(proposal.id) + u8(" direkt übernommen") + dash + summary);
    }

    // The list gets its own copy, so the answer below can still be built from `proposal` after old
    // entries are erased.
    proposals.push_back(proposal);

    // The oldest entry goes whatever its status; decide then returns false for its number.
    while (proposals.size() > (size_t) maxProposals)
        proposals.erase(proposals.begin());

    auto result = describe(proposal);

    if (proposal.status == waiting)
        result.getDynamicObject()->setProperty(
            "hinweis",
            u8("Der Nutzer muss den Vorschlag im Plugin unter »KI-Brücke« übernehmen. Erkläre ihm kurz, "
               "was du vorschlägst und warum, und frag später mit vorschlag_status nach."));

    return result;
}

// Returns false for an unknown number and for one that was already decided.
bool AiBridge::decide(int number, bool accept)
{
    for (auto& proposal : proposals)
    {
        if (proposal.id != number || proposal.status != waiting)
            continue;

        // The status changes before apply runs, so a second decision on the same number finds
        // nothing waiting.
        proposal.status = accept ? applied : rejected;

        // apply works on a copy, which stays valid even if the list changes while it runs.
        if (accept)
            apply(Proposal(proposal));

        return true;
    }

    return false;
}
