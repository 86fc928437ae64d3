// SAVE: what the dialog's answer turns into, replacing a set only when asked and then whole, and
// the warning when the export fails.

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
            EditorTestAccess::saveDialogFinished (editor.get(), chosen);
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

        static juce::AlertWindow* openAlert() { return openAlertWindow(); }

        TemporaryFolder temp;
    };
}

TEST_F (SaveFixture, ChosenFileGivesFolderAndBaseName)
{
    struct Case { const char* chosen; const char* firstFile; const char* nameChange; };
    const Case cases[] = {
        { "kick.wav", "kick_v01_rr01.wav", nullptr },
        { "snare", "snare_v01_rr01.wav", nullptr },                       // no extension: used whole
        { "my.hat.take.wav", "my.hat.take_v01_rr01.wav", nullptr },       // only the last extension goes
        { "snare 120.5bpm", "snare 120.5bpm_v01_rr01.wav", nullptr },     // and only a known one
        { "kit.sfz", "kit_v01_rr01.wav", nullptr },
        { ".wav", "autosample_v01_rr01.wav", "the name '' is saved as 'autosample'" }, // never hidden files
        { "sub/folder/tom.WAV", "sub/folder/tom_v01_rr01.wav", nullptr }, // missing folders are made
        { "..hh.wav", "hh_v01_rr01.wav", "the name '..hh' is saved as 'hh'" },
        { "sn*re.wav", "snre_v01_rr01.wav", "the name 'sn*re' is saved as 'snre'" },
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

        // A good save stays silent, unless the name typed had to change: that is said.
        if (c.nameChange == nullptr)
        {
            EXPECT_EQ (openAlert(), nullptr) << c.chosen;
            continue;
        }

        ASSERT_NE (openAlert(), nullptr) << c.chosen;
        EXPECT_TRUE (openAlert()->getDescription().contains (c.nameChange)) << openAlert()->getDescription();
        openAlert()->exitModalState (0);
        pumpMessages (20);
    }
}

TEST_F (SaveFixture, CancelOrAGoneEditorDoesNothing)
{
    finish (juce::File());
    EXPECT_TRUE (written().isEmpty());
    EXPECT_EQ (openAlert(), nullptr);

    juce::Component::SafePointer<Editor> gone (editor.get()); // what the dialog's callback holds
    editor.reset();
    EditorTestAccess::saveDialogFinished (gone, temp.folder.getChildFile ("kick.wav"));
    EXPECT_TRUE (written().isEmpty());
}

TEST_F (SaveFixture, OneDialogAtATimeAndTheNextStartsWhereTheLastSaveWent)
{
    access.beginSave();
    auto* first = access.fileChooser();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (engine->isSaveInProgress());
    access.beginSave(); // ignored: the open dialog stays (its process is never killed unreaped)
    EXPECT_EQ (access.fileChooser(), first);

    finish (temp.folder.getChildFile ("new.wav"));
    EXPECT_EQ (access.fileChooser(), nullptr);
    EXPECT_FALSE (engine->isSaveInProgress());
    EXPECT_EQ (written()[0], "new_v01_rr01.wav");
    EXPECT_EQ (engine->getLastSaveFile(), temp.folder.getChildFile ("new.wav"));

    // Closing the editor with a dialog open destroys the dialog with it.
    access.beginSave();
    editor.reset();
    pumpMessages (50);
}

TEST_F (SaveFixture, AnExistingSetIsReplacedWholeOnlyWhenConfirmed)
{
    // An old set of six takes and its instrument files, another set, and a file that merely
    // starts with the same name.
    for (int i = 0; i < 3; ++i)
        engine->getEngine().storeCapture (burst (2, 48000.0, 0.5f + 0.1f * static_cast<float> (i), 0.06));

    engine->getEngine().setInstrumentFormats (corvel::instrumentFormat::sfz);
    finish (temp.folder.getChildFile ("m.wav"));
    ASSERT_EQ (written().size(), 7);
    temp.folder.getChildFile ("other_v01_rr01.wav").replaceWithText ("x");
    temp.folder.getChildFile ("m_v01_rr01 copy.wav").replaceWithText ("x");

    engine->clearSamples();

    for (int i = 0; i < 3; ++i)
        engine->getEngine().storeCapture (burst (2, 48000.0, 0.2f + 0.1f * static_cast<float> (i), 0.06));

    // Asked first, naming the files; Cancel keeps the old set as it was.
    finish (temp.folder.getChildFile ("m.wav"));
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));
    EXPECT_TRUE (openAlert()->getDescription().contains ("7 files"));
    openAlert()->exitModalState (0);
    pumpMessages (20);
    EXPECT_EQ (written().size(), 9);

    // Replace: the new set whole, the old one's other files gone, strangers kept.
    finish (temp.folder.getChildFile ("m.wav"));
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));
    openAlert()->exitModalState (1);
    pumpMessages (20);
    const auto files = written();
    EXPECT_EQ (files.size(), 6) << files.joinIntoString (" ");
    EXPECT_TRUE (files.contains ("m.sfz") && files.contains ("m_v01_rr01 copy.wav") && files.contains ("other_v01_rr01.wav"));
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "m_v??_rr??.wav").size(), 3);
    EXPECT_EQ (engine->getEngine().unsavedTakes(), 0);
}

TEST_F (SaveFixture, AFailedSaveWarnsWithTheEnginesMessage)
{
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    blocker.replaceWithText ("a file");

    finish (blocker.getChildFile ("kick.wav"));
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));

    auto* alert = openAlert();
    EXPECT_EQ (alert->getName(), "Save");
    EXPECT_TRUE (alert->getDescription().startsWith ("Save. Saved 0 / 3 WAV files: a file named not-a-folder is in the way"))
        << alert->getDescription(); // title and message, with the reason
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);

    // The warning triangle is drawn inside the box: nothing of its red reaches the box's edges.
    const auto picture = snapshot (*alert);
    keepPicture (picture, "save-failure-alert");
    const auto isIconRed = [] (juce::Colour c) { return c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40; };
    auto redOnEdge = 0, redInside = 0;

    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (isIconRed (picture.getPixelAt (x, y)))
                ++(x < 4 || y < 4 ? redOnEdge : redInside);

    EXPECT_EQ (redOnEdge, 0);
    EXPECT_GT (redInside, 500);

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
