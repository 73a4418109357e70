#include "plugin/StandaloneTexts.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace standalone
{
namespace
{
// One line per text: "JUCE's English" = "German". JUCE reads it as it is; \" escapes a quote.
constexpr const char* kGerman = R"texts(language: Deutsch
countries: de at ch li lu

"Options" = "Optionen"
"Audio/MIDI Settings..." = "Audio-/MIDI-Einstellungen …"
"Audio/MIDI Settings" = "Audio-/MIDI-Einstellungen"
"Save current state..." = "Aktuellen Zustand speichern …"
"Load a saved state..." = "Gespeicherten Zustand laden …"
"Reset to default state" = "Auf Grundeinstellung zurücksetzen"
"Save current state" = "Aktuellen Zustand speichern"
"Load a saved state" = "Gespeicherten Zustand laden"
"Error whilst saving" = "Fehler beim Speichern"
"Couldn't write to the specified file!" = "Die gewählte Datei ließ sich nicht schreiben."
"Error whilst loading" = "Fehler beim Laden"
"Couldn't read from the specified file!" = "Die gewählte Datei ließ sich nicht lesen."
"Audio input is muted to avoid feedback loop" = "Der Audioeingang ist stummgeschaltet, damit keine Rückkopplung entsteht. Zum Einschalten „Ändern …“ klicken und „Audioeingang stumm“ abwählen."
"Settings..." = "Ändern …"
"Unmute Input" = "Eingang einschalten"
"Feedback Loop:" = "Rückkopplung:"
"Mute audio input" = "Audioeingang stumm"

"Audio device type:" = "Audiosystem:"
"Output:" = "Ausgang:"
"Input:" = "Eingang:"
"Device:" = "Gerät:"
"Test" = "Test"
"Plays a test tone" = "Spielt einen Testton"
"Active output channels:" = "Aktive Ausgangskanäle:"
"Active input channels:" = "Aktive Eingangskanäle:"
"(no audio output channels found)" = "(keine Ausgangskanäle gefunden)"
"(no audio input channels found)" = "(keine Eingangskanäle gefunden)"
"Sample rate:" = "Abtastrate:"
"Audio buffer size:" = "Puffergröße:"
"Control Panel" = "Geräteeinstellungen"
"Opens the device's own control panel" = "Öffnet die eigenen Einstellungen des Geräts"
"Reset Device" = "Gerät zurücksetzen"
"Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel" = "Setzt das Audiogerät zurück – manchmal nötig, nachdem in seinen eigenen Einstellungen etwas geändert wurde"
"Show advanced settings..." = "Erweiterte Einstellungen zeigen …"
"Hide advanced settings..." = "Erweiterte Einstellungen ausblenden …"
"Error when trying to open audio device!" = "Das Audiogerät ließ sich nicht öffnen."
"none" = "keins"
"Active MIDI inputs:" = "Aktive MIDI-Eingänge:"
"No MIDI inputs available" = "Keine MIDI-Eingänge vorhanden"
"MIDI Output:" = "MIDI-Ausgang:"
"Bluetooth MIDI" = "Bluetooth-MIDI"
"Scan for bluetooth MIDI devices" = "Nach Bluetooth-MIDI-Geräten suchen"

"file:" = "Datei:"
"Open" = "Öffnen"
"Save" = "Speichern"
"Choose" = "Wählen"
"Go up to parent directory" = "Zum übergeordneten Ordner"
"Hard Drive" = "Festplatte"
"CD/DVD drive" = "CD/DVD-Laufwerk"
"Documents" = "Dokumente"
"Music" = "Musik"
"Pictures" = "Bilder"
"Desktop" = "Schreibtisch"
"Home folder" = "Persönlicher Ordner"
"Cancel" = "Abbrechen"
"New Folder" = "Neuer Ordner"
"File already exists" = "Die Datei gibt es schon"
"There's already a file called: FLNM" = "Es gibt schon eine Datei namens FLNM."
"Are you sure you want to overwrite it?" = "Soll sie überschrieben werden?"
"Overwrite" = "Überschreiben"
"Please enter the name for the folder" = "Name des neuen Ordners"
"Create Folder" = "Ordner anlegen"
"Couldn't create the folder!" = "Der Ordner ließ sich nicht anlegen."

"OK" = "OK"
"Yes" = "Ja"
"No" = "Nein"
"Cut" = "Ausschneiden"
"Copy" = "Kopieren"
"Paste" = "Einfügen"
"Delete" = "Löschen"
"Select All" = "Alles auswählen"
"Undo" = "Rückgängig"
"Redo" = "Wiederholen"
"(no choices)" = "(keine Auswahl)"
)texts";

// The device panel writes its buffer sizes without TRANS(): "256 samples (5.3 ms)".
juce::String germanItem(const juce::String& text)
{
    const auto translated = TRANS(text);
    if (translated != text)
        return translated;

    if (text.containsOnly("0123456789 samples(.ms)") && text.contains(" samples ("))
        return text.replace(" samples (", " Samples (");

    return text;
}

bool isEditor(const juce::Component& c)
{
    return dynamic_cast<const juce::AudioProcessorEditor*>(&c) != nullptr;
}

void translateOne(juce::Component& c)
{
    if (auto* label = dynamic_cast<juce::Label*>(&c))
    {
        const auto text = TRANS(label->getText());
        if (text != label->getText())
            label->setText(text, juce::dontSendNotification);
    }
    else if (auto* button = dynamic_cast<juce::Button*>(&c))
    {
        const auto text = TRANS(button->getButtonText());
        if (text != button->getButtonText())
            button->setButtonText(text);

        const auto tip = TRANS(button->getTooltip());
        if (tip != button->getTooltip())
            button->setTooltip(tip);
    }
    else if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
    {
        // Asked before the texts change: a box reports its choice only while it shows its text.
        const auto chosen = box->getSelectedId();
        bool changed = false;
        for (int i = 0; i < box->getNumItems(); ++i)
        {
            const auto text = box->getItemText(i);
            const auto german = germanItem(text);
            if (german != text)
            {
                box->changeItemText(box->getItemId(i), german);
                changed = true;
            }
        }

        // The box shows its chosen item's text as a copy of its own.
        if (changed && chosen != 0)
            box->setSelectedId(chosen, juce::dontSendNotification);
    }
}
} // namespace

juce::String germanMappings()
{
    return juce::String::fromUTF8(kGerman);
}

void useGermanTexts()
{
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(germanMappings(), false));
}

void germanise(juce::Component& root)
{
    if (isEditor(root))
        return;

    translateOne(root);

    for (auto* child : root.getChildren())
        germanise(*child);
}

void germaniseDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent(i))
            germanise(*window);
}
} // namespace standalone
