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

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// JUCE's wrapper headers define Component as a macro for their own use.
#undef Component

namespace
{
// Without a handler of its own the app would die on SIGTERM, SIGINT or SIGHUP (a closed
// terminal) with its changes unsaved and its bridge's registration file left behind. The
// handler only writes a byte into a pipe; a thread waiting on it asks the app to quit on the
// message thread, as closing its window would. A second signal, once the first is taken, ends
// the process the usual way.
int quitSignalPipe = -1;
constexpr int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };

void quitOnTerminationSignals()
{
    static std::once_flag once;
    std::call_once(once, []
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;

        quitSignalPipe = fds[1];

        struct sigaction action {};
        action.sa_handler = [](int)
        {
            const int saved = errno;
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(quitSignalPipe, &byte, 1);
            errno = saved;
        };
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : quitSignals)
            ::sigaction(signal, &action, nullptr);

        std::thread([readEnd = fds[0]]
        {
            char byte = 0;
            ssize_t n = 0;
            while ((n = ::read(readEnd, &byte, 1)) < 0 && errno == EINTR) {}
            if (n <= 0)
                return;

            for (const int signal : quitSignals)
                std::signal(signal, SIG_DFL);
            juce::MessageManager::callAsync([]
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
                else
                    juce::JUCEApplicationBase::quit();
            });
        }).detach();
    });
}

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
        quitOnTerminationSignals();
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
