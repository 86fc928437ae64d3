// SETTINGS: the app's settings panel shown over the whole editor (the app makes the panel).

#include "editor/PluginEditor.h"

void VanekoautosamplerAudioProcessorEditor::showStandaloneAudioSettings()
{
    if (settingsOverlay != nullptr)
    {
        settingsOverlay->toFront (true);
        return;
    }

    if (settingsPanelMaker == nullptr)
        return; // inside a plug-in host

    dismissAboutOverlayNow();

    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);
    auto onClose = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->closeStandaloneAudioSettings();
    };

    settingsOverlay = settingsPanelMaker (std::move (onClose));

    if (settingsOverlay == nullptr)
        return;

    addAndMakeVisible (*settingsOverlay);
    settingsOverlay->setBounds (getLocalBounds());
    settingsOverlay->toFront (true);
    repaint();
}

void VanekoautosamplerAudioProcessorEditor::closeStandaloneAudioSettings()
{
    // Asked for from inside the panel's own button handler, so the panel goes later.
    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);

    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis == nullptr)
            return;

        safeThis->settingsOverlay.reset();
        safeThis->repaint();
    });
}
