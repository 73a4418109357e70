/*
 * Turns numbers handed in by the editor's tick into button captions and colours. Nothing here
 * keeps state or touches a component, so equal inputs give equal results.
 */
#include "editor/EditorTexts.h"

namespace editor
{
int monitorMode(float refListenRaw, float compareRaw)
{
    // The switches arrive as raw floats, so 0.5 parts off from on. With both on this returns 2
    // before compareRaw is looked at.
    if (refListenRaw > 0.5f)
        return 2;
    return compareRaw > 0.5f ? 1 : 0;
}

juce::String referenceButtonText(int tracks)
{
    if (tracks > 0)
        return juce::String::fromUTF8("Referenz-Player · ") + juce::String(tracks);
    return "Referenz-Player";
}

juce::String bridgeButtonText(int waitingProposals, bool bridgeOn)
{
    if (waitingProposals > 0)
        return juce::String::fromUTF8("KI-Brücke · ") + juce::String(waitingProposals)
               + juce::String::fromUTF8(waitingProposals == 1 ? " Vorschlag" : " Vorschläge");
    return juce::String::fromUTF8(bridgeOn ? "KI-Brücke · bereit" : "KI-Brücke");
}

ButtonColours bridgeButtonColours(int waitingProposals, bool bridgeOn)
{
    if (waitingProposals > 0)
        return { juce::Colour(0xffffcf3f), juce::Colour(0xff061430) };
    return { juce::Colour(bridgeOn ? 0x592aa7ff : 0x14ffffff), juce::Colour(0xffcfe3ff) };
}

juce::String assistantButtonText(int assistantState, float progress)
{
    // Whole percents: 0.404 gives "40 %", so tiny steps of progress leave the caption as it was.
    const auto percent = juce::String(juce::roundToInt(progress * 100.0f)) + " %";
    if (assistantState == 1)
        return juce::String::fromUTF8("Hört zu … ") + percent;
    if (assistantState == 3)
        return juce::String::fromUTF8("Stimmt ab … ") + percent;
    return "Mastering-Assistent";
}
}
