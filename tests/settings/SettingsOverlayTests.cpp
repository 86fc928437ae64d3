// SETTINGS in the running standalone window: the panel over the editor, opened and closed.

#include "settings/MinimalAudioSettingsComponent.h"
#include "settings/TestAudioDevices.h"
#include "app/StandaloneApp.h"
#include "editor/EditorTestSupport.h"
#include "editor/Palette.h"

using namespace corvel::test;

namespace
{
    // Builds a real, visible standalone window with its settings in a temporary folder, swaps in
    // the test device type, and picks up the processor's active editor.
    struct WindowFixture : ::testing::Test
    {
        WindowFixture()
        {
            // A static, process-wide setting: the editor offers settings only when it sees the
            // standalone wrapper type, as the plugin-host test below shows.
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
            settings = std::make_unique<juce::PropertiesFile> (temp.folder.getChildFile ("Corvel.settings"), juce::PropertiesFile::Options());
            window = std::make_unique<NativeStandaloneWindow> ("Corvel", juce::Colours::black, settings.get(), false,
                                                              juce::String(), nullptr,
                                                              juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
            window->setVisible (true);

            auto& devices = window->getPluginHolder()->deviceManager;
            // Adds the test devices and makes them current, so the tests never depend on real
            // audio hardware.
            devices.addAudioDeviceType (std::make_unique<TestAudioDeviceType> (TestAudioDeviceType::standardDevices()));
            devices.setCurrentAudioDeviceType (TestAudioDeviceType::typeName, true);

            // Null if the active editor is not an Editor; every test asserts it before use.
            editor = dynamic_cast<Editor*> (window->getAudioProcessor()->getActiveEditor());
        }

        ~WindowFixture() override
        {
            // Alerts and other modal components are closed first, then the window goes, then
            // messages are pumped so any calls still posted run with the window already gone.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            window.reset();
            pumpMessages (20);
        }

        TemporaryFolder temp;
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<NativeStandaloneWindow> window;
        Editor* editor = nullptr;
    };

    // Depth-first search through every descendant for a TextButton whose text matches; returns the
    // first found or null.
    juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;

            if (auto* found = findButton (*child, text))
                return found;
        }

        return nullptr;
    }
}

TEST_F (WindowFixture, SettingsOpensOnceOverTheWholeEditorAndClosesThroughTheQueue)
{
    ASSERT_NE (editor, nullptr);
    EditorTestAccess access (*editor);
    ASSERT_EQ (juce::StandalonePluginHolder::getInstance(), window->getPluginHolder());
    // The streamed message explains the expectation if the holder starts with input muted.
    EXPECT_FALSE (static_cast<bool> (window->getPluginHolder()->getMuteInputValue().getValue())) << "the window unmutes the live input";

    // With the about overlay showing, SETTINGS dismisses it at once.
    editor->mouseDown (mouseEventAt (*editor, access.logoBounds().toFloat().getCentre()));
    access.tick();
    ASSERT_TRUE (access.aboutOverlay().isVisible());

    // triggerClick acts on a posted message, so the panel appears only once the loop runs.
    access.settingsButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return access.settingsOverlay() != nullptr; }));
    auto* panel = access.settingsOverlay();
    EXPECT_EQ (panel->getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (panel->isVisible());
    EXPECT_FALSE (access.aboutVisible());
    EXPECT_EQ (access.aboutAlpha(), 0.0f);
    EXPECT_FALSE (access.aboutOverlay().isVisible());
    // A point over the editor's controls must hit the panel or one of its children, so nothing
    // under the panel can be clicked.
    auto* hit = editor->getComponentAt (juce::Point<int> (60, 210)); // over the VELOCITY panel
    EXPECT_TRUE (hit == panel || panel->isParentOf (hit)) << "the panel takes every click";

    // A second request brings the same panel forward.
    access.showSettings();
    EXPECT_EQ (access.settingsOverlay(), panel);

    // Resizing keeps it covering the editor.
    editor->setSize (700, 304);
    // resized is also called directly, so the check does not depend on setSize having already laid
    // out the children.
    editor->resized();
    EXPECT_EQ (panel->getBounds(), editor->getLocalBounds());

    // OK asks to close; the panel goes when the posted call runs, not inside the click.
    auto* ok = findButton (*panel, "OK");
    ASSERT_NE (ok, nullptr);
    // OK only asks to close; the pump waits until the posted close has removed the panel.
    ok->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return access.settingsOverlay() == nullptr; }));

    // The editor reacts again, and a fresh panel's Cancel restores the state of its own opening.
    access.showSettings();
    ASSERT_NE (access.settingsOverlay(), nullptr);
    auto& devices = window->getPluginHolder()->deviceManager;
    // The setup is captured after the new panel opened, so Cancel must return to this state and
    // not to any earlier one.
    const auto atOpen = devices.getAudioDeviceSetup();
    auto setup = atOpen;
    setup.bufferSize = 512;
    // Changed outside the panel: Cancel restores what the device had when this panel opened,
    // whoever changed it.
    devices.setAudioDeviceSetup (setup, true);
    findButton (*access.settingsOverlay(), "Cancel")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return access.settingsOverlay() == nullptr; }));
    EXPECT_EQ (devices.getAudioDeviceSetup().bufferSize, atOpen.bufferSize);
}

TEST_F (WindowFixture, ClosingTheWindowWithThePanelOpenIsSafe)
{
    ASSERT_NE (editor, nullptr);
    EditorTestAccess access (*editor);
    access.showSettings();
    ASSERT_NE (access.settingsOverlay(), nullptr);

    // OK posts the close; the window goes before that call runs.
    findButton (*access.settingsOverlay(), "OK")->onClick();
    ASSERT_NE (access.settingsOverlay(), nullptr);
    // The window, and the editor and panel with it, are destroyed before the posted close can run;
    // the pump then drains it, and reaching SUCCEED means nothing crashed.
    window.reset();
    pumpMessages (100);
    SUCCEED();
}

TEST_F (WindowFixture, PictureOfTheOpenPanel)
{
    ASSERT_NE (editor, nullptr);
    EditorTestAccess access (*editor);
    // Taken before the panel opens, as a reference for the pixels the panel must leave alone or
    // only darken.
    const auto closed = snapshot (*editor);
    access.showSettings();
    const auto image = snapshot (*editor);
    // Keeps the image under this name.
    keepPicture (image, "editor-settings");

    // Header and bottom strip unchanged; the body dimmed under a gold-edged card.
    EXPECT_EQ (image.getPixelAt (350, 10), closed.getPixelAt (350, 10));
    EXPECT_EQ (image.getPixelAt (350, 290), closed.getPixelAt (350, 290));
    // The body is the closed editor darkened by a translucent black layer.
    EXPECT_COLOUR_NEAR (image.getPixelAt (3, 150), closed.getPixelAt (3, 150).overlaidWith (juce::Colour (0xb8000000)), 2);
    // The card's edge must be brighter than its inside and carry the gold hue.
    const auto edge = image.getPixelAt (137, 76), inside = image.getPixelAt (300, 228); // the card's top edge, its inside
    EXPECT_GT (edge.getBrightness(), inside.getBrightness() + 0.1f);
    EXPECT_NEAR (edge.getHue(), corvel::optionsGold.getHue(), 0.03f);

    // The title's exact pixels depend on font rendering, so one near-gold pixel in the band where
    // it sits is enough.
    bool titleFound = false;
    for (int y = 81; y < 97; ++y)
        for (int x = 300; x < 400; ++x)
            titleFound |= colourDistance (image.getPixelAt (x, y), corvel::optionsGold) < 40;
    EXPECT_TRUE (titleFound);
}

TEST (SettingsOverlay, NothingHappensInsideAPluginHost)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_VST3);
    // Set after the engine is made and before the editor is built, so the editor sees a plugin
    // host.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    Editor editor (*engine);
    EditorTestAccess access (editor);

    editor.mouseDown (mouseEventAt (editor, access.logoBounds().toFloat().getCentre()));
    access.showSettings();
    EXPECT_EQ (access.settingsOverlay(), nullptr);
    EXPECT_TRUE (access.aboutVisible()); // the about overlay is not touched
    // Restores the static wrapper type, since later tests in the same process read it.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}
