// SAVE: the platform's save dialog picks a folder and a base name; a set already saved under that
// name is replaced only when the user says so, and then whole; the engine writes the files.

#include "editor/PluginEditor.h"
#include "engine/SetExporter.h"

void VanekoautosamplerAudioProcessorEditor::beginSave()
{
    // One dialog at a time: replacing an open one would kill its process and leave it unreaped.
    // A finished one may still wait for its deferred release; a click then opens the next.
    if (saveDialogOpen)
        return;

    auto initialFile = engine.getLastSaveFile();

    if (initialFile == juce::File())
        initialFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (corvel::defaultBaseName + juce::String (".wav"));

    // No overwrite warning from the dialog: it would only check the one name typed, never the
    // set's files. Corvel asks about the whole set itself.
    fileChooser = std::make_unique<juce::FileChooser> ("Save autosamples as", initialFile, "*.wav", true, false, nullptr);
    saveDialogOpen = true;
    engine.setSaveInProgress (true);

    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);

    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis] (const juce::FileChooser& chooser)
                              {
                                  saveDialogFinished (safeThis, chooser.getResult());
                              });
}

void VanekoautosamplerAudioProcessorEditor::saveDialogFinished (juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> editor,
                                                                const juce::File& result)
{
    if (editor == nullptr)
        return;

    // The chooser is still running this callback: it goes once the callback has returned, unless
    // a quick SAVE click has already put the next dialog in its place.
    editor->saveDialogOpen = false;
    juce::MessageManager::callAsync ([editor]
    {
        if (editor != nullptr && ! editor->saveDialogOpen)
            editor->fileChooser.reset();
    });
    editor->engine.setSaveInProgress (false);

    if (result == juce::File())
        return; // cancelled

    // The name as typed: the save makes it legal, and says so when it had to change it.
    const auto folder = result.getParentDirectory();
    const auto base = corvel::WavExporter::withoutKnownExtension (result.getFileName());
    const auto legalBase = corvel::SetExporter::baseNameFor (base, editor->engine.getEngine().getSettings().instrumentFormats);
    const auto existing = corvel::SetExporter::existingSet (folder, legalBase);

    if (existing.isEmpty())
    {
        editor->saveSet (folder, base);
        return;
    }

    const auto count = existing.size();
    const auto question = "A set named '" + legalBase + "' is already in " + folder.getFullPathName() + " ("
                          + juce::String (count) + (count == 1 ? " file" : " files") + ").\n\nReplace it? Its files are replaced, "
                          "and those this save does not write again are removed.";

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace the set?", question, "Replace", "Cancel", editor,
                                        juce::ModalCallbackFunction::create ([editor, folder, base] (int choice)
                                        {
                                            if (choice != 0 && editor != nullptr)
                                                editor->saveSet (folder, base);
                                        }));
}

void VanekoautosamplerAudioProcessorEditor::saveSet (const juce::File& folder, const juce::String& base)
{
    engine.setSaveInProgress (true);
    const auto result = engine.getEngine().saveSet (folder, base);
    engine.setSaveInProgress (false);
    engine.setLastSaveFile (folder.getChildFile (result.baseName + ".wav"));

    // A good save is confirmed under the matrix, where the eye is.
    if (result.success)
    {
        notice = savedText (result.wavWritten + result.instrumentWritten, result.savedAsMono, folder);
        noticeTicks = noticeSeconds * refreshRateHz;
    }

    updateControlState();
    repaint();

    // A failed save must never look like a good one: the user might clear takes believed saved.
    // A good one that clipped takes, left stored takes out or changed the name says so as well.
    if (! result.success || ! result.clipped.isEmpty() || result.leftOut > 0 || result.nameChange.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Save", result.message, {}, this);
}

juce::String VanekoautosamplerAudioProcessorEditor::savedText (int files, bool mono, const juce::File& folder)
{
    // The folder as the user knows it: under the home folder as "~/...".
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto where = folder.isAChildOf (home) ? "~/" + folder.getRelativePathFrom (home) : folder.getFullPathName();
    return "SAVED " + juce::String (files) + (files == 1 ? " FILE" : " FILES") + (mono ? " (MONO)" : "") + " IN " + where;
}
