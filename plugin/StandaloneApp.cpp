// The stand-alone app: JUCE's own stand-alone window around the plug-in, as JUCE's stock
// application makes it, with one difference: its texts are German. The mappings are set
// before the window is made, so every text the wrapper passes through TRANS() comes out
// German; the few it writes directly are put into German where they sit, once the window
// stands and again whenever the user may have opened something new (a menu, the settings,
// a file chooser) or the device panel may have rebuilt itself.

#include "plugin/StandaloneTexts.h"

#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// JUCE's wrapper headers define Component as a macro for their own use.
#undef Component

namespace
{
class GlimmerhainStandaloneApp final : public juce::JUCEApplication,
                                       private juce::MouseListener,
                                       private juce::FocusChangeListener,
                                       private juce::AsyncUpdater,
                                       private juce::Timer
{
public:
    GlimmerhainStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #else
        options.folderName = "";
       #endif
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        standalone::useGermanTexts();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);

        standalone::germanise(*mainWindow);
        mainWindow->setVisible(true);

        auto& desktop = juce::Desktop::getInstance();
        desktop.addGlobalMouseListener(this);
        desktop.addFocusChangeListener(this);
        // What rebuilds itself without the user's hand (the device panel after a device
        // change) is caught here.
        startTimer(250);
    }

    void shutdown() override
    {
        stopTimer();
        cancelPendingUpdate();
        auto& desktop = juce::Desktop::getInstance();
        desktop.removeGlobalMouseListener(this);
        desktop.removeFocusChangeListener(this);

        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // A click or a key may open a window; the pass runs after the click's own work is done.
    void mouseDown(const juce::MouseEvent&) override { triggerAsyncUpdate(); }
    void mouseUp(const juce::MouseEvent&) override { triggerAsyncUpdate(); }
    void globalFocusChanged(juce::Component*) override { triggerAsyncUpdate(); }

    void handleAsyncUpdate() override { standalone::germaniseDesktop(); }
    void timerCallback() override { standalone::germaniseDesktop(); }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new GlimmerhainStandaloneApp();
}
