#pragma once

#include "settings/MinimalAudioSettingsLookAndFeel.h"
#include "app/StandaloneHolder.h"
#include "plugin/PluginProcessor.h"

#include <functional>

#if JucePlugin_Build_Standalone

namespace corvel
{
    /**
        The standalone app's compact settings panel, laid over the whole editor: input mute,
        output and input device, the one input channel, sample rate, buffer size, how hits are
        detected and which instrument files a save writes. Every choice is applied at once; "OK"
        stores what is in force, "Cancel" puts back what was there when the panel opened. It never
        closes itself: it asks through onClose.
    */
    class MinimalAudioSettingsComponent : public juce::Component,
                                          private juce::ChangeListener
    {
    public:
        MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holder, std::function<void()> onClose);
        ~MinimalAudioSettingsComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        friend struct SettingsPanelTestAccess;

        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void configureLabel (juce::Label&);
        void updateControls();
        void updateDeviceBox (juce::ComboBox&, juce::AudioIODeviceType*, bool isInput);
        void changeAudioDevice (bool isInput);
        void applySetup (const juce::AudioDeviceManager::AudioDeviceSetup&);
        void prepareCaptureAgain();
        juce::AudioIODeviceType* currentOrFirstDeviceType();
        bool pluginTakesAudioInput() const;
        bool pluginGivesAudioOutput() const;
        juce::Rectangle<int> contentArea() const;
        VanekoautosamplerAudioProcessor* corvelProcessor() const;
        static void showDeviceError (const juce::String& error);

        MinimalAudioSettingsLookAndFeel lookAndFeel;
        juce::StandalonePluginHolder& holder;
        juce::AudioDeviceManager& deviceManager;
        juce::AudioDeviceManager::AudioDeviceSetup setupAtOpen;
        bool muteInputAtOpen = false;
        juce::BigInteger chosenAtOpen;
        std::function<void()> onClose;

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
        juce::Label detectionLabel { {}, "Hit detection:" };
        juce::ComboBox detectionBox;
        DetectionMode detectionAtOpen = DetectionMode::level;
        juce::Label instrumentsLabel { {}, "Instrument files:" };
        juce::ComboBox instrumentsBox;
        int instrumentsAtOpen = instrumentFormat::defaults;
        juce::TextButton okButton { "OK" };
        juce::TextButton cancelButton { "Cancel" };
        bool isUpdating = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsComponent)
    };
}

#endif
