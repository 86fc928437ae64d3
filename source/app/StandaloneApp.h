#pragma once

#include "app/AppTakeKeeping.h"
#include "app/DeviceWatcher.h"
#include "app/StandaloneHolder.h"
#include "editor/AlertBoxLookAndFeel.h"

#include <functional>
#include <memory>

#if JucePlugin_Build_Standalone

class VanekoautosamplerAudioProcessor;

/** The main window: the framework's standalone window with a native title bar and without its
    "Options" button (the editor has its own SETTINGS). */
class NativeStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;
    ~NativeStandaloneWindow() override;

    void resized() override;

    /** The close button asks the app to quit, which may first ask about unsaved takes. */
    void closeButtonPressed() override;

    /** The editor rests while the window is minimised. */
    void minimisationStateChanged (bool isNowMinimised) override;

    /** Hides every direct child text button named "Options". */
    void hideOptionsButton();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeStandaloneWindow)
};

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

    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder();

    /** The settings-file location options, also used by tests and scripts. */
    static juce::PropertiesFile::Options settingsOptions();

    /** A settings file that is not plain XML text, or holds text where JUCE writes only
        attributes (damaged, or not ours), could hang or crash JUCE's reading of it: it is renamed to "<name>.unreadable" beside itself, kept for the user, and the
        app starts with default settings. True when the file was set aside. */
    static bool setAsideUnreadableSettings (const juce::File& settingsFile);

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
    std::unique_ptr<juce::Timer> positionKeeper;
    std::unique_ptr<juce::Timer> terminationWatcher;
    std::unique_ptr<corvel::DeviceWatcher> deviceWatcher;
    std::unique_ptr<corvel::AppTakeKeeping> takeKeeping;
    bool listeningWhenDeviceWasLost = false;
    bool askBeforeQuitting = true;      // false once the user said Quit, or the quit came from outside
    bool quitQuestionOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneApp)
};

#endif
