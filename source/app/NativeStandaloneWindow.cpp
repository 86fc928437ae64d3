/*
 * Adds the app's own behaviour to the framework's standalone window. wire(), run from the
 * constructor, unmutes the holder's input, sets up channel capture, and gives the editor makers
 * for its settings panel and sampling page. The window keeps a safe pointer to the page it made,
 * which is what isSampling looks at. A timer object, SavedPositionKeeper, briefly moves the window
 * back when it has been pushed down by a frame's height. The close button goes through the app's
 * quit request, and the framework's Options button is hidden again after every layout.
 */
#include "app/NativeStandaloneWindow.h"
#include "device/CaptureChannels.h"
#include "editor/PluginEditor.h"
#include "app/SamplingPage.h"
#include "settings/MinimalAudioSettingsComponent.h"

#if JucePlugin_Build_Standalone

namespace
{
    // Polls every 100 ms after start-up and puts the window back at its saved top-left while the
    // shift looks like a window frame; any other shift stops it.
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
            // It gives up after 30 ticks (about three seconds), or at once when the window has
            // been deleted.
            if (window == nullptr || ++ticks > 30)
            {
                stopTimer();
                return;
            }

            const auto shift = window->getScreenPosition() - target;

            if (shift.isOrigin())
            {
                // Three ticks in a row at the target (about 300 ms) count as settled and end the
                // watch.
                if (++settledTicks >= 3)
                    stopTimer();

                return;
            }

            // Only a small downward shift counts: x within 16 px and y down by 1 to 64 px. For
            // example, a shift of (0, 28) is undone, while (40, 0) ends the watch.
            const auto looksLikeAFrame = std::abs (shift.x) <= 16 && shift.y > 0 && shift.y <= 64;

            // At most three corrections, so a window manager that keeps moving the window cannot
            // cause an endless fight.
            if (! looksLikeAFrame || corrections >= 3)
            {
                stopTimer();
                return;
            }

            window->setTopLeftPosition (target);
            ++corrections;
            // After a correction the window must hold the target for three more ticks before the
            // watch ends.
            settledTicks = 0;
        }

        juce::Component::SafePointer<juce::Component> window;
        juce::Point<int> target;
        int ticks = 0, settledTicks = 0, corrections = 0;
    };
}

namespace corvel
{
    void wireStandaloneHolder (juce::StandalonePluginHolder& holder)
    {
        // The framework's live-input mute is turned off.
        holder.getMuteInputValue().setValue (false);
        CaptureChannels::captureChosenChannels (holder);
    }
}

NativeStandaloneWindow::~NativeStandaloneWindow() = default;

void NativeStandaloneWindow::wire()
{
    auto* holder = getPluginHolder();

    // Without a holder or a processor there is nothing to wire, and the editor keeps its default
    // makers.
    if (holder == nullptr || holder->processor == nullptr)
        return;

    corvel::wireStandaloneHolder (*holder);

    // The makers are set only when the active editor is this plug-in's editor.
    if (auto* editor = dynamic_cast<VanekoautosamplerAudioProcessorEditor*> (holder->processor->getActiveEditor()))
    {
        // The deferred call below can run after the editor is gone, so it checks this safe pointer
        // first.
        juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeEditor (editor);

        editor->setSettingsPanelMaker ([holder, safeEditor] (std::function<void()> onClose) -> std::unique_ptr<juce::Component>
        {
            auto panel = std::make_unique<corvel::MinimalAudioSettingsComponent> (*holder, std::move (onClose));

            // The panel goes when the page opens: not from inside its own button's handler.
            panel->setOnSampleSynth ([safeEditor]
            {
                juce::MessageManager::callAsync ([safeEditor]
                {
                    if (safeEditor != nullptr)
                        safeEditor->showSamplingPage();
                });
            });
            return panel;
        });

        // The page is remembered as a safe pointer, so isSampling sees null once the editor
        // deletes the page.
        editor->setSamplingPageMaker ([this, holder] (std::function<void()> onClose) -> std::unique_ptr<juce::Component>
        {
            auto page = std::make_unique<corvel::SamplingPage> (*holder, std::move (onClose));
            samplingPage = page.get();
            return page;
        });
    }
}

bool NativeStandaloneWindow::isSampling() const
{
    const auto* page = dynamic_cast<const corvel::SamplingPage*> (samplingPage.getComponent());
    // False when no page is open, or when it has been deleted since.
    return page != nullptr && page->isBusy();
}

void NativeStandaloneWindow::keepRestoredPosition (juce::Point<int> restoredPosition)
{
    // Making a new keeper destroys any earlier one, and with it that keeper's timer.
    positionKeeper = std::make_unique<SavedPositionKeeper> (*this, restoredPosition);
}

void NativeStandaloneWindow::minimisationStateChanged (bool isNowMinimised)
{
    // The framework's handling runs first; then the editor is paused while minimised and resumed
    // when restored.
    juce::StandaloneFilterWindow::minimisationStateChanged (isNowMinimised);

    if (auto* holder = getPluginHolder(); holder != nullptr && holder->processor != nullptr)
        if (auto* editor = dynamic_cast<VanekoautosamplerAudioProcessorEditor*> (holder->processor->getActiveEditor()))
            editor->setPaused (isNowMinimised);
}

void NativeStandaloneWindow::closeButtonPressed()
{
    // The window is not closed here; quitting goes through the app, which decides what happens.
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
    // Only direct children that are text buttons named exactly "Options" are hidden.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "Options")
            button->setVisible (false);
}

#endif
