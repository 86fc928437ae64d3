#pragma once

#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvel::settingsStyle
{
    /** A row's caption, right-aligned against its control. */
    inline void label (juce::Label& label)
    {
        label.setJustificationType (juce::Justification::centredRight);
        label.setColour (juce::Label::textColourId, creamText.withAlpha (0.94f));
        label.setFont (makeFont (11.5f, true));
    }

    inline void comboBox (juce::ComboBox& box)
    {
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black.withAlpha (0.58f));
        box.setColour (juce::ComboBox::outlineColourId, optionsGold.withAlpha (0.76f));
        box.setColour (juce::ComboBox::textColourId, creamText);
        box.setColour (juce::ComboBox::arrowColourId, optionsGold);
    }
}
