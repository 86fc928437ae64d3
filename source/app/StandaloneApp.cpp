#include "app/StandaloneApp.h"
#include "engine/XmlTextCheck.h"
#include "engine/EngineConstants.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <csignal>
#include <utility>

#if JucePlugin_Build_Standalone

namespace
{
    // Until a window manager has told JUCE how thick its frame is, it may place a restored window
    // by its frame instead of its client area, so the window would creep down by a title bar at
    // every start. For a moment after start-up such a shift is undone. Any other move (the user
    // dragging, a tiling window manager) is left alone and ends the watch.
    class SavedPositionKeeper : public juce::Timer
    {
    public:
        SavedPositionKeeper (juce::Component& windowToKeep, juce::Point<int> savedPosition)
            : window (&windowToKeep), target (savedPosition)
        {
            startTimer (100);
        }

        ~SavedPositionKeeper() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            if (window == nullptr || ++ticks > 30)
            {
                stopTimer();
                return;
            }

            const auto shift = window->getScreenPosition() - target;

            if (shift.isOrigin())
            {
                if (++settledTicks >= 3)
                    stopTimer();

                return;
            }

            const auto looksLikeAFrame = std::abs (shift.x) <= 16 && shift.y > 0 && shift.y <= 64;

            if (! looksLikeAFrame || corrections >= 3)
            {
                stopTimer();
                return;
            }

            window->setTopLeftPosition (target);
            ++corrections;
            settledTicks = 0;
        }

        juce::Component::SafePointer<juce::Component> window;
        juce::Point<int> target;
        int ticks = 0, settledTicks = 0, corrections = 0;
    };

    std::atomic<bool> terminationRequested { false };

    void requestTermination (int) { terminationRequested.store (true); }

    // A termination request from outside (logout, kill, a service manager) becomes an ordinary
    // quit request, so the state is stored as when the user quits. The signal handler only sets
    // a flag; the message thread looks at it.
    class TerminationWatcher : public juce::Timer
    {
    public:
        explicit TerminationWatcher (juce::JUCEApplication& appToQuit) : app (appToQuit)
        {
            struct sigaction action {};
            action.sa_handler = requestTermination;
            sigemptyset (&action.sa_mask);
            sigaction (SIGTERM, &action, nullptr);
            startTimer (100);
        }

        ~TerminationWatcher() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            if (terminationRequested.exchange (false))
                if (auto* corvel = dynamic_cast<StandaloneApp*> (&app))
                    corvel->quitWithoutAsking();
        }

        juce::JUCEApplication& app;
    };
}

NativeStandaloneWindow::~NativeStandaloneWindow() = default;

void NativeStandaloneWindow::minimisationStateChanged (bool isNowMinimised)
{
    juce::StandaloneFilterWindow::minimisationStateChanged (isNowMinimised);

    if (auto* holder = getPluginHolder(); holder != nullptr && holder->processor != nullptr)
        if (auto* editor = dynamic_cast<VanekoautosamplerAudioProcessorEditor*> (holder->processor->getActiveEditor()))
            editor->setPaused (isNowMinimised);
}

void NativeStandaloneWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void NativeStandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    hideOptionsButton(); // the framework places it again on every layout
}

void NativeStandaloneWindow::hideOptionsButton()
{
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "Options")
            button->setVisible (false);
}

//==============================================================================
StandaloneApp::StandaloneApp()
{
    setAsideUnreadableSettings (settingsOptions().getDefaultFile());
    appProperties.setStorageParameters (settingsOptions());
}

namespace
{
    // JUCE writes every setting as attributes; reading back text mixed with elements inside a
    // value makes it write a null pointer into a stream (a crash).
    bool containsText (const juce::XmlElement& element)
    {
        for (auto* child : element.getChildIterator())
            if (child->isTextElement() || containsText (*child))
                return true;

        return false;
    }
}

bool StandaloneApp::setAsideUnreadableSettings (const juce::File& settingsFile)
{
    juce::MemoryBlock data;

    if (! settingsFile.existsAsFile() || ! settingsFile.loadFileAsData (data) || data.isEmpty())
        return false;

    if (corvel::isPlainXmlText (static_cast<const char*> (data.getData()), data.getSize()))
    {
        const auto xml = juce::parseXML (data.toString());

        if (xml == nullptr || ! containsText (*xml))
            return false;
    }

    const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
    aside.deleteFile();

    // If it cannot even be renamed, it cannot stay either.
    return settingsFile.moveFileTo (aside) || settingsFile.deleteFile();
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
    terminationWatcher = std::make_unique<TerminationWatcher> (*this);
    juce::LookAndFeel::setDefaultLookAndFeel (&alertLookAndFeel.getObject()); // message boxes keep their icon inside

    // Without a display any top-level window would crash; audio still runs, owned by the app.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        mainWindow.reset();
        pluginHolder = createPluginHolder();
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

    positionKeeper.reset();
    mainWindow = std::move (window);
    mainWindow->setVisible (true);

    if (hasSavedPosition)
        positionKeeper = std::make_unique<SavedPositionKeeper> (*mainWindow, restoredPosition);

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
    positionKeeper.reset();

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
                                        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int choice)
                                        {
                                            if (answer)
                                                answer (choice != 0);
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
