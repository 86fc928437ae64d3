// Any bytes as the standalone app's settings file, read as the app reads it at start: its window
// position, mute switch, audio setup (opened on a device of this test's own) and the engine's
// saved state. Garbage gives defaults, never a crash.

#include "plugin/PluginProcessor.h"
#include "app/StandaloneApp.h"
#include "app/SettingsQuarantine.h"
#include "settings/TestAudioDevices.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI juce;
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("corvel-fuzz-settings-" + juce::String (getpid()) + ".settings");
    file.replaceWithData (data, size);

    if (corvel::setAsideUnreadableSettings (file))
        return 0;

    juce::PropertiesFile settings (file, StandaloneApp::settingsOptions());

    // The window's position and the mute switch.
    juce::ignoreUnused (settings.getIntValue ("windowX", -100), settings.getIntValue ("windowY", -100),
                        settings.getBoolValue ("shouldMuteInput", false));

    // The audio setup, opened on a device of our own rather than the machine's.
    {
        juce::AudioDeviceManager devices;
        devices.addAudioDeviceType (std::make_unique<corvel::test::TestAudioDeviceType> (corvel::test::TestAudioDeviceType::standardDevices(), true));
        const auto setup = settings.getXmlValue ("audioSetup");
        devices.initialise (2, 2, setup.get(), true, {}, nullptr);
        devices.closeAudioDevice();
    }

    // The engine's state, as the holder restores it.
    juce::MemoryBlock state;

    if (state.fromBase64Encoding (settings.getValue ("filterState")))
    {
        VanekoautosamplerAudioProcessor processor;
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        const auto restored = processor.getEngine().getSettings();

        if (restored.columns < 1 || restored.columns > corvel::matrix::maxColumns || restored.rows < 1 || restored.rows > corvel::matrix::maxRows)
            std::abort();
    }

    return 0;
}
