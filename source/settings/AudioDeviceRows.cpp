/*
 * Drives the audio device rows of the standalone settings panel: a mute toggle and boxes for
 * output device, input device, input channel, sample rate and buffer size. Each box's onChange
 * edits a copy of the device manager's current setup and passes it to applySetup. applySetup
 * applies it through JackConnectionKeeper, shows any error, and calls update() to refill every row
 * from what the device manager now holds. update() sets isUpdating while it fills the boxes, and
 * every handler returns early while that flag is set. The constructor records the opening state;
 * restoreOpening() reapplies it, and keep() saves the holder's current state.
 */
#include "settings/AudioDeviceRows.h"
#include "settings/SettingsStyle.h"
#include "device/CaptureChannels.h"
#include "device/JackConnectionKeeper.h"

#if JucePlugin_Build_Standalone

namespace corvel
{
    namespace
    {
        // A ComboBox id of 0 means no selection, so "none" uses -1. Channel i gets 1000 + i, and
        // "both" sits just below that range so it can be told apart from the channel items.
        constexpr int noneItemId = -1;
        constexpr int firstChannelItemId = 1000;
        constexpr int bothChannelsItemId = 999;   // the first two channels: a stereo source
    }

    // The setup, the mute value and the chosen channels are captured here, as the panel opens, for
    // restoreOpening.
    AudioDeviceRows::AudioDeviceRows (juce::StandalonePluginHolder& holderToUse)
        : holder (holderToUse),
          deviceManager (holderToUse.deviceManager),
          setupAtOpen (holderToUse.deviceManager.getAudioDeviceSetup()),
          muteInputAtOpen (static_cast<bool> (holderToUse.getMuteInputValue().getValue())),
          chosenAtOpen (CaptureChannels::chosen (holderToUse.settings.get()))
    {
        for (auto* label : { &feedbackLabel, &outputLabel, &inputLabel, &inputChannelLabel, &sampleRateLabel, &bufferSizeLabel })
            settingsStyle::label (*label);

        for (auto* box : { &outputBox, &inputBox, &inputChannelBox, &sampleRateBox, &bufferSizeBox })
            settingsStyle::comboBox (*box);

        muteInputButton.setColour (juce::ToggleButton::textColourId, creamText.withAlpha (0.94f));
        muteInputButton.setColour (juce::ToggleButton::tickColourId, optionsGold);
        muteInputButton.setColour (juce::ToggleButton::tickDisabledColourId, optionsGold.withAlpha (0.34f));

        // The tick and the holder's mute value follow each other both ways.
        muteInputButton.setClickingTogglesState (true);
        // The button and the holder now share one Value, so a change on either side shows on the
        // other.
        muteInputButton.getToggleStateValue().referTo (holder.getMuteInputValue());

        outputBox.onChange = [this] { changeAudioDevice (false); };
        inputBox.onChange = [this] { changeAudioDevice (true); };
        inputChannelBox.onChange = [this] { chooseInputChannels(); };

        // Each rate item's id is its rate rounded to whole Hz, so the id is the rate. An id below
        // 1 means no item is selected.
        sampleRateBox.onChange = [this]
        {
            const auto id = sampleRateBox.getSelectedId();

            if (isUpdating || id < 1)
                return;

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.sampleRate = static_cast<double> (id);
            applySetup (setup);
        };

        // Each buffer-size item's id is its size in samples.
        bufferSizeBox.onChange = [this]
        {
            const auto id = bufferSizeBox.getSelectedId();

            if (isUpdating || id < 1)
                return;

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.bufferSize = id;
            applySetup (setup);
        };
    }

    void AudioDeviceRows::addTo (juce::Component& panel)
    {
        for (const auto& [caption, control] : rows())
        {
            panel.addAndMakeVisible (caption);
            panel.addAndMakeVisible (control);
        }
    }

    std::array<std::pair<juce::Component*, juce::Component*>, 6> AudioDeviceRows::rows() noexcept
    {
        return { { { &feedbackLabel, &muteInputButton }, { &outputLabel, &outputBox }, { &inputLabel, &inputBox },
                   { &inputChannelLabel, &inputChannelBox }, { &sampleRateLabel, &sampleRateBox }, { &bufferSizeLabel, &bufferSizeBox } } };
    }

    //==============================================================================
    void AudioDeviceRows::keep()
    {
        holder.saveAudioDeviceState();
    }

    void AudioDeviceRows::restoreOpening()
    {
        holder.getMuteInputValue().setValue (muteInputAtOpen);
        CaptureChannels::setChosen (holder.settings.get(), chosenAtOpen);

        // Once one input channel was chosen, the device manager remembers one default channel
        // from then on. When anything changed, the holder's own channel counts are set
        // explicitly first, so the opening setup comes back with its channels too.
        const auto changed = ! (deviceManager.getAudioDeviceSetup() == setupAtOpen);
        // A reset is needed only when something changed and the opening setup relied on default
        // channels.
        const auto inputsToReset = changed && setupAtOpen.useDefaultInputChannels;
        const auto outputsToReset = changed && setupAtOpen.useDefaultOutputChannels;
        JackConnectionKeeper keeper (deviceManager); // other programs' connections survive the restarts

        if (inputsToReset || outputsToReset)
        {
            // This intermediate setup is the opening one with explicit channel ranges 0..N-1 taken
            // from the holder's counts; for example, 2 inputs set bits 0 and 1. Its result is not
            // shown; only the final setup's error is reported.
            auto counts = setupAtOpen;

            if (inputsToReset)
            {
                counts.useDefaultInputChannels = false;
                counts.inputChannels.clear();
                counts.inputChannels.setRange (0, holder.getNumInputChannels(), true);
            }

            if (outputsToReset)
            {
                counts.useDefaultOutputChannels = false;
                counts.outputChannels.clear();
                counts.outputChannels.setRange (0, holder.getNumOutputChannels(), true);
            }

            deviceManager.setAudioDeviceSetup (counts, true);
        }

        // The final setup is applied before the keeper restores connections and before the state
        // is saved, so both see the restored device.
        showDeviceError (deviceManager.setAudioDeviceSetup (setupAtOpen, true));
        keeper.restore();
        holder.saveAudioDeviceState();
        prepareCaptureAgain();
    }

    void AudioDeviceRows::prepareCaptureAgain()
    {
        // The processor takes up the chosen channels as the device starts; when the choice left
        // the device as it was, it is prepared again by taking it out of the player and back in.
        holder.stopPlaying();
        holder.startPlaying();
    }

    void AudioDeviceRows::chooseInputChannels()
    {
        const auto id = inputChannelBox.getSelectedId();

        // Any id that is neither a channel item nor "both" (such as 0 while text is shown) is
        // ignored.
        if (isUpdating || (id < firstChannelItemId && id != bothChannelsItemId))
            return;

        auto setup = deviceManager.getAudioDeviceSetup();
        setup.inputChannels.clear();

        // For example, id 1002 sets bit 2, the third channel.
        if (id == bothChannelsItemId)
            setup.inputChannels.setRange (0, 2, true);
        else
            setup.inputChannels.setBit (id - firstChannelItemId);

        // The choice is kept apart from what the device takes in: only it is captured.
        CaptureChannels::setChosen (holder.settings.get(), setup.inputChannels);
        // Explicit channels keep the device manager from falling back to its defaults.
        setup.useDefaultInputChannels = false;
        applySetup (setup);
        // This runs after applySetup because the setup may have left the device as it was.
        prepareCaptureAgain();
    }

    bool AudioDeviceRows::pluginTakesAudioInput() const   { return holder.getNumInputChannels() > 0; }
    bool AudioDeviceRows::pluginGivesAudioOutput() const  { return holder.getNumOutputChannels() > 0; }

    // Returns null only when no device types are available at all.
    juce::AudioIODeviceType* AudioDeviceRows::currentOrFirstDeviceType()
    {
        // JUCE hands out the first type as "current" even when none was made current, so the
        // name tells whether one really is.
        if (deviceManager.getCurrentAudioDeviceType().isNotEmpty())
            if (auto* type = deviceManager.getCurrentDeviceTypeObject())
                return type;

        const auto& types = deviceManager.getAvailableDeviceTypes();

        if (types.isEmpty())
            return nullptr;

        // The first available type is made current; if that still yields no type object, the first
        // type is returned anyway.
        deviceManager.setCurrentAudioDeviceType (types.getFirst()->getTypeName(), true);

        if (auto* type = deviceManager.getCurrentDeviceTypeObject())
            return type;

        return types.getFirst();
    }

    void AudioDeviceRows::showDeviceError (const juce::String& error)
    {
        // An empty string means the setup succeeded.
        if (error.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Audio Settings", error,
                                                    {}, nullptr, nullptr);
    }

    //==============================================================================
    void AudioDeviceRows::update()
    {
        // The flag is restored when update() returns, however it returns.
        const juce::ScopedValueSetter<bool> updating (isUpdating, true);

        auto* type = currentOrFirstDeviceType();

        if (type != nullptr)
            type->scanForDevices(); // device lists can change while the app runs

        updateDeviceBox (outputBox, type, false);
        updateDeviceBox (inputBox, type, true);

        auto* device = deviceManager.getCurrentAudioDevice();
        updateInputChannels (device, deviceManager.getAudioDeviceSetup());
        updateRateAndBufferSize (device);
    }

    void AudioDeviceRows::updateInputChannels (juce::AudioIODevice* device, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        inputChannelBox.clear (juce::dontSendNotification);

        // The box is disabled with a text when there is no device, no input device name, or no
        // plugin input.
        if (device == nullptr || setup.inputDeviceName.isEmpty() || ! pluginTakesAudioInput())
        {
            inputChannelBox.setEnabled (false);
            inputChannelBox.setText ("No input", juce::dontSendNotification);
            return;
        }

        const auto names = device->getInputChannelNames();

        if (names.isEmpty())
        {
            inputChannelBox.setEnabled (false);
            inputChannelBox.setText ("No channels", juce::dontSendNotification);
            return;
        }

        inputChannelBox.setEnabled (true);

        // "Both" is offered only when there are at least two channels.
        if (names.size() >= 2)
            inputChannelBox.addItem ("1 + 2: both", bothChannelsItemId);

        for (int i = 0; i < names.size(); ++i)
        {
            const auto name = names[i].trim();
            const auto number = juce::String (i + 1);
            // An unnamed channel shows as, for example, "3: Input 3".
            inputChannelBox.addItem (number + ": " + (name.isEmpty() ? "Input " + number : name), firstChannelItemId + i);
        }

        // What the user chose, which is what Corvel captures, whatever other programs connect
        // to its other ports (the device may take those in as well).
        auto chosen = CaptureChannels::chosen (holder.settings.get());
        // Bits at or beyond the device's channel count are dropped. With 2 channels and bits 0 and
        // 3 chosen, bits 2..3 are cleared and only bit 0 remains.
        chosen.setRange (names.size(), juce::jmax (0, chosen.getHighestBit() + 1 - names.size()), false);

        // A single bit selects that channel; exactly bits 0 and 1 select "both"; anything else,
        // including nothing, shows a text.
        if (chosen.countNumberOfSetBits() == 1)
            inputChannelBox.setSelectedId (firstChannelItemId + chosen.getHighestBit(), juce::dontSendNotification);
        else if (chosen.toInteger() == 0b11)
            inputChannelBox.setSelectedId (bothChannelsItemId, juce::dontSendNotification);
        else
            inputChannelBox.setText ("No channel chosen", juce::dontSendNotification);
    }

    void AudioDeviceRows::updateRateAndBufferSize (juce::AudioIODevice* device)
    {
        sampleRateBox.clear (juce::dontSendNotification);
        bufferSizeBox.clear (juce::dontSendNotification);

        if (device != nullptr)
        {
            for (auto rate : device->getAvailableSampleRates())
            {
                const auto rounded = juce::roundToInt (rate);
                sampleRateBox.addItem (juce::String (rounded) + " Hz", rounded);
            }

            // The current rate is set as text, so it shows even when it has no matching item.
            sampleRateBox.setText (juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz",
                                   juce::dontSendNotification);

            const auto currentRate = device->getCurrentSampleRate();
            // The ms labels fall back to 48000 Hz when the device reports no rate; 256 samples
            // then read 5.3 ms.
            const auto rate = currentRate > 0.0 ? currentRate : 48000.0;

            for (auto size : device->getAvailableBufferSizes())
                bufferSizeBox.addItem (juce::String (size) + " samples (" + juce::String (size * 1000.0 / rate, 1) + " ms)", size);

            bufferSizeBox.setSelectedId (device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
        }

        sampleRateBox.setEnabled (device != nullptr);
        bufferSizeBox.setEnabled (device != nullptr);
    }

    void AudioDeviceRows::updateDeviceBox (juce::ComboBox& box, juce::AudioIODeviceType* type, bool isInput)
    {
        box.clear (juce::dontSendNotification);

        if (type == nullptr)
        {
            box.setEnabled (false);
            return;
        }

        // The input box is usable only when the type keeps separate input and output devices and
        // the plugin takes input. The output box is usable only when the plugin gives output.
        box.setEnabled (isInput ? (type->hasSeparateInputsAndOutputs() && pluginTakesAudioInput())
                                : pluginGivesAudioOutput());

        const auto names = type->getDeviceNames (isInput);

        for (int i = 0; i < names.size(); ++i)
            box.addItem (names[i], i + 1);

        box.addItem ("<< none >>", noneItemId);

        const auto setup = deviceManager.getAudioDeviceSetup();
        const auto index = names.indexOf (isInput ? setup.inputDeviceName : setup.outputDeviceName);
        // A device name that is not in the list shows as "none".
        box.setSelectedId (index >= 0 ? index + 1 : noneItemId, juce::dontSendNotification);
    }

    void AudioDeviceRows::changeAudioDevice (bool isInput)
    {
        // Changes made by update() itself are ignored.
        if (isUpdating)
            return;

        auto* type = currentOrFirstDeviceType();

        if (type == nullptr)
            return;

        type->scanForDevices();

        auto setup = deviceManager.getAudioDeviceSetup();
        auto& box = isInput ? inputBox : outputBox;
        // Choosing "none" gives an empty device name for that side.
        const auto name = box.getSelectedId() == noneItemId ? juce::String() : box.getText();

        if (isInput)
        {
            setup.inputDeviceName = name;
            // A newly chosen device starts with its default channels.
            setup.useDefaultInputChannels = true;
        }
        else
        {
            setup.outputDeviceName = name;
            setup.useDefaultOutputChannels = true;

            // When a type has one device for both directions, the input follows the output.
            if (! type->hasSeparateInputsAndOutputs())
                setup.inputDeviceName = name;
        }

        applySetup (setup);
    }

    void AudioDeviceRows::applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        // A restart of a JACK device drops other programs' connections to our ports: they are kept.
        showDeviceError (JackConnectionKeeper::applySetup (deviceManager, setup, true));
        // The rows show the device manager's actual result, which may differ from what was asked.
        update(); // show what the device manager really did
    }
}

#endif
