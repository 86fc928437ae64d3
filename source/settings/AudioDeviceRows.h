#pragma once

#include "device/StandaloneHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <utility>

#if JucePlugin_Build_Standalone

namespace corvel
{
    /**
        The audio device part of the settings panel: input mute, output and input device, the
        input channel Corvel captures, sample rate and buffer size. Each choice is applied at
        once (a JACK device's connections to other programs survive its restarts); the rows show
        what the device manager really did. keep() stores what is in force, restoreOpening()
        puts back what was there when the panel opened.
    */
    class AudioDeviceRows
    {
    public:
        explicit AudioDeviceRows (juce::StandalonePluginHolder& holder);

        void addTo (juce::Component& panel);

        /** Shows what is in force (the panel calls it whenever the device manager changes). */
        void update();

        juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

        /** OK: the setup in force is stored. */
        void keep();

        /** Cancel: the setup, mute and input channels of opening time. */
        void restoreOpening();

        /** The six rows, top to bottom, caption and control. */
        std::array<std::pair<juce::Component*, juce::Component*>, 6> rows() noexcept;

        juce::Label feedbackLabel { {}, "Feedback Loop:" };
        juce::ToggleButton muteInputButton { "Mute audio input" };
        juce::Label outputLabel { {}, "Output:" };
        juce::ComboBox outputBox;
        juce::Label inputLabel { {}, "Input:" };
        juce::ComboBox inputBox;
        juce::Label inputChannelLabel { {}, "Input channel:" };
        juce::ComboBox inputChannelBox;
        juce::Label sampleRateLabel { {}, "Sample rate:" };
        juce::ComboBox sampleRateBox;
        juce::Label bufferSizeLabel { {}, "Buffer size:" };
        juce::ComboBox bufferSizeBox;

    private:
        void updateDeviceBox (juce::ComboBox&, juce::AudioIODeviceType*, bool isInput);
        void updateInputChannels (juce::AudioIODevice*, const juce::AudioDeviceManager::AudioDeviceSetup&);
        void updateRateAndBufferSize (juce::AudioIODevice*);
        void chooseInputChannels();
        void changeAudioDevice (bool isInput);
        void applySetup (const juce::AudioDeviceManager::AudioDeviceSetup&);
        void prepareCaptureAgain();
        juce::AudioIODeviceType* currentOrFirstDeviceType();
        bool pluginTakesAudioInput() const;
        bool pluginGivesAudioOutput() const;
        static void showDeviceError (const juce::String& error);

        juce::StandalonePluginHolder& holder;
        juce::AudioDeviceManager& deviceManager;
        juce::AudioDeviceManager::AudioDeviceSetup setupAtOpen;
        bool muteInputAtOpen = false;
        juce::BigInteger chosenAtOpen;
        bool isUpdating = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceRows)
    };
}

#endif
