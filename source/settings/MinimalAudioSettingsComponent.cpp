#include "settings/MinimalAudioSettingsComponent.h"
#include "app/CaptureChannels.h"
#include "app/JackConnectionKeeper.h"
#include "editor/Palette.h"

#if JucePlugin_Build_Standalone

namespace corvel
{
    namespace
    {
        constexpr int noneItemId = -1;
        constexpr int firstChannelItemId = 1000;
        constexpr int bothChannelsItemId = 999;   // the first two channels: a stereo source
        constexpr int levelItemId = 1, onsetItemId = 2;
    }

    MinimalAudioSettingsComponent::MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holderToUse,
                                                                  std::function<void()> closeCallback)
        : holder (holderToUse),
          deviceManager (holderToUse.deviceManager),
          setupAtOpen (holderToUse.deviceManager.getAudioDeviceSetup()),
          muteInputAtOpen (static_cast<bool> (holderToUse.getMuteInputValue().getValue())),
          chosenAtOpen (CaptureChannels::chosen (holderToUse.settings.get())),
          onClose (std::move (closeCallback))
    {
        setOpaque (false);
        setInterceptsMouseClicks (true, true);
        setLookAndFeel (&lookAndFeel);

        for (auto* label : { &feedbackLabel, &outputLabel, &inputLabel, &inputChannelLabel, &sampleRateLabel, &bufferSizeLabel,
                             &detectionLabel, &instrumentsLabel })
            configureLabel (*label);

        for (auto* button : { &okButton, &cancelButton })
        {
            button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
            button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
            button->setColour (juce::TextButton::textColourOffId, optionsGold);
            button->setColour (juce::TextButton::textColourOnId, optionsGold);
        }

        for (auto* box : { &outputBox, &inputBox, &inputChannelBox, &sampleRateBox, &bufferSizeBox, &detectionBox, &instrumentsBox })
        {
            box->setColour (juce::ComboBox::backgroundColourId, juce::Colours::black.withAlpha (0.58f));
            box->setColour (juce::ComboBox::outlineColourId, optionsGold.withAlpha (0.76f));
            box->setColour (juce::ComboBox::textColourId, creamText);
            box->setColour (juce::ComboBox::arrowColourId, optionsGold);
        }

        muteInputButton.setColour (juce::ToggleButton::textColourId, creamText.withAlpha (0.94f));
        muteInputButton.setColour (juce::ToggleButton::tickColourId, optionsGold);
        muteInputButton.setColour (juce::ToggleButton::tickDisabledColourId, optionsGold.withAlpha (0.34f));

        // The tick and the holder's mute value follow each other both ways.
        muteInputButton.setClickingTogglesState (true);
        muteInputButton.getToggleStateValue().referTo (holder.getMuteInputValue());

        for (auto* child : std::initializer_list<juce::Component*> { &feedbackLabel, &muteInputButton, &outputLabel, &outputBox,
                                                                     &inputLabel, &inputBox, &inputChannelLabel, &inputChannelBox,
                                                                     &sampleRateLabel, &sampleRateBox, &bufferSizeLabel, &bufferSizeBox,
                                                                     &detectionLabel, &detectionBox, &instrumentsLabel, &instrumentsBox,
                                                                     &okButton, &cancelButton })
            addAndMakeVisible (child);

        // How hits are found: the processor's "Detection" parameter, so a saved state keeps it.
        detectionBox.addItem (detection::levelName, levelItemId);
        detectionBox.addItem (detection::onsetName, onsetItemId);

        if (auto* processor = corvelProcessor())
            detectionAtOpen = processor->getDetectionMode();
        else
            detectionBox.setEnabled (false);

        detectionBox.onChange = [this]
        {
            if (auto* processor = corvelProcessor(); processor != nullptr && ! isUpdating)
                processor->setDetectionMode (detectionBox.getSelectedId() == onsetItemId ? DetectionMode::onset : DetectionMode::level);
        };

        // Which instrument files every save writes beside the WAV files: each choice of formats.
        for (const auto formats : { instrumentFormat::defaults, instrumentFormat::all, instrumentFormat::sfz,
                                    instrumentFormat::decentSampler, instrumentFormat::hydrogen,
                                    instrumentFormat::sfz | instrumentFormat::hydrogen,
                                    instrumentFormat::decentSampler | instrumentFormat::hydrogen, instrumentFormat::none })
            instrumentsBox.addItem (instrumentFormat::describe (formats), formats + 1);

        if (auto* processor = corvelProcessor())
            instrumentsAtOpen = processor->getEngine().getInstrumentFormats();
        else
            instrumentsBox.setEnabled (false);

        instrumentsBox.onChange = [this]
        {
            if (auto* processor = corvelProcessor(); processor != nullptr && ! isUpdating && instrumentsBox.getSelectedId() > 0)
                processor->getEngine().setInstrumentFormats (instrumentsBox.getSelectedId() - 1);
        };

        outputBox.onChange = [this] { changeAudioDevice (false); };
        inputBox.onChange = [this] { changeAudioDevice (true); };

        inputChannelBox.onChange = [this]
        {
            const auto id = inputChannelBox.getSelectedId();

            if (isUpdating || (id < firstChannelItemId && id != bothChannelsItemId))
                return;

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.inputChannels.clear();

            if (id == bothChannelsItemId)
                setup.inputChannels.setRange (0, 2, true);
            else
                setup.inputChannels.setBit (id - firstChannelItemId);

            // The choice is kept apart from what the device takes in: only it is captured.
            CaptureChannels::setChosen (holder.settings.get(), setup.inputChannels);
            setup.useDefaultInputChannels = false;
            applySetup (setup);
            prepareCaptureAgain();
        };

        sampleRateBox.onChange = [this]
        {
            const auto id = sampleRateBox.getSelectedId();

            if (isUpdating || id < 1)
                return;

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.sampleRate = static_cast<double> (id);
            applySetup (setup);
        };

        bufferSizeBox.onChange = [this]
        {
            const auto id = bufferSizeBox.getSelectedId();

            if (isUpdating || id < 1)
                return;

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.bufferSize = id;
            applySetup (setup);
        };

        okButton.onClick = [this]
        {
            holder.saveAudioDeviceState();

            if (onClose)
                onClose();
        };

        cancelButton.onClick = [this]
        {
            holder.getMuteInputValue().setValue (muteInputAtOpen);
            CaptureChannels::setChosen (holder.settings.get(), chosenAtOpen);

            if (auto* processor = corvelProcessor())
            {
                processor->setDetectionMode (detectionAtOpen);
                processor->getEngine().setInstrumentFormats (instrumentsAtOpen);
            }

            // Once one input channel was chosen, the device manager remembers one default channel
            // from then on. When anything changed, the holder's own channel counts are set
            // explicitly first, so the opening setup comes back with its channels too.
            const auto changed = ! (deviceManager.getAudioDeviceSetup() == setupAtOpen);
            const auto inputsToReset = changed && setupAtOpen.useDefaultInputChannels;
            const auto outputsToReset = changed && setupAtOpen.useDefaultOutputChannels;
            JackConnectionKeeper keeper (deviceManager); // other programs' connections survive the restarts

            if (inputsToReset || outputsToReset)
            {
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

            showDeviceError (deviceManager.setAudioDeviceSetup (setupAtOpen, true));
            keeper.restore();
            holder.saveAudioDeviceState();
            prepareCaptureAgain();

            if (onClose)
                onClose();
        };

        deviceManager.addChangeListener (this);
        updateControls();
    }

    MinimalAudioSettingsComponent::~MinimalAudioSettingsComponent()
    {
        setLookAndFeel (nullptr);
        deviceManager.removeChangeListener (this);
    }

    void MinimalAudioSettingsComponent::configureLabel (juce::Label& label)
    {
        label.setJustificationType (juce::Justification::centredRight);
        label.setColour (juce::Label::textColourId, creamText.withAlpha (0.94f));
        label.setFont (makeFont (11.5f, true));
    }

    void MinimalAudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
    {
        updateControls();
    }

    VanekoautosamplerAudioProcessor* MinimalAudioSettingsComponent::corvelProcessor() const
    {
        return dynamic_cast<VanekoautosamplerAudioProcessor*> (holder.processor.get());
    }

    void MinimalAudioSettingsComponent::prepareCaptureAgain()
    {
        // The processor takes up the chosen channels as the device starts; when the choice left
        // the device as it was, it is prepared again by taking it out of the player and back in.
        holder.stopPlaying();
        holder.startPlaying();
    }

    bool MinimalAudioSettingsComponent::pluginTakesAudioInput() const   { return holder.getNumInputChannels() > 0; }
    bool MinimalAudioSettingsComponent::pluginGivesAudioOutput() const  { return holder.getNumOutputChannels() > 0; }

    juce::AudioIODeviceType* MinimalAudioSettingsComponent::currentOrFirstDeviceType()
    {
        // JUCE hands out the first type as "current" even when none was made current, so the
        // name tells whether one really is.
        if (deviceManager.getCurrentAudioDeviceType().isNotEmpty())
            if (auto* type = deviceManager.getCurrentDeviceTypeObject())
                return type;

        const auto& types = deviceManager.getAvailableDeviceTypes();

        if (types.isEmpty())
            return nullptr;

        deviceManager.setCurrentAudioDeviceType (types.getFirst()->getTypeName(), true);

        if (auto* type = deviceManager.getCurrentDeviceTypeObject())
            return type;

        return types.getFirst();
    }

    void MinimalAudioSettingsComponent::showDeviceError (const juce::String& error)
    {
        if (error.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Audio Settings", error,
                                                    {}, nullptr, nullptr);
    }

    //==============================================================================
    void MinimalAudioSettingsComponent::updateControls()
    {
        const juce::ScopedValueSetter<bool> updating (isUpdating, true);

        auto* type = currentOrFirstDeviceType();

        if (type != nullptr)
            type->scanForDevices(); // device lists can change while the app runs

        updateDeviceBox (outputBox, type, false);
        updateDeviceBox (inputBox, type, true);

        if (auto* processor = corvelProcessor())
        {
            detectionBox.setSelectedId (processor->getDetectionMode() == DetectionMode::onset ? onsetItemId : levelItemId,
                                        juce::dontSendNotification);
            instrumentsBox.setSelectedId (processor->getEngine().getInstrumentFormats() + 1, juce::dontSendNotification);
        }

        const auto setup = deviceManager.getAudioDeviceSetup();
        auto* device = deviceManager.getCurrentAudioDevice();

        inputChannelBox.clear (juce::dontSendNotification);

        if (device != nullptr && setup.inputDeviceName.isNotEmpty() && pluginTakesAudioInput())
        {
            const auto names = device->getInputChannelNames();

            if (! names.isEmpty())
            {
                inputChannelBox.setEnabled (true);

                if (names.size() >= 2)
                    inputChannelBox.addItem ("1 + 2: both", bothChannelsItemId);

                for (int i = 0; i < names.size(); ++i)
                {
                    const auto name = names[i].trim();
                    const auto number = juce::String (i + 1);
                    inputChannelBox.addItem (number + ": " + (name.isEmpty() ? "Input " + number : name), firstChannelItemId + i);
                }

                // What the user chose, which is what Corvel captures, whatever other programs
                // connect to its other ports (the device may take those in as well).
                auto chosen = CaptureChannels::chosen (holder.settings.get());
                chosen.setRange (names.size(), juce::jmax (0, chosen.getHighestBit() + 1 - names.size()), false);

                if (chosen.countNumberOfSetBits() == 1)
                    inputChannelBox.setSelectedId (firstChannelItemId + chosen.getHighestBit(), juce::dontSendNotification);
                else if (chosen.toInteger() == 0b11)
                    inputChannelBox.setSelectedId (bothChannelsItemId, juce::dontSendNotification);
                else
                    inputChannelBox.setText ("No channel chosen", juce::dontSendNotification);
            }
            else
            {
                inputChannelBox.setEnabled (false);
                inputChannelBox.setText ("No channels", juce::dontSendNotification);
            }
        }
        else
        {
            inputChannelBox.setEnabled (false);
            inputChannelBox.setText ("No input", juce::dontSendNotification);
        }

        sampleRateBox.clear (juce::dontSendNotification);
        bufferSizeBox.clear (juce::dontSendNotification);

        if (device != nullptr)
        {
            for (auto rate : device->getAvailableSampleRates())
            {
                const auto rounded = juce::roundToInt (rate);
                sampleRateBox.addItem (juce::String (rounded) + " Hz", rounded);
            }

            sampleRateBox.setText (juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz",
                                   juce::dontSendNotification);

            const auto currentRate = device->getCurrentSampleRate();
            const auto rate = currentRate > 0.0 ? currentRate : 48000.0;

            for (auto size : device->getAvailableBufferSizes())
                bufferSizeBox.addItem (juce::String (size) + " samples (" + juce::String (size * 1000.0 / rate, 1) + " ms)", size);

            bufferSizeBox.setSelectedId (device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
        }

        sampleRateBox.setEnabled (device != nullptr);
        bufferSizeBox.setEnabled (device != nullptr);
    }

    void MinimalAudioSettingsComponent::updateDeviceBox (juce::ComboBox& box, juce::AudioIODeviceType* type, bool isInput)
    {
        box.clear (juce::dontSendNotification);

        if (type == nullptr)
        {
            box.setEnabled (false);
            return;
        }

        box.setEnabled (isInput ? (type->hasSeparateInputsAndOutputs() && pluginTakesAudioInput())
                                : pluginGivesAudioOutput());

        const auto names = type->getDeviceNames (isInput);

        for (int i = 0; i < names.size(); ++i)
            box.addItem (names[i], i + 1);

        box.addItem ("<< none >>", noneItemId);

        const auto setup = deviceManager.getAudioDeviceSetup();
        const auto index = names.indexOf (isInput ? setup.inputDeviceName : setup.outputDeviceName);
        box.setSelectedId (index >= 0 ? index + 1 : noneItemId, juce::dontSendNotification);
    }

    void MinimalAudioSettingsComponent::changeAudioDevice (bool isInput)
    {
        if (isUpdating)
            return;

        auto* type = currentOrFirstDeviceType();

        if (type == nullptr)
            return;

        type->scanForDevices();

        auto setup = deviceManager.getAudioDeviceSetup();
        auto& box = isInput ? inputBox : outputBox;
        const auto name = box.getSelectedId() == noneItemId ? juce::String() : box.getText();

        if (isInput)
        {
            setup.inputDeviceName = name;
            setup.useDefaultInputChannels = true;
        }
        else
        {
            setup.outputDeviceName = name;
            setup.useDefaultOutputChannels = true;

            if (! type->hasSeparateInputsAndOutputs())
                setup.inputDeviceName = name;
        }

        applySetup (setup);
    }

    void MinimalAudioSettingsComponent::applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        // A restart of a JACK device drops other programs' connections to our ports: they are kept.
        showDeviceError (JackConnectionKeeper::applySetup (deviceManager, setup, true));
        updateControls(); // show what the device manager really did
    }

    //==============================================================================
    juce::Rectangle<int> MinimalAudioSettingsComponent::contentArea() const
    {
        auto body = getLocalBounds();
        body.removeFromTop (layout::headerHeight);   // the editor's header and footer stay in view
        body.removeFromBottom (layout::footerHeight);
        body.removeFromLeft (44);
        body.removeFromRight (44);
        body.removeFromTop (12);
        body.removeFromBottom (12);
        return body;
    }

    void MinimalAudioSettingsComponent::resized()
    {
        auto content = contentArea();
        content.removeFromTop (14); // title
        content.removeFromTop (4);

        auto buttonRow = content.removeFromBottom (20);
        content.removeFromBottom (8);
        cancelButton.setBounds (buttonRow.removeFromRight (72));
        buttonRow.removeFromRight (8);
        okButton.setBounds (buttonRow.removeFromRight (58));

        const std::pair<juce::Component*, juce::Component*> rows[] = {
            { &feedbackLabel, &muteInputButton }, { &outputLabel, &outputBox }, { &inputLabel, &inputBox },
            { &inputChannelLabel, &inputChannelBox }, { &sampleRateLabel, &sampleRateBox }, { &bufferSizeLabel, &bufferSizeBox },
            { &detectionLabel, &detectionBox }
        };

        for (size_t i = 0; i < std::size (rows); ++i)
        {
            if (i > 0)
                content.removeFromTop (1); // seven rows fit the editor's height with 1 px between them

            auto row = content.removeFromTop (18);
            rows[i].first->setBounds (row.removeFromLeft (122));
            row.removeFromLeft (9);

            // The last row holds two choices side by side.
            if (rows[i].second == &detectionBox)
            {
                detectionBox.setBounds (row.removeFromLeft (120));
                instrumentsLabel.setBounds (row.removeFromLeft (120));
                row.removeFromLeft (9);
                instrumentsBox.setBounds (row);
                continue;
            }

            rows[i].second->setBounds (row);
        }
    }

    void MinimalAudioSettingsComponent::paint (juce::Graphics& g)
    {
        auto body = getLocalBounds();
        body.removeFromTop (layout::headerHeight);   // the editor's header and footer stay in view
        body.removeFromBottom (layout::footerHeight);

        // The editor's header and bottom strip stay visible above and below the dimmed body.
        g.setColour (juce::Colours::black.withAlpha (0.72f));
        g.fillRect (body);

        const auto b = body.toFloat();
        const juce::Rectangle<float> card (b.getX() + 7.0f, b.getY() + 7.0f,
                                           juce::jmax (0.0f, b.getWidth() - 14.0f), juce::jmax (0.0f, b.getHeight() - 14.0f));
        g.setColour (panelLine.withAlpha (0.12f));
        g.fillRoundedRectangle (card, 8.0f);
        g.setColour (optionsGold);
        g.drawRoundedRectangle (card, 8.0f, 1.0f);

        const auto content = contentArea();
        g.setColour (optionsGold.withAlpha (0.94f));
        g.setFont (makeFont (11.5f, true));
        g.drawFittedText ("SETTINGS", content.getX(), content.getY(), content.getWidth(), juce::jmin (16, content.getHeight()),
                          juce::Justification::centred, 1, 0.76f);

        g.setColour (optionsGold.withAlpha (0.2f));
        g.drawHorizontalLine (okButton.getY() - 7, static_cast<float> (content.getX()), static_cast<float> (content.getRight()));
    }
}

#endif
