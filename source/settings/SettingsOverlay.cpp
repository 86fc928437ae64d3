// SETTINGS: the audio-settings panel shown over the whole editor, in the standalone app only.

#include "editor/PluginEditor.h"
#include "settings/MinimalAudioSettingsComponent.h"

void VanekoautosamplerAudioProcessorEditor::showStandaloneAudioSettings()
{
    if (settingsOverlay != nullptr)
    {
        settingsOverlay->toFront (true);
        return;
    }

   #if JucePlugin_Build_Standalone
    auto* holder = corvel::findStandaloneHolder();

    if (holder == nullptr)
        return; // inside a plug-in host

    dismissAboutOverlayNow();

    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);
    auto onClose = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->closeStandaloneAudioSettings();
    };

    settingsOverlay = std::make_unique<corvel::MinimalAudioSettingsComponent> (*holder, std::move (onClose));
    addAndMakeVisible (*settingsOverlay);
    settingsOverlay->setBounds (getLocalBounds());
    settingsOverlay->toFront (true);
    repaint();
   #endif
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
