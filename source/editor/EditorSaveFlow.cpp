// SAVE: the platform's save dialog picks a folder and a base name; the engine writes the WAV files.

#include "editor/PluginEditor.h"

void VanekoautosamplerAudioProcessorEditor::beginSave()
{
    const auto initialFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                 .getChildFile ("autosample.wav");

    // The previous dialog, if any, is destroyed here; only the newest one may lead to an export.
    fileChooser = std::make_unique<juce::FileChooser> ("Save autosamples as", initialFile, "*.wav", true, false, nullptr);
    const auto request = ++saveRequestCount;

    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);

    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode
                                  | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safeThis, request] (const juce::FileChooser& chooser)
                              {
                                  saveDialogFinished (safeThis, request, chooser.getResult());
                              });
}

void VanekoautosamplerAudioProcessorEditor::saveDialogFinished (juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> editor,
                                                                int request, const juce::File& result)
{
    if (editor == nullptr || request != editor->saveRequestCount)
        return;

    if (result == juce::File())
        return; // cancelled

    editor->exportToChosenFile (result);
}

void VanekoautosamplerAudioProcessorEditor::exportToChosenFile (const juce::File& chosen)
{
    juce::String message;
    const auto saved = engine.exportSamplesToFolder (chosen.getParentDirectory(),
                                                     chosen.getFileNameWithoutExtension(), message);
    updateControlState();
    repaint();

    // A failed save must never look like a good one: the user might clear takes believed saved.
    if (! saved)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Save", message, {}, this);
}
