/*
 * Builds the standalone app's settings panel from two groups of rows, the audio device's and the
 * capture settings', plus OK, Cancel and an optional sample button, all drawn with the panel's own
 * look-and-feel. The constructor wires the buttons and listens to the device manager, so every
 * device change refreshes both groups through update(). OK keeps the device's state. Cancel
 * restores both groups to what they held at opening. Both then hand closing to the owner through
 * onClose rather than deleting the panel. The layout leaves the editor's header and footer clear,
 * stacks the device rows and then the capture row, and puts the buttons along the bottom.
 */
#include "settings/MinimalAudioSettingsComponent.h"
#include "editor/Palette.h"
#include "settings/SettingsStyle.h"

#include <utility>

#if JucePlugin_Build_Standalone

namespace corvel
{
    MinimalAudioSettingsComponent::MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holder,
                                                                  std::function<void()> closeCallback)
        : device (holder),
          capture (dynamic_cast<VanekoautosamplerAudioProcessor*> (holder.processor.get())),
          onClose (std::move (closeCallback))
    {
        setOpaque (false);
        setInterceptsMouseClicks (true, true);
        // The destructor sets this back to nullptr before the member it points to is destroyed, so
        // the component never refers to a look-and-feel that is already gone.
        setLookAndFeel (&lookAndFeel);

        // drawButtonText reads these text colours through findColour; the background colours are
        // transparent, and the panel's drawButtonBackground ignores the colour it is passed in any
        // case.
        for (auto* button : { &okButton, &cancelButton, &sampleButton })
        {
            button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
            button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
            button->setColour (juce::TextButton::textColourOffId, optionsGold);
            button->setColour (juce::TextButton::textColourOnId, optionsGold);
        }

        device.addTo (*this);
        capture.addTo (*this);
        addAndMakeVisible (okButton);
        addAndMakeVisible (cancelButton);
        // Added hidden; setOnSampleSynth shows it only once a callback is given.
        addChildComponent (sampleButton);

        okButton.onClick = [this]
        {
            // Only the device rows have a keep step; the capture rows expose no such call, since
            // their choices already take effect as they are made.
            device.keep();

            if (onClose)
                onClose();
        };

        cancelButton.onClick = [this]
        {
            capture.restoreOpening();
            device.restoreOpening();

            if (onClose)
                onClose();
        };

        // Registered before the first update and removed in the destructor, so device changes made
        // while the panel is open refresh the rows.
        device.getDeviceManager().addChangeListener (this);
        device.update();
        capture.update();
    }

    MinimalAudioSettingsComponent::~MinimalAudioSettingsComponent()
    {
        setLookAndFeel (nullptr);
        device.getDeviceManager().removeChangeListener (this);
    }

    void MinimalAudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
    {
        device.update();
        capture.update();
    }

    void MinimalAudioSettingsComponent::setOnSampleSynth (std::function<void()> open)
    {
        // The callback is captured by value, so the button keeps its own copy after the argument
        // goes.
        sampleButton.onClick = [this, open]
        {
            // What is in force stays, as OK keeps it.
            device.keep();

            if (open)
                open();
        };
        // An empty function hides the button, but onClick is still replaced with a lambda that
        // only keeps the device state.
        sampleButton.setVisible (open != nullptr);
    }

    //==============================================================================
    juce::Rectangle<int> MinimalAudioSettingsComponent::contentArea() const
    {
        // For example, an 800 px wide editor leaves a content area 712 px wide, and header plus
        // footer plus 24 px less than the editor in height.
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
        // The 14 px at the top are left for the title that paint draws; the 4 px below are a gap.
        content.removeFromTop (14); // title
        content.removeFromTop (4);

        // The button row is 20 px high with an 8 px gap above it: Cancel is rightmost at 72 px,
        // then 8 px, then OK at 58 px, and the sample button sits at the left edge, 120 px wide.
        auto buttonRow = content.removeFromBottom (20);
        content.removeFromBottom (8);
        cancelButton.setBounds (buttonRow.removeFromRight (72));
        buttonRow.removeFromRight (8);
        okButton.setBounds (buttonRow.removeFromRight (58));
        sampleButton.setBounds (buttonRow.removeFromLeft (120));

        // Seven rows fit the editor's height with 1 px between them: the device's six, then
        // Corvel's own, which holds two choices side by side.
        auto nextRow = [&content, first = true] (juce::Component& caption) mutable
        {
            // std::exchange returns the old flag and clears it, so the 1 px gap goes before every
            // row except the first; seven rows then take 7 × 18 + 6 = 132 px.
            if (! std::exchange (first, false))
                content.removeFromTop (1);

            auto row = content.removeFromTop (18);
            caption.setBounds (row.removeFromLeft (122));
            row.removeFromLeft (9);
            return row;
        };

        for (const auto& [caption, control] : device.rows())
            control->setBounds (nextRow (*caption));

        // The capture row uses the detection caption; layOut receives everything to its right and
        // places the remaining controls itself.
        capture.layOut (nextRow (capture.detectionLabel));
    }

    void MinimalAudioSettingsComponent::paint (juce::Graphics& g)
    {
        settingsStyle::paintOverlayCard (g, getLocalBounds());

        const auto content = contentArea();
        g.setColour (optionsGold.withAlpha (0.94f));
        g.setFont (makeFont (11.5f, true));
        // The title is centred in the top 16 px of the content, or less if the area is shorter.
        g.drawFittedText ("SETTINGS", content.getX(), content.getY(), content.getWidth(), juce::jmin (16, content.getHeight()),
                          juce::Justification::centred, 1, 0.76f);

        g.setColour (optionsGold.withAlpha (0.2f));
        // The divider sits 7 px above the buttons, inside the 8 px gap that resized() leaves.
        g.drawHorizontalLine (okButton.getY() - 7, static_cast<float> (content.getX()), static_cast<float> (content.getRight()));
    }
}

#endif
