#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvel
{
    /** The compact dark-and-gold look of the audio-settings panel: translucent black fields with
        thin gold outlines, a gold wash on hover or press, gold chevrons and tick, and near-black
        pop-up menus with a gold highlight. Reads no component properties. */
    class MinimalAudioSettingsLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        MinimalAudioSettingsLookAndFeel();
        ~MinimalAudioSettingsLookAndFeel() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                          bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsLookAndFeel)
    };
}
