// SETTINGS and SAMPLE A SYNTH: the app's panels shown over the whole editor (the app makes them).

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

void VanekoautosamplerAudioProcessorEditor::showSamplingPage()
{
    if (samplingPageMaker == nullptr)
        return;

    if (samplingOverlay != nullptr)
    {
        samplingOverlay->toFront (true);
        return;
    }

    dismissAboutOverlayNow();
    settingsOverlay.reset();   // SETTINGS opens the page from its own button: it gives way

    // Asked for from inside the page's own button handler, so the page goes later.
    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);
    samplingOverlay = samplingPageMaker ([safeThis]
    {
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
            {
                safeThis->samplingOverlay.reset();
                safeThis->repaint();
            }
        });
    });

    if (samplingOverlay == nullptr)
        return;

    addAndMakeVisible (*samplingOverlay);
    samplingOverlay->setBounds (getLocalBounds());
    samplingOverlay->toFront (true);
    repaint();
}
