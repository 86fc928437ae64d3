#pragma once

#include "app/AppTakeKeeping.h"
#include "app/DeviceWatcher.h"
#include "app/NativeStandaloneWindow.h"
#include "app/TerminationWatcher.h"
#include "device/StandaloneHolder.h"
#include "editor/AlertBoxLookAndFeel.h"

#include <functional>
#include <memory>

#if JucePlugin_Build_Standalone

class VanekoautosamplerAudioProcessor;

/** The desktop application around the framework's standalone holder. */
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp();
    ~StandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** A quit from outside (SIGTERM, logout): waits for a save under way but asks nothing. */
    void quitWithoutAsking();

    /** The question quitting asks while takes would be lost ("3 takes are not saved", Quit or
        Cancel), over the window; `answer` hears true for Quit. */
    static void askBeforeLosingTakes (int unsaved, juce::Component* window, std::function<void (bool quitAnyway)> answer);

    /** The question quitting asks while a sampling run is under way ("A SAMPLING RUN IS UNDER WAY",
        Quit or Cancel); the run can be resumed after a quit. */
    static void askBeforeStoppingARun (juce::Component* window, std::function<void (bool quitAnyway)> answer);

    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder();

    /** The settings-file location options, also used by tests and scripts. */
    static juce::PropertiesFile::Options settingsOptions();

private:
    juce::StandalonePluginHolder* findHolder() const;
    static VanekoautosamplerAudioProcessor* processorOf (juce::StandalonePluginHolder*);
    void watchAudioDevice();
    void keepTakes();
    void audioDeviceAvailabilityChanged (bool available);

    juce::SharedResourcePointer<AlertBoxLookAndFeel> alertLookAndFeel; // the app's default look
    juce::ApplicationProperties appProperties;
    std::unique_ptr<NativeStandaloneWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder; // only when there is no display
    std::unique_ptr<corvel::TerminationWatcher> terminationWatcher;
    std::unique_ptr<corvel::DeviceWatcher> deviceWatcher;
    std::unique_ptr<corvel::AppTakeKeeping> takeKeeping;
    bool listeningWhenDeviceWasLost = false;
    bool askBeforeQuitting = true;      // false once the user said Quit, or the quit came from outside
    bool quitQuestionOpen = false;
    bool runQuestionAnswered = false;   // the user said Quit while a sampling run recorded

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneApp)
};

#endif
