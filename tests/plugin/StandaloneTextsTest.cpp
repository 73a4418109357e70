// JUCE's own texts in the stand-alone app: every text the wrapper, its audio settings, the file
// chooser, alerts and text-field menus pass through TRANS() has a German form, and the ones
// they write directly are put into German where they sit.

#include "plugin/StandaloneTexts.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Where a user of the stand-alone app meets JUCE's texts.
const char* const kJuceSources[] = {
    "juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h",
    "juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.cpp",
    "juce_gui_basics/filebrowser/juce_FileBrowserComponent.cpp",
    "juce_gui_basics/filebrowser/juce_FileChooserDialogBox.cpp",
    "juce_gui_basics/windows/juce_AlertWindow.cpp",
    "juce_gui_basics/widgets/juce_TextEditor.cpp",
    "juce_gui_basics/widgets/juce_ComboBox.cpp",
};

// What the wrapper and the device panel write without TRANS().
const char* const kWrittenDirectly[] = {
    "Options", "Audio input is muted to avoid feedback loop", "Settings...", "Feedback Loop:",
    "Mute audio input", "Hide advanced settings...",
};

juce::StringArray transTexts(const juce::File& source)
{
    const auto text = source.loadFileAsString().toStdString();
    static const std::regex trans("TRANS *\\( *\"((?:[^\"\\\\]|\\\\.)*)\" *\\)");

    juce::StringArray found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), trans); it != std::sregex_iterator(); ++it)
        found.addIfNotAlreadyThere(juce::String((*it)[1].str()).replace("\\'", "'").replace("\\\"", "\""));
    return found;
}

struct GermanTexts : ::testing::Test
{
    void SetUp() override { standalone::useGermanTexts(); }
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings(nullptr); }
};

// Nothing in a tree that a German mapping would still change.
void expectNoEnglishLeft(juce::Component& root)
{
    std::function<void(juce::Component&)> visit = [&](juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*>(&c))
            EXPECT_EQ(TRANS(label->getText()), label->getText());
        if (auto* button = dynamic_cast<juce::Button*>(&c))
        {
            EXPECT_EQ(TRANS(button->getButtonText()), button->getButtonText());
            EXPECT_EQ(TRANS(button->getTooltip()), button->getTooltip());
        }
        for (auto* child : c.getChildren())
            visit(*child);
    };
    visit(root);
}
} // namespace

TEST_F(GermanTexts, EveryTextJuceTranslatesWhereTheUserMeetsItHasAGermanForm)
{
    const juce::LocalisedStrings german(standalone::germanMappings(), false);
    EXPECT_EQ(german.getLanguageName(), "Deutsch");

    int texts = 0;
    for (const auto* path : kJuceSources)
    {
        const auto source = juce::File(GLIM_JUCE_MODULES).getChildFile(path);
        ASSERT_TRUE(source.existsAsFile()) << path;

        for (const auto& english : transTexts(source))
        {
            ++texts;
            const auto translated = german.translate(english, {});
            EXPECT_TRUE(translated.isNotEmpty()) << path << ": \"" << english << "\"";
            EXPECT_FALSE(translated.containsAnyOf("\\\"")) << english;
        }
    }
    EXPECT_GT(texts, 60);

    for (const auto* english : kWrittenDirectly)
        EXPECT_TRUE(german.translate(english, {}).isNotEmpty()) << english;

    // The muted-input notice says what it is and how to undo it, naming the button and the switch.
    const auto notice = german.translate("Audio input is muted to avoid feedback loop");
    EXPECT_TRUE(notice.contains(german.translate("Settings...")));
    EXPECT_TRUE(notice.contains(german.translate("Mute audio input")));
    EXPECT_TRUE(notice.contains(juce::String::fromUTF8("Rückkopplung")));
}

TEST_F(GermanTexts, WhatIsWrittenDirectlyIsPutIntoGermanWhereItSits)
{
    juce::Component window;
    juce::Label notice("notification", "Audio input is muted to avoid feedback loop");
    juce::TextButton settings("Settings...");
    juce::ToggleButton mute("Mute audio input");
    juce::ComboBox buffers, devices;
    window.addAndMakeVisible(notice);
    window.addAndMakeVisible(settings);
    window.addAndMakeVisible(mute);
    window.addAndMakeVisible(buffers);
    window.addAndMakeVisible(devices);

    buffers.addItem("256 samples (5.3 ms)", 256);
    buffers.addItem("512 samples (10.7 ms)", 512);
    buffers.setSelectedId(512, juce::dontSendNotification);
    // A device is chosen by the name it gives itself: that stays as it is.
    devices.addItem("Default ALSA Output (currently PulseAudio Sound Server)", 1);
    devices.addItem("Test", 2);
    devices.setSelectedId(1, juce::dontSendNotification);

    standalone::germanise(window);
    standalone::germanise(window);

    EXPECT_EQ(notice.getText(), juce::String::fromUTF8(
        "Der Audioeingang ist stummgeschaltet, damit keine Rückkopplung entsteht. "
        "Zum Einschalten „Ändern …“ klicken und „Audioeingang stumm“ abwählen."));
    EXPECT_EQ(settings.getButtonText(), juce::String::fromUTF8("Ändern …"));
    EXPECT_EQ(mute.getButtonText(), "Audioeingang stumm");
    EXPECT_EQ(buffers.getItemText(0), "256 Samples (5.3 ms)");
    EXPECT_EQ(buffers.getText(), "512 Samples (10.7 ms)");
    EXPECT_EQ(buffers.getSelectedId(), 512);
    EXPECT_EQ(devices.getText(), "Default ALSA Output (currently PulseAudio Sound Server)");
    expectNoEnglishLeft(window);
}

TEST_F(GermanTexts, TheAudioSettingsAndTheFileBrowserComeOutGerman)
{
    juce::AudioDeviceManager devices;
    juce::AudioDeviceSelectorComponent selector(devices, 0, 2, 0, 2, true, false, true, false);
    selector.setSize(500, 400);

    juce::FileBrowserComponent browser(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                       juce::File::getSpecialLocation(juce::File::userHomeDirectory), nullptr, nullptr);
    // The dialog box around the browser is a window of its own (seen in the app's pictures).
    standalone::germanise(selector);
    standalone::germanise(browser);

    expectNoEnglishLeft(selector);
    expectNoEnglishLeft(browser);
    EXPECT_EQ(browser.getActionVerb(), "Speichern");

    juce::StringArray shown;
    std::function<void(juce::Component&)> collect = [&](juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*>(&c))
            shown.add(label->getText());
        if (auto* button = dynamic_cast<juce::Button*>(&c))
            shown.add(button->getButtonText());
        for (auto* child : c.getChildren())
            collect(*child);
    };
    collect(selector);
    collect(browser);
    for (const char* german : { "Audiosystem:", "Aktive MIDI-Eingänge:", "Datei:" })
        EXPECT_TRUE(shown.contains(juce::String::fromUTF8(german))) << german << " in " << shown.joinIntoString(" | ");
}
