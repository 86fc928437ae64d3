#pragma once

#include "settings/AudioDeviceRows.h"
#include "settings/CaptureSettingsRows.h"
#include "settings/MinimalAudioSettingsLookAndFeel.h"
#include "device/StandaloneHolder.h"

#include <functional>

#if JucePlugin_Build_Standalone

namespace corvel
{
    /**
        The standalone app's compact settings panel, laid over the whole editor: the audio
        device's rows (AudioDeviceRows) and Corvel's own (CaptureSettingsRows). Every choice is
        applied at once; "OK" stores what is in force, "Cancel" puts back what was there when the
        panel opened. It never closes itself: it asks through onClose.
    */
    class MinimalAudioSettingsComponent : public juce::Component,
                                          private juce::ChangeListener
    {
    public:
        MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holder, std::function<void()> onClose);
        ~MinimalAudioSettingsComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        /** SAMPLE A SYNTH, at the panel's foot: shown once this is set. */
        void setOnSampleSynth (std::function<void()> open);

    private:
        friend struct SettingsPanelTestAccess;

        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        juce::Rectangle<int> contentArea() const;

        MinimalAudioSettingsLookAndFeel lookAndFeel;
        AudioDeviceRows device;
        CaptureSettingsRows capture;
        std::function<void()> onClose;

        juce::TextButton okButton { "OK" };
        juce::TextButton cancelButton { "Cancel" };
        juce::TextButton sampleButton { "SAMPLE A SYNTH" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsComponent)
    };
}

#endif
