// The audio-settings panel against a real AudioDeviceManager with a small device type of our own.

#include "settings/TestAudioDevices.h"
#include "settings/MinimalAudioSettingsComponent.h"
#include "engine/EngineTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "support/ExpectedAssertions.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace corvel::test;
using Panel = corvel::MinimalAudioSettingsComponent;

namespace corvel
{
// Gives the tests direct references to the panel's device and capture controls and to its OK and
// Cancel buttons.
struct SettingsPanelTestAccess
{
    explicit SettingsPanelTestAccess (Panel& p) : panel (p) {}

    juce::ComboBox& output()       { return panel.device.outputBox; }
    juce::ComboBox& input()        { return panel.device.inputBox; }
    juce::ComboBox& inputChannel() { return panel.device.inputChannelBox; }
    juce::ComboBox& sampleRate()   { return panel.device.sampleRateBox; }
    juce::ComboBox& bufferSize()   { return panel.device.bufferSizeBox; }
    juce::ToggleButton& mute()     { return panel.device.muteInputButton; }
    juce::ComboBox& detection()    { return panel.capture.detectionBox; }
    juce::ComboBox& instruments()  { return panel.capture.instrumentsBox; }
    juce::Label& instrumentsLabel() { return panel.capture.instrumentsLabel; }
    juce::TextButton& ok()         { return panel.okButton; }
    juce::TextButton& cancel()     { return panel.cancelButton; }
    // Row must be 0 to 6, in the order of the labels down the panel: feedback first and hit
    // detection last.
    juce::Label& label (int row)
    {
        juce::Label* labels[] = { &panel.device.feedbackLabel, &panel.device.outputLabel, &panel.device.inputLabel,
                                  &panel.device.inputChannelLabel, &panel.device.sampleRateLabel, &panel.device.bufferSizeLabel,
                                  &panel.capture.detectionLabel };
        return *labels[row];
    }

    Panel& panel;
};
}

using corvel::SettingsPanelTestAccess;

namespace
{
    // Joins each item's text and id as "text=id", so one comparison checks texts, ids and their
    // order at once.
    juce::StringArray itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
        return items;
    }

    juce::AlertWindow* openAlert() { return openAlertWindow(); }

    struct SettingsFixture : ::testing::Test
    {
        // separate is passed to the test device type; devices defaults to the standard offers the
        // other tests expect.
        explicit SettingsFixture (bool separate = true, juce::Array<TestDeviceOffer> devices = TestAudioDeviceType::standardDevices())
        {
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
            juce::PropertiesFile::Options options;
            options.applicationName = "CorvelTest";
            settingsFile = temp.folder.getChildFile ("Corvel.settings");
            settings = std::make_unique<juce::PropertiesFile> (settingsFile, options);
            // A real standalone holder, so the panel works with a real AudioDeviceManager and
            // processor.
            holder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(), nullptr,
                                                                    juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);

            auto ownType = std::make_unique<TestAudioDeviceType> (std::move (devices), separate);
            // Ownership passes to the device manager; this raw pointer stays usable while holder
            // lives and serves for reading the scans and opens counters.
            type = ownType.get();
            holder->deviceManager.addAudioDeviceType (std::move (ownType));
            holder->deviceManager.setCurrentAudioDeviceType (TestAudioDeviceType::typeName, true);
        }

        ~SettingsFixture() override
        {
            // The panel goes first because it works on the holder's device manager; alerts are
            // cancelled and posted calls drained before the holder itself is destroyed.
            panel.reset();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            pumpMessages (20);
            holder.reset();
        }

        SettingsPanelTestAccess open()
        {
            // Any panel from an earlier call is destroyed here, so an access object from that call
            // must not be used afterwards. The callback only counts close requests, and tests wait
            // on that count.
            panel = std::make_unique<Panel> (*holder, [this] { ++closeRequests; });
            // The editor's own size, which the layout test's numbers assume.
            panel->setSize (700, 304);
            return SettingsPanelTestAccess (*panel);
        }

        juce::AudioDeviceManager& devices() { return holder->deviceManager; }
        juce::AudioDeviceManager::AudioDeviceSetup setup() { return devices().getAudioDeviceSetup(); }

        TemporaryFolder temp;
        juce::File settingsFile;
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<juce::StandalonePluginHolder> holder;
        TestAudioDeviceType* type = nullptr;
        std::unique_ptr<Panel> panel;
        int closeRequests = 0;
    };

    // Uses a device type without separate input devices, so one device choice serves both
    // directions.
    struct NotSeparateFixture : SettingsFixture
    {
        NotSeparateFixture() : SettingsFixture (false) {}
    };

    // A device that reports 0 Hz: JUCE's player asserts on it (its MIDI collector wants a rate),
    // which is JUCE's own complaint of the hostile device, allowed while the fixture lives.
    struct AllowZeroRateAssertions
    {
        AllowJuceAssertionsIn allowed { "juce_MidiMessageCollector.cpp" };
    };

    // The assertion allowance is the first base, so it is built before the fixture opens the
    // zero-rate device and destroyed after the holder is gone.
    struct ZeroRateFixture : private AllowZeroRateAssertions, SettingsFixture
    {
        static juce::Array<TestDeviceOffer> zeroRate()
        {
            // The only device this type offers, so it is the one that gets opened.
            TestDeviceOffer odd;
            odd.name = "Odd Device";
            odd.inputs = { "In" };
            odd.outputs = { "Out" };
            odd.reportsZeroRate = true;
            return { odd };
        }

        ZeroRateFixture() : SettingsFixture (true, zeroRate()) {}
    };
}

TEST_F (SettingsFixture, RefreshShowsTheDeviceManagersRealState)
{
    ASSERT_NE (devices().getCurrentAudioDevice(), nullptr);
    const auto scansBefore = type->scans;
    auto panelAccess = open();
    // The type counts its scans, so a refresh that reused cached lists would fail here.
    EXPECT_GT (type->scans, scansBefore) << "device lists are rescanned on every refresh";

    // Device ids run from 1 in list order, and the none item has id -1.
    EXPECT_EQ (itemsOf (panelAccess.output()), juce::StringArray ("Studio Interface=1", "Broken Device=2", "<< none >>=-1"));
    EXPECT_EQ (itemsOf (panelAccess.input()), juce::StringArray ("Studio Interface=1", "USB Mic=2", "Broken Device=3", "<< none >>=-1"));
    EXPECT_EQ (panelAccess.output().getSelectedId(), 1);
    EXPECT_EQ (panelAccess.input().getSelectedId(), 1);
    EXPECT_TRUE (panelAccess.output().isEnabled());
    EXPECT_TRUE (panelAccess.input().isEnabled());

    // Channels without a real name are numbered; the first two together are "both".
    EXPECT_EQ (itemsOf (panelAccess.inputChannel()),
               juce::StringArray ("1 + 2: both=999", "1: In L=1000", "2: In R=1001", "3: Input 3=1002", "4: Input 4=1003"));
    // Channel ids are 1000 plus the channel index, and 999 stands for the first two channels
    // together.
    EXPECT_EQ (panelAccess.inputChannel().getSelectedId(), 999);

    EXPECT_EQ (itemsOf (panelAccess.sampleRate()), juce::StringArray ("44100 Hz=44100", "48000 Hz=48000", "96000 Hz=96000"));
    const auto rate = juce::roundToInt (devices().getCurrentAudioDevice()->getCurrentSampleRate());
    EXPECT_EQ (panelAccess.sampleRate().getText(), juce::String (rate) + " Hz");
    // The sample-rate item id is the rate in whole hertz.
    EXPECT_EQ (panelAccess.sampleRate().getSelectedId(), rate);

    const auto size = devices().getCurrentAudioDevice()->getCurrentBufferSizeSamples();
    EXPECT_EQ (panelAccess.bufferSize().getSelectedId(), size);
    EXPECT_EQ (panelAccess.bufferSize().getNumItems(), 4);
    // The time is 1000 times the size over the rate, to one decimal: 256 samples at 48000 Hz gives
    // 5.3.
    EXPECT_EQ (panelAccess.bufferSize().getItemText (2), "256 samples (" + juce::String (256000.0 / rate, 1) + " ms)");

    // Opening the panel changed nothing on the device.
    EXPECT_EQ (setup().inputDeviceName, "Studio Interface");
    EXPECT_EQ (closeRequests, 0);
}

TEST_F (SettingsFixture, EachChoiceIsAppliedAtOnce)
{
    auto panelAccess = open();

    // Id 1001 is channel index 1, so the channel mask becomes 0b10 and the default-channels flag
    // turns off.
    panelAccess.inputChannel().setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (setup().inputChannels.toInteger(), 0b10);
    EXPECT_FALSE (setup().useDefaultInputChannels);
    EXPECT_EQ (panelAccess.inputChannel().getText(), "2: In R");
    EXPECT_EQ (devices().getCurrentAudioDevice()->getActiveInputChannels().toInteger(), 0b10);

    // ... and back to both, which a single channel once chosen must not rule out.
    panelAccess.inputChannel().setSelectedId (999, juce::sendNotificationSync);
    EXPECT_EQ (setup().inputChannels.toInteger(), 0b11);
    EXPECT_EQ (panelAccess.inputChannel().getText(), "1 + 2: both");

    panelAccess.sampleRate().setSelectedId (96000, juce::sendNotificationSync);
    EXPECT_EQ (devices().getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    // The size list is rebuilt for the new rate: 64 samples at 96000 Hz is 0.67 ms, shown as 0.7.
    EXPECT_EQ (panelAccess.bufferSize().getItemText (0), "64 samples (0.7 ms)");

    panelAccess.bufferSize().setSelectedId (512, juce::sendNotificationSync);
    EXPECT_EQ (devices().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);

    // Choosing an input device turns the default input channels back on.
    panelAccess.input().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (setup().inputDeviceName, "USB Mic");
    EXPECT_TRUE (setup().useDefaultInputChannels);
    // The USB Mic offers one input, so the list is just that channel and it is selected.
    EXPECT_EQ (itemsOf (panelAccess.inputChannel()), juce::StringArray ("1: Mic=1000"));
    EXPECT_EQ (panelAccess.inputChannel().getSelectedId(), 1000); // exactly one active: selected
    EXPECT_EQ (setup().outputDeviceName, "Studio Interface");
}

TEST_F (SettingsFixture, NoDeviceMeansNoInputAndEmptyBoxes)
{
    auto panelAccess = open();
    // Id -1 is the none item.
    panelAccess.output().setSelectedId (-1, juce::sendNotificationSync);
    EXPECT_EQ (setup().outputDeviceName, "");
    EXPECT_EQ (setup().inputDeviceName, "Studio Interface"); // separate types keep the input

    panelAccess.input().setSelectedId (-1, juce::sendNotificationSync);
    // With neither device chosen there is no current device, so the controls that depend on one
    // are emptied and disabled.
    EXPECT_EQ (devices().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (panelAccess.inputChannel().getText(), "No input");
    EXPECT_FALSE (panelAccess.inputChannel().isEnabled());
    EXPECT_EQ (panelAccess.sampleRate().getNumItems(), 0);
    EXPECT_FALSE (panelAccess.sampleRate().isEnabled());
    EXPECT_EQ (panelAccess.bufferSize().getNumItems(), 0);
    EXPECT_FALSE (panelAccess.bufferSize().isEnabled());
    EXPECT_EQ (panelAccess.output().getSelectedId(), -1);
}

TEST_F (NotSeparateFixture, OutputChoiceAlsoSetsTheInput)
{
    auto panelAccess = open();
    // The input box is still filled, so its text can follow the output choice.
    EXPECT_FALSE (panelAccess.input().isEnabled()); // filled, but the type has no separate inputs

    panelAccess.output().setSelectedId (-1, juce::sendNotificationSync);
    EXPECT_EQ (setup().outputDeviceName, "");
    EXPECT_EQ (setup().inputDeviceName, "");
    EXPECT_EQ (panelAccess.inputChannel().getText(), "No input");
    EXPECT_FALSE (panelAccess.sampleRate().isEnabled());

    // Id 2 in the output list here is the USB Mic, which then becomes both the input and the
    // output device.
    panelAccess.output().setSelectedId (2, juce::sendNotificationSync); // USB Mic
    EXPECT_EQ (setup().inputDeviceName, "USB Mic");
    EXPECT_EQ (setup().outputDeviceName, "USB Mic");
}

TEST_F (SettingsFixture, ADeviceThatWillNotOpenShowsItsError)
{
    auto panelAccess = open();
    panelAccess.output().setSelectedId (2, juce::sendNotificationSync); // Broken Device
    // The error alert is shown through the message loop, hence the wait.
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 2000));
    EXPECT_EQ (openAlert()->getName(), "Audio Settings");
    EXPECT_EQ (openAlert()->getDescription(), "Audio Settings. The device is unplugged");
    EXPECT_EQ (openAlert()->getAlertType(), juce::MessageBoxIconType::WarningIcon);

    // The panel stays open and shows the state the device manager ended in.
    EXPECT_EQ (closeRequests, 0);
    // Whatever state the manager ended in, the channel and rate boxes must agree with it.
    EXPECT_EQ (panelAccess.inputChannel().getText() == "No input", devices().getCurrentAudioDevice() == nullptr);
    EXPECT_EQ (panelAccess.sampleRate().isEnabled(), devices().getCurrentAudioDevice() != nullptr);
}

TEST_F (SettingsFixture, CancelRestoresTheSetupAndMuteOfOpeningTime)
{
    holder->getMuteInputValue().setValue (false);
    const auto original = setup();
    auto panelAccess = open();

    panelAccess.inputChannel().setSelectedId (1000, juce::sendNotificationSync);
    panelAccess.sampleRate().setSelectedId (96000, juce::sendNotificationSync);
    panelAccess.input().setSelectedId (2, juce::sendNotificationSync);
    // The mute toggle goes through a posted click, so the holder value is waited on before the
    // assertion.
    panelAccess.mute().triggerClick();
    pumpUntil ([this] { return static_cast<bool> (holder->getMuteInputValue().getValue()); });
    ASSERT_TRUE (static_cast<bool> (holder->getMuteInputValue().getValue()));

    panelAccess.cancel().triggerClick();
    // Cancel closes through the same close request as OK, counted once.
    ASSERT_TRUE (pumpUntil ([this] { return closeRequests == 1; }));

    const auto restored = setup();
    EXPECT_EQ (restored.outputDeviceName, original.outputDeviceName);
    EXPECT_EQ (restored.inputDeviceName, original.inputDeviceName);
    EXPECT_EQ (restored.sampleRate, original.sampleRate);
    EXPECT_EQ (restored.bufferSize, original.bufferSize);
    EXPECT_EQ (restored.inputChannels, original.inputChannels);
    EXPECT_EQ (restored.useDefaultInputChannels, original.useDefaultInputChannels);
    EXPECT_EQ (restored.outputChannels, original.outputChannels);
    EXPECT_FALSE (static_cast<bool> (holder->getMuteInputValue().getValue()));

    // Cancel also writes the restored setup and mute to the settings file, not just to the live
    // device.
    const auto saved = settings->getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "Studio Interface");
    EXPECT_FALSE (settings->getBoolValue ("shouldMuteInput", true));
}

TEST_F (SettingsFixture, CancelWithoutChangesLeavesTheDeviceRunning)
{
    const auto opensBefore = type->opens;
    auto panelAccess = open();
    panelAccess.cancel().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return closeRequests == 1; }));
    // The type counts device opens; a Cancel with nothing changed must not reopen the device.
    EXPECT_EQ (type->opens, opensBefore) << "no reopen, so no dropout and no lost capture";
}

TEST_F (SettingsFixture, CancelNeverShrinksTheChannelsLaterDefaultsUse)
{
    // No input device, kept with OK; then a panel opened and cancelled at once.
    {
        // Each access lives in its own block, so none is kept past the next open, which destroys
        // its panel.
        auto first = open();
        first.input().setSelectedId (-1, juce::sendNotificationSync);
        first.ok().triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return closeRequests == 1; }));
    }
    {
        auto second = open();
        second.cancel().triggerClick();
        // closeRequests adds up across panels, hence 2 here.
        ASSERT_TRUE (pumpUntil ([this] { return closeRequests == 2; }));
    }

    // Choosing an input device again gives the engine its two default channels.
    auto third = open();
    // After a kept choice of no input and a plain Cancel, choosing a device must still give two
    // default channels, not an empty mask.
    third.input().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (setup().inputChannels.countNumberOfSetBits(), 2);
    EXPECT_EQ (third.inputChannel().getText(), "1 + 2: both");
}

TEST_F (SettingsFixture, OkStoresTheCurrentSetup)
{
    auto panelAccess = open();
    panelAccess.input().setSelectedId (2, juce::sendNotificationSync);
    panelAccess.ok().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return closeRequests == 1; }));

    // Forces the write so a fresh PropertiesFile reading the same file sees what OK stored.
    ASSERT_TRUE (settings->saveIfNeeded());
    juce::PropertiesFile reread (settingsFile, juce::PropertiesFile::Options());
    const auto saved = reread.getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "USB Mic");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "Studio Interface");
    EXPECT_TRUE (reread.containsKey ("shouldMuteInput"));
}

TEST_F (SettingsFixture, MuteTickAndHolderValueFollowEachOther)
{
    holder->getMuteInputValue().setValue (false);
    auto panelAccess = open();
    EXPECT_FALSE (panelAccess.mute().getToggleState());

    // A change made on the holder side shows up in the tick.
    holder->getMuteInputValue().setValue (true);
    EXPECT_TRUE (panelAccess.mute().getToggleState());

    panelAccess.mute().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return ! static_cast<bool> (holder->getMuteInputValue().getValue()); }));
    EXPECT_FALSE (panelAccess.mute().getToggleState());

    // The holder feeds the engine silence while muted (its flag follows on the message loop).
    holder->getMuteInputValue().setValue (true);
    // The holder's atomic flag follows the value on the message loop, hence the pump before
    // reading it.
    pumpMessages (20);
    EXPECT_TRUE (holder->muteInput.load());
}

TEST_F (SettingsFixture, PluginWithoutAudioInputHasNoInputChoice)
{
    // An entry of 0 inputs and 2 outputs: the plugin takes no audio input, so there is no input to
    // choose.
    holder->channelConfiguration.clear();
    holder->channelConfiguration.add ({ 0, 2 });
    auto panelAccess = open();
    EXPECT_FALSE (panelAccess.input().isEnabled());
    EXPECT_EQ (panelAccess.inputChannel().getText(), "No input");
    EXPECT_TRUE (panelAccess.output().isEnabled());

    holder->channelConfiguration.clear();
    holder->channelConfiguration.add ({ 2, 0 });
    // This replaces the first panel, with 2 inputs and 0 outputs.
    auto second = open();
    EXPECT_FALSE (second.output().isEnabled());
}

TEST_F (ZeroRateFixture, UnknownRateIsShownAsTextAndSizesUse48k)
{
    auto panelAccess = open();
    ASSERT_NE (devices().getCurrentAudioDevice(), nullptr);
    // The rate appears only as text; no item is selected, so the id is 0.
    EXPECT_EQ (panelAccess.sampleRate().getText(), "0 Hz");
    EXPECT_EQ (panelAccess.sampleRate().getSelectedId(), 0);
    // With no known rate, sizes are timed at 48000 Hz: 256 samples gives 5.3 ms.
    EXPECT_EQ (panelAccess.bufferSize().getItemText (2), "256 samples (5.3 ms)");
    EXPECT_EQ (panelAccess.inputChannel().getText(), "1: In");
}

TEST_F (SettingsFixture, LayoutOverTheEditor)
{
    auto panelAccess = open();
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ (panelAccess.label (row).getBounds(), juce::Rectangle<int> (44, 99 + 19 * row, 122, 18)) << row;

    // Controls start at x = 175, past the 44 + 122 label column. Output is on row 1, y = 118, and
    // its right edge is at 656.
    EXPECT_EQ (panelAccess.output().getBounds(), juce::Rectangle<int> (175, 118, 481, 18));
    EXPECT_EQ (panelAccess.detection().getBounds(), juce::Rectangle<int> (175, 213, 120, 18));
    EXPECT_EQ (panelAccess.instrumentsLabel().getBounds(), juce::Rectangle<int> (295, 213, 120, 18));
    EXPECT_EQ (panelAccess.instruments().getBounds(), juce::Rectangle<int> (424, 213, 232, 18));
    EXPECT_LT (panelAccess.detection().getBottom() + 7, panelAccess.ok().getY()); // above the line over the buttons
    EXPECT_EQ (panelAccess.label (6).getText(), "Hit detection:");
    EXPECT_EQ (panelAccess.mute().getBounds(), juce::Rectangle<int> (175, 99, 481, 18));
    // OK and Cancel are right-aligned to that same edge: 584 + 72 = 656, with an 8-pixel gap after
    // OK, which ends at 576.
    EXPECT_EQ (panelAccess.ok().getBounds(), juce::Rectangle<int> (518, 242, 58, 20));
    EXPECT_EQ (panelAccess.cancel().getBounds(), juce::Rectangle<int> (584, 242, 72, 20));
    EXPECT_EQ (panelAccess.label (0).getText(), "Feedback Loop:");
    EXPECT_EQ (panelAccess.label (0).getJustificationType(), juce::Justification::centredRight);
    EXPECT_TRUE (panelAccess.label (3).getFont().isBold());
    EXPECT_FLOAT_EQ (panelAccess.label (3).getFont().getHeight(), 11.5f);

    // Squeezed, every size stays at or above zero.
    panel->setSize (100, 60);
    EXPECT_GE (panelAccess.ok().getWidth(), 0);
    EXPECT_GE (panelAccess.label (5).getHeight(), 0);
}

TEST_F (SettingsFixture, HitDetectionChoiceSetsTheParameterAndCancelPutsItBack)
{
    auto* processor = dynamic_cast<VanekoautosamplerAudioProcessor*> (holder->processor.get());
    ASSERT_NE (processor, nullptr);

    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::onset) << "a new session";
    // Reads through a temporary access; the next open replaces that panel.
    EXPECT_EQ (open().detection().getText(), "Onset");
    pumpMessages (5);
    processor->setDetectionMode (corvel::DetectionMode::level);

    auto panelAccess = open();
    EXPECT_EQ (panelAccess.detection().getText(), "Level");
    EXPECT_EQ (panelAccess.detection().getNumItems(), 2);

    // Id 2 here is Onset; the choice reaches both the processor and its engine at once.
    panelAccess.detection().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::onset);
    EXPECT_EQ (processor->getEngine().getDetectionMode(), corvel::DetectionMode::onset);

    // Set elsewhere (a restored state), the panel follows at its next update.
    processor->setDetectionMode (corvel::DetectionMode::level);
    // Both a layout pass and a device-manager change message are sent, and the box then shows the
    // mode set directly on the processor.
    panel->resized();
    devices().sendChangeMessage();
    pumpMessages (5);
    EXPECT_EQ (panelAccess.detection().getText(), "Level");

    panelAccess.detection().setSelectedId (2, juce::sendNotificationSync);
    panelAccess.cancel().triggerClick();
    pumpMessages (5);
    // Cancel restores the mode this panel saw when it opened, Level, even though Level was set
    // from outside.
    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::level);

    // OK keeps the choice.
    auto reopened = open();
    reopened.detection().setSelectedId (2, juce::sendNotificationSync);
    reopened.ok().triggerClick();
    pumpMessages (5);
    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::onset);
}

TEST_F (SettingsFixture, InstrumentFilesChoiceSetsWhatSavesWrite)
{
    auto* processor = dynamic_cast<VanekoautosamplerAudioProcessor*> (holder->processor.get());
    ASSERT_NE (processor, nullptr);
    auto& engine = processor->getEngine();

    auto panelAccess = open();
    EXPECT_EQ (panelAccess.instruments().getText(), "SFZ, Decent Sampler");
    EXPECT_EQ (panelAccess.instruments().getNumItems(), 8);

    // Each item stands for its formats.
    for (int i = 0; i < panelAccess.instruments().getNumItems(); ++i)
    {
        const auto id = panelAccess.instruments().getItemId (i);
        panelAccess.instruments().setSelectedId (id, juce::sendNotificationSync);
        // Item ids are the format set plus one, since a combo box id cannot be zero; the text
        // matches describe for that set.
        EXPECT_EQ (engine.getInstrumentFormats(), id - 1);
        EXPECT_EQ (panelAccess.instruments().getText(), corvel::instrumentFormat::describe (id - 1));
    }

    // Saved with the state; Cancel puts back what was there.
    panelAccess.instruments().setSelectedId (corvel::instrumentFormat::all + 1, juce::sendNotificationSync);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // The choice is written into the processor state as the instruments attribute.
    EXPECT_TRUE (juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()))
                     ->getStringAttribute ("instruments") == "sfz,dspreset,hydrogen");

    panelAccess.cancel().triggerClick();
    pumpMessages (5);
    // This panel opened with the default formats, so Cancel puts the defaults back.
    EXPECT_EQ (engine.getInstrumentFormats(), corvel::instrumentFormat::defaults);
}
