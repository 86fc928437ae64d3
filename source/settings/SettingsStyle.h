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

    /** The dimmed body and gold-edged card of a panel laid over the whole editor; the editor's
        header and footer stay in view above and below it. */
    inline void paintOverlayCard (juce::Graphics& g, juce::Rectangle<int> editorBounds)
    {
        editorBounds.removeFromTop (layout::headerHeight);
        editorBounds.removeFromBottom (layout::footerHeight);
        g.setColour (juce::Colours::black.withAlpha (0.72f));
        g.fillRect (editorBounds);

        const auto b = editorBounds.toFloat();
        const juce::Rectangle<float> card (b.getX() + 7.0f, b.getY() + 7.0f,
                                           juce::jmax (0.0f, b.getWidth() - 14.0f), juce::jmax (0.0f, b.getHeight() - 14.0f));
        g.setColour (panelLine.withAlpha (0.12f));
        g.fillRoundedRectangle (card, 8.0f);
        g.setColour (optionsGold);
        g.drawRoundedRectangle (card, 8.0f, 1.0f);
    }
}
