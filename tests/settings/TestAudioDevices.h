#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace corvel::test
{
    /** What one test device offers. */
    struct TestDeviceOffer
    {
        juce::String name;
        juce::StringArray inputs, outputs;
        std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
        std::vector<int> sizes { 64, 128, 256, 512 };
        juce::String refusesToOpenWith;   // an error text, or empty
        bool reportsZeroRate = false;
    };

    /** A small audio device type of our own, so the settings panel can be tested against a real
        AudioDeviceManager without sound hardware. Devices open and start but never call back. */
    class TestAudioDeviceType : public juce::AudioIODeviceType
    {
    public:
        static constexpr const char* typeName = "Test Audio";

        explicit TestAudioDeviceType (juce::Array<TestDeviceOffer> offers, bool separateInputsAndOutputs = true);

        static juce::Array<TestDeviceOffer> standardDevices();

        void scanForDevices() override;
        juce::StringArray getDeviceNames (bool wantInputNames) const override;
        int getDefaultDeviceIndex (bool forInput) const override;
        int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
        bool hasSeparateInputsAndOutputs() const override;
        juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

        int scans = 0;
        int opens = 0; // devices opened, including reopens


    private:
        juce::Array<TestDeviceOffer> devices;
        bool separate;
    };
}
