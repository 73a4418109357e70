#pragma once

#include <juce_graphics/juce_graphics.h>

// The texts and colours the editor's tick gives its header buttons, as pure functions.
namespace editor
{
    // Listening mode from the two switches: 2 "Referenz" wins over 1 "Original", else 0 "Master".
    int monitorMode(float refListenRaw, float compareRaw);

    // "Referenz-Player", or "Referenz-Player · n" with n references loaded.
    juce::String referenceButtonText(int tracks);

    // "KI-Brücke · 1 Vorschlag", "… · 3 Vorschläge", "KI-Brücke · bereit" or "KI-Brücke".
    juce::String bridgeButtonText(int waitingProposals, bool bridgeOn);

    struct ButtonColours
    {
        juce::Colour body;
        juce::Colour text;
    };

    // Warm with dark text while proposals wait, blue-tinted while the bridge listens, else plain.
    ButtonColours bridgeButtonColours(int waitingProposals, bool bridgeOn);

    // "Hört zu … 40 %" while listening, "Stimmt ab … 75 %" while fine-tuning, else "Mastering-Assistent".
    juce::String assistantButtonText(int assistantState, float progress);
}
