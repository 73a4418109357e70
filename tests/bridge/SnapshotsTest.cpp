// Named snapshots an AI client keeps while it experiments, and going back to one of them
// as an ordinary proposal.

#include "BridgeTestSupport.h"

using namespace bridgetest;

namespace
{
// Drives "schnappschuss_speichern" and "schnappschuss_laden" and checks the stored names, the
// answers and the resulting proposals. Saving puts the current state under a cleaned-up name, with
// room for twelve names. Loading sets nothing by itself: it compares the snapshot with the current
// state and files the differences as a proposal, which takes effect once decide() accepts it. The
// tests therefore save first, change parameters or the order, and then load.
class Snapshots : public MethodTest
{
protected:
    juce::var save(const juce::String& name) { return call("schnappschuss_speichern", object({ { "name", name } })); }

    // Gives the names in the order in which the container holds them, so comparing two results
    // also compares their order.
    juce::StringArray stored() const
    {
        juce::StringArray names;
        for (const auto& entry : processor->bridge->snapshots)
            names.add(entry.first);
        return names;
    }
};
} // namespace

TEST_F(Snapshots, TheNameThatSortsFirstGivesWayToATwelfthNewOne)
{
    for (const char* name : { "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L" })
        save(name);

    struct Case { const char* saved; const char* gone; };
    // The rows build on each other. Saving M into A to L drops A and leaves B to M. Saving A again
    // then drops B, although A itself now sorts first: the name just saved is not the one to go. C
    // is still stored, so the count stays at twelve without a removal.
    const Case cases[] = {
        { "M", "A" },     // a new name removes the first one
        { "A", "B" },     // and so does a name that was removed before
        { "C", nullptr }, // a stored name is replaced, nothing else goes
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.saved);
        auto before = stored();
        const auto result = save(c.saved);
        EXPECT_EQ(stored().size(), 12);
        EXPECT_TRUE(stored().contains(c.saved));
        if (c.gone != nullptr)
            EXPECT_FALSE(stored().contains(c.gone));
        else
            EXPECT_EQ(stored(), before);
        EXPECT_EQ(result["alle"].getArray()->size(), 12);
    }

    // Upper case sorts before lower case: with Z among lower-case names, Z goes first.
    processor->bridge->snapshots.clear();
    // Z is 0x5A and a is 0x61, so Z is the first of these twelve names although it was saved last.
    // Neither age nor alphabetical order without regard to case decides.
    for (const char* name : { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "Z" })
        save(name);
    save("neu");
    EXPECT_FALSE(stored().contains("Z"));
    EXPECT_TRUE(stored().contains("a"));
}

TEST_F(Snapshots, NamesAreTrimmedCutToFortyAndFoundOnlyAsStored)
{
    const auto result = save("  Vorher  ");
    EXPECT_EQ(keysOf(result), juce::StringArray({ "gespeichert", "alle" }));
    EXPECT_EQ(result["gespeichert"].toString(), "Vorher");
    EXPECT_EQ(bridge().log[0].fromFirstOccurrenceOf("  ", false, false), u8("Schnappschuss »Vorher« gespeichert"));

    // Saving cuts the 50 characters to 40, but loading looks for the name as given. The long form
    // is therefore not found, and the error lists the cut one.
    const juce::String fifty = juce::String::repeatedString("x", 50);
    EXPECT_EQ(save(fifty)["gespeichert"].toString(), fifty.substring(0, 40));
    EXPECT_EQ(failure("schnappschuss_laden", object({ { "name", fifty } })),
              "Schnappschuss nicht gefunden. Vorhanden: Vorher, " + fifty.substring(0, 40));

    // Trimming leaves nothing of the blanks, so this fails with the same text as a request without
    // a name.
    EXPECT_EQ(failure("schnappschuss_speichern", object({ { "name", "   " } })), "Name fehlt");
    EXPECT_EQ(failure("schnappschuss_speichern"), "Name fehlt");
}

TEST_F(Snapshots, LoadingWithoutAnyStoredSnapshotNamesNone)
{
    EXPECT_EQ(failure("schnappschuss_laden", object({ { "name", "A" } })),
              "Schnappschuss nicht gefunden. Vorhanden: keine");
}

TEST_F(Snapshots, LoadingRightAfterSavingChangesNothing)
{
    save("A");
    EXPECT_EQ(failure("schnappschuss_laden", object({ { "name", "A" } })),
              u8("Keine Änderung: alle Werte stehen schon so."));
}

TEST_F(Snapshots, LoadingProposesBackExactlyWhatWasChangedSinceSaving)
{
    save("Vorher");
    // Swaps the first two modules, so the proposal has to carry an order as well as a value.
    processor->setOrder({ 1, 0, 2, 3, 4, 5, 6, 7, 8 });
    processor->setParam("out_gain", 2.0f);
    processor->setParam("compare", 1.0f);   // blocked: never part of a proposal
    processor->setParam("analyzer", 1.0f);

    const auto result = call("schnappschuss_laden", object({ { "name", "Vorher" }, { "begruendung", "Lauter war besser." } }));

    const auto* changes = result["aenderungen"].getArray();
    ASSERT_NE(changes, nullptr);
    // Of the three parameters set above, out_gain alone is listed; compare and analyzer are left
    // out without being reported as skipped. The order is not counted here, as it has its own
    // member in the answer.
    ASSERT_EQ(changes->size(), 1);
    EXPECT_EQ((*changes)[0]["id"].toString(), "out_gain");
    EXPECT_EQ(result["neue_reihenfolge"][0].toString(), "Equalizer");
    EXPECT_EQ(result["neue_reihenfolge"][1].toString(), "Match-EQ");
    EXPECT_FALSE(result.getDynamicObject()->hasProperty("uebersprungen"));

    // At this point the change exists as a proposal, with the given reason appended to the
    // snapshot's name. decide() below is what applies it.
    ASSERT_EQ(bridge().proposals.size(), 1u);
    EXPECT_EQ(bridge().proposals[0].reason, u8("Schnappschuss »Vorher« laden. Lauter war besser."));
    EXPECT_EQ(bridge().proposals[0].newOrder, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));

    // Taking it over brings the snapshot back.
    ASSERT_TRUE(bridge().decide(bridge().proposals[0].id, true));
    EXPECT_EQ(value("out_gain"), 0.0f);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
}
