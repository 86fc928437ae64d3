// SAVE: what the dialog's answer turns into, and the warning when the export fails.

#include "editor/EditorTestSupport.h"

using namespace corvel::test;

namespace
{
    struct SaveFixture : EditorFixture
    {
        SaveFixture()
        {
            engine->getEngine().setInstrumentFormats (corvel::instrumentFormat::none); // the WAV files are enough here

            for (int i = 0; i < 3; ++i)
                engine->getEngine().storeCapture (burst (2, 48000.0, 0.2f + 0.1f * static_cast<float> (i), 0.06));
        }

        ~SaveFixture() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            pumpMessages (20);
        }

        void finish (const juce::File& chosen)
        {
            EditorTestAccess::saveDialogFinished (editor.get(), access.saveRequestCount(), chosen);
            pumpMessages (50);
        }

        juce::StringArray written() const
        {
            juce::StringArray names;
            for (const auto& f : temp.folder.findChildFiles (juce::File::findFiles, true))
                names.add (f.getRelativePathFrom (temp.folder));
            names.sort (false);
            return names;
        }

        static juce::AlertWindow* openAlert()
        {
            auto& modal = *juce::ModalComponentManager::getInstance();

            for (int i = 0; i < modal.getNumModalComponents(); ++i)
                if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                    return alert;

            return nullptr;
        }

        TemporaryFolder temp;
    };
}

TEST_F (SaveFixture, ChosenFileGivesFolderAndBaseName)
{
    struct Case { const char* chosen; const char* firstFile; };
    const Case cases[] = {
        { "kick.wav", "kick_v01_rr01.wav" },
        { "snare", "snare_v01_rr01.wav" },                       // no extension: used whole
        { "my.hat.take.wav", "my.hat.take_v01_rr01.wav" },       // only the last extension goes
        { "sub/folder/tom.WAV", "sub/folder/tom_v01_rr01.wav" }, // missing folders are made
    };

    for (const auto& c : cases)
    {
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();
        finish (temp.folder.getChildFile (c.chosen));

        const auto files = written();
        ASSERT_EQ (files.size(), 3) << c.chosen;
        EXPECT_EQ (files[0], c.firstFile);
        EXPECT_FALSE (temp.folder.getChildFile (c.chosen).existsAsFile()) << "the chosen file itself is not written";
        EXPECT_EQ (openAlert(), nullptr) << "a good save stays silent";
    }
}

TEST_F (SaveFixture, CancelOrAGoneEditorDoesNothing)
{
    finish (juce::File());
    EXPECT_TRUE (written().isEmpty());
    EXPECT_EQ (openAlert(), nullptr);

    juce::Component::SafePointer<Editor> gone (editor.get()); // what the dialog's callback holds
    const auto request = access.saveRequestCount();
    editor.reset();
    EditorTestAccess::saveDialogFinished (gone, request, temp.folder.getChildFile ("kick.wav"));
    EXPECT_TRUE (written().isEmpty());
}

TEST_F (SaveFixture, OnlyTheNewestDialogCanExport)
{
    access.beginSave();
    auto* first = access.fileChooser();
    const auto firstRequest = access.saveRequestCount();
    access.beginSave(); // replaces (and destroys) the first dialog
    EXPECT_NE (access.fileChooser(), nullptr);
    EXPECT_EQ (access.saveRequestCount(), firstRequest + 1);
    juce::ignoreUnused (first);

    EditorTestAccess::saveDialogFinished (editor.get(), firstRequest, temp.folder.getChildFile ("old.wav"));
    EXPECT_TRUE (written().isEmpty());

    EditorTestAccess::saveDialogFinished (editor.get(), firstRequest + 1, temp.folder.getChildFile ("new.wav"));
    EXPECT_EQ (written().size(), 3);
    EXPECT_EQ (written()[0], "new_v01_rr01.wav");

    // Closing the editor with a dialog open destroys the dialog with it.
    editor.reset();
    pumpMessages (50);
}

TEST_F (SaveFixture, AFailedSaveWarnsWithTheEnginesMessage)
{
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    blocker.replaceWithText ("a file");

    finish (blocker.getChildFile ("kick.wav"));
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));

    auto* alert = openAlert();
    EXPECT_EQ (alert->getName(), "Save");
    EXPECT_EQ (alert->getDescription(), "Save. Cannot create output folder"); // title and message
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);

    // The controls stay usable behind it and nothing was cleared.
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 3);
    EXPECT_TRUE (access.saveButton().isEnabled());
}

TEST_F (SaveFixture, AnEmptyMatrixSaveAlsoWarns)
{
    engine->clearSamples();
    finish (temp.folder.getChildFile ("kick.wav"));
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));
    EXPECT_EQ (openAlert()->getDescription(), "Save. No samples to save");
}
