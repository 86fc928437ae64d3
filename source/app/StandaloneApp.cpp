#include "app/StandaloneApp.h"
#include "app/SettingsQuarantine.h"
#include "app/TerminationWatcher.h"
#include "engine/EngineConstants.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <utility>

#if JucePlugin_Build_Standalone

StandaloneApp::StandaloneApp()
{
    corvel::setAsideUnreadableSettings (settingsOptions().getDefaultFile());
    appProperties.setStorageParameters (settingsOptions());
}

StandaloneApp::~StandaloneApp() = default;


juce::PropertiesFile::Options StandaloneApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Corvel";
    options.filenameSuffix = ".settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

const juce::String StandaloneApp::getApplicationName()    { return "Corvel"; }
const juce::String StandaloneApp::getApplicationVersion() { return corvel::versionString; }
bool StandaloneApp::moreThanOneInstanceAllowed()          { return true; }
void StandaloneApp::anotherInstanceStarted (const juce::String&) {}

std::unique_ptr<juce::StandalonePluginHolder> StandaloneApp::createPluginHolder()
{
    return std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false, juce::String(),
                                                           nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                           false);
}

void StandaloneApp::initialise (const juce::String&)
{
    terminationWatcher = std::make_unique<corvel::TerminationWatcher> ([this] { quitWithoutAsking(); });
    juce::LookAndFeel::setDefaultLookAndFeel (&alertLookAndFeel.getObject()); // message boxes keep their icon inside

    // Without a display any top-level window would crash; audio still runs, owned by the app.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        mainWindow.reset();
        pluginHolder = createPluginHolder();
        corvel::wireStandaloneHolder (*pluginHolder);
        watchAudioDevice();
        keepTakes();
        return;
    }

    // JUCE 7's window builds its own holder (and through it the engine and the editor).
    auto window = std::make_unique<NativeStandaloneWindow> (
        "Corvel",
        juce::Colours::black, // around the editor, should a window manager make the window larger
        appProperties.getUserSettings(), false, juce::String(), nullptr,
        juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);

    // Read before switching: the switch stretches the editor to the old outer size.
    int contentWidth = 0, contentHeight = 0;

    if (auto* content = window->getContentComponent())
    {
        contentWidth = content->getWidth();
        contentHeight = content->getHeight();
    }

    window->setUsingNativeTitleBar (true);

    if (contentWidth > 0 && contentHeight > 0)
        window->setContentComponentSize (contentWidth, contentHeight);

    window->hideOptionsButton();

    // The framework window restored the saved position (kept on screen) in its constructor.
    auto* settings = appProperties.getUserSettings();
    const auto hasSavedPosition = settings != nullptr && settings->containsKey ("windowX") && settings->containsKey ("windowY");
    const auto restoredPosition = window->getPosition();

    mainWindow = std::move (window);
    mainWindow->setVisible (true);

    if (hasSavedPosition)
        mainWindow->keepRestoredPosition (restoredPosition);

    watchAudioDevice();
    keepTakes();
}

void StandaloneApp::keepTakes()
{
    if (auto* processor = processorOf (findHolder()))
        takeKeeping = std::make_unique<corvel::AppTakeKeeping> (*processor, corvel::AppTakeKeeping::defaultFolder (settingsOptions().getDefaultFile()),
                                                                mainWindow.get());
}

juce::StandalonePluginHolder* StandaloneApp::findHolder() const
{
    return pluginHolder != nullptr ? pluginHolder.get() : mainWindow != nullptr ? mainWindow->getPluginHolder() : nullptr;
}

VanekoautosamplerAudioProcessor* StandaloneApp::processorOf (juce::StandalonePluginHolder* holder)
{
    return holder != nullptr ? dynamic_cast<VanekoautosamplerAudioProcessor*> (holder->processor.get()) : nullptr;
}

void StandaloneApp::watchAudioDevice()
{
    auto* holder = findHolder();

    if (holder == nullptr || holder->processor == nullptr)
        return;

    deviceWatcher = std::make_unique<corvel::DeviceWatcher> (holder->deviceManager, holder->processor->getTotalNumInputChannels(),
                                                             holder->processor->getTotalNumOutputChannels());
    deviceWatcher->onAvailabilityChanged = [this] (bool available) { audioDeviceAvailabilityChanged (available); };
}

void StandaloneApp::audioDeviceAvailabilityChanged (bool available)
{
    auto* processor = processorOf (findHolder());

    if (processor == nullptr)
        return;

    // Gone: listening stops (nothing can be heard, and the red frame must not claim otherwise)
    // and the editor says why. Back: listening goes on if it was on at the loss.
    if (! available)
    {
        listeningWhenDeviceWasLost = listeningWhenDeviceWasLost || processor->isListening();
        processor->setListening (false);
    }
    else if (std::exchange (listeningWhenDeviceWasLost, false))
    {
        processor->setListening (true);
    }

    processor->setAudioDeviceLost (! available);
}

void StandaloneApp::shutdown()
{
    deviceWatcher.reset();
    terminationWatcher.reset();

    // The last takes are written before the processor goes.
    if (takeKeeping != nullptr)
        takeKeeping->finish();

    // Without a window, Ctrl+C ends the app through the framework's own quit: store the state here.
    if (pluginHolder != nullptr)
        pluginHolder->savePluginState();

    pluginHolder.reset();
    mainWindow.reset();
    takeKeeping.reset();
    appProperties.saveIfNeeded();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void StandaloneApp::askBeforeLosingTakes (int unsaved, juce::Component* window, std::function<void (bool quitAnyway)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, VanekoautosamplerAudioProcessorEditor::unsavedTakesTitle (unsaved),
                                        "Quit anyway and lose " + juce::String (unsaved == 1 ? "it" : "them") + "?", "Quit", "Cancel", window,
                                        juce::ModalCallbackFunction::create ([reply = std::move (answer)] (int choice)
                                        {
                                            if (reply)
                                                reply (choice != 0);
                                        }));
}

void StandaloneApp::askBeforeStoppingARun (juce::Component* window, std::function<void (bool quitAnyway)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "A SAMPLING RUN IS UNDER WAY",
                                        "Quit now? The run stops here, keeping what it has done; RESUME on the sampling page goes on"
                                        " from where it stopped.", "Quit", "Cancel", window,
                                        juce::ModalCallbackFunction::create ([reply = std::move (answer)] (int choice)
                                        {
                                            if (reply)
                                                reply (choice != 0);
                                        }));
}

void StandaloneApp::quitWithoutAsking()
{
    askBeforeQuitting = false;
    systemRequestedQuit();
}

void StandaloneApp::systemRequestedQuit()
{
    if (quitQuestionOpen)
        return; // the open question decides

    auto* holder = findHolder();
    auto* processor = processorOf (holder);

    const auto retrySoon = []
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = dynamic_cast<StandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
                app->systemRequestedQuit();
        });
    };

    // A save under way (its dialog answered but not yet delivered, or its files being written)
    // finishes first: quitting must never lose a save the user confirmed.
    if (processor != nullptr && processor->isSaveInProgress())
    {
        retrySoon();
        return;
    }

    // Open message boxes and menus are cancelled first; the quit is retried once they are gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        retrySoon();
        return;
    }

    // A sampling run would stop: it can be resumed, but the user should know.
    if (askBeforeQuitting && ! runQuestionAnswered && mainWindow != nullptr && mainWindow->isSampling())
    {
        quitQuestionOpen = true;
        askBeforeStoppingARun (mainWindow.get(), [this] (bool quitAnyway)
        {
            quitQuestionOpen = false;

            if (quitAnyway)
            {
                runQuestionAnswered = true;
                systemRequestedQuit();
            }
        });
        return;
    }

    // Takes kept on disk come back at the next start: quitting loses nothing, so it asks nothing.
    const auto unsaved = processor != nullptr ? processor->getEngine().unsavedTakes() : 0;
    const auto kept = takeKeeping != nullptr && takeKeeping->allTakesKept (1000);

    if (askBeforeQuitting && unsaved > 0 && ! kept && mainWindow != nullptr)
    {
        quitQuestionOpen = true;
        askBeforeLosingTakes (unsaved, mainWindow.get(), [this] (bool quitAnyway)
        {
            quitQuestionOpen = false;

            if (quitAnyway)
                quitWithoutAsking();
        });
        return;
    }

    if (holder != nullptr)
        holder->savePluginState();

    quit();
}

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}

#endif
