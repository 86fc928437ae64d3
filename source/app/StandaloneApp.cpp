#include "app/StandaloneApp.h"

#if JucePlugin_Build_Standalone

NativeStandaloneWindow::~NativeStandaloneWindow() = default;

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
const juce::String StandaloneApp::getApplicationVersion() { return "0.1.0"; }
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
    // Without a display any top-level window would crash; audio still runs, owned by the app.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        mainWindow.reset();
        pluginHolder = createPluginHolder();
        return;
    }

    // JUCE 7's window builds its own holder (and through it the engine and the editor).
    auto window = std::make_unique<NativeStandaloneWindow> (
        "Corvel",
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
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

    mainWindow = std::move (window);
    mainWindow->setVisible (true);
}

void StandaloneApp::shutdown()
{
    pluginHolder.reset();
    mainWindow.reset();
    appProperties.saveIfNeeded();
}

void StandaloneApp::systemRequestedQuit()
{
    if (pluginHolder != nullptr)
        pluginHolder->savePluginState();

    if (mainWindow != nullptr)
        if (auto* holder = mainWindow->getPluginHolder())
            holder->savePluginState();

    // Open message boxes and menus are cancelled first; the quit is retried once they are gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        return;
    }

    quit();
}

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}

#endif
