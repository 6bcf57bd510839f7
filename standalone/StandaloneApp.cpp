// The Standalone's application: the framework's Standalone window and plug-in holder, as the framework's own
// application uses them, except that quitting never waits for a frozen JACK server. The framework's JACK device
// closes its client in its destructor, and the client library waits for the server's answer for ever. So the
// device is closed on a thread of its own first; when that has not returned within deviceCloseWaitMilliseconds, the
// settings are saved as a normal quit saves them and the process ends at once with status 0, leaving the client to
// the server (which drops it with the process) rather than hanging.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
constexpr int deviceCloseWaitMilliseconds = 750;

// Closes the audio device on a thread of its own; false when that has not returned in time (the thread is then
// left to itself, with the device manager, which must not be touched any more).
bool closeAudioDeviceWithin(juce::AudioDeviceManager& manager, int milliseconds)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    auto done = std::make_shared<Done>();
    std::thread closer([&manager, done] {
        manager.closeAudioDevice();
        const std::lock_guard<std::mutex> lock(done->mutex);
        done->closed = true;
        done->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mutex);
    const bool closed = done->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return done->closed; });
    lock.unlock();
    if (closed)
        closer.join();
    else
        closer.detach();
    return closed;
}

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        if (mainWindow != nullptr && !closeAudioDeviceWithin(mainWindow->getDeviceManager(), deviceCloseWaitMilliseconds))
        {
            // What the window and its plug-in holder save when they go, then the end.
            auto& holder = *mainWindow->pluginHolder;
            if (auto* settings = holder.settings.get())
            {
                settings->setValue("windowX", mainWindow->getX());
                settings->setValue("windowY", mainWindow->getY());
            }
            holder.saveAudioDeviceState();
            appProperties.saveIfNeeded();
            std::_Exit(0);
        }
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
