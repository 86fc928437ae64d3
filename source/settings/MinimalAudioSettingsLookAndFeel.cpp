/*
 * Draws the settings panel's buttons, tick boxes and combo boxes as translucent black shapes with
 * gold outlines, and sets its pop-up menu colours. Frames are inset by half a pixel so 1 px
 * strokes fall on pixel centres, and alphas drop when a control is disabled. Text-button and
 * combo-box fonts scale with the control's height up to a cap. positionComboBoxText leaves room on
 * the right for the chevron that drawComboBox paints.
 */
#include "settings/MinimalAudioSettingsLookAndFeel.h"
#include "editor/Palette.h"

namespace corvel
{
    namespace
    {
        // The frame shrinks by inset on every side, with width and height clamped at zero so a
        // tiny rectangle never gets a negative size; 20 × 10 at 0.5 becomes 19 × 9, moved by 0.5
        // in x and y.
        juce::Rectangle<float> insetFrame (juce::Rectangle<float> r, float inset)
        {
            return { r.getX() + inset, r.getY() + inset,
                     juce::jmax (0.0f, r.getWidth() - 2.0f * inset), juce::jmax (0.0f, r.getHeight() - 2.0f * inset) };
        }
    }

    MinimalAudioSettingsLookAndFeel::MinimalAudioSettingsLookAndFeel()
    {
        // Set once here; JUCE pop-up menus opened from this look-and-feel's components read these
        // colour ids.
        setColour (juce::PopupMenu::backgroundColourId, menuBackground);
        setColour (juce::PopupMenu::textColourId, creamText);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, optionsGold.withAlpha (0.22f));
        setColour (juce::PopupMenu::highlightedTextColourId, creamText);
    }

    MinimalAudioSettingsLookAndFeel::~MinimalAudioSettingsLookAndFeel() = default;

    void MinimalAudioSettingsLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
    {
        const auto frame = insetFrame (button.getLocalBounds().toFloat(), 0.5f);

        g.setColour (juce::Colours::black.withAlpha (0.52f));
        g.fillRoundedRectangle (frame, 3.0f);

        // Pressed wins over hover: a 0.20 wash while down, 0.13 while hovered, none otherwise.
        const auto wash = shouldDrawButtonAsDown ? 0.20f : (shouldDrawButtonAsHighlighted ? 0.13f : 0.0f);

        if (wash > 0.0f)
        {
            g.setColour (optionsGold.withAlpha (wash));
            g.fillRoundedRectangle (frame, 3.0f);
        }

        // A disabled button keeps its fill but its outline falls to 0.32 alpha.
        g.setColour (optionsGold.withAlpha (button.isEnabled() ? 0.92f : 0.32f));
        g.drawRoundedRectangle (frame, 3.0f, 1.0f);
    }

    juce::Font MinimalAudioSettingsLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
    {
        // The font is 48 % of the height: 20 px gives 9.6, and from 24 px up the 11.5 cap applies.
        return makeFont (juce::jmin (static_cast<float> (buttonHeight) * 0.48f, 11.5f), true);
    }

    void MinimalAudioSettingsLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
    {
        // The toggle state picks the on or off text colour; the panel sets both to the same gold.
        const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
        // The text keeps 5 px clear at each side and 1 px at top and bottom, clamped at zero for
        // very small buttons.
        const juce::Rectangle<int> area (5, 1, juce::jmax (0, button.getWidth() - 10), juce::jmax (0, button.getHeight() - 2));

        g.setColour (button.findColour (colourId).withAlpha (button.isEnabled() ? 1.0f : 0.34f));
        g.setFont (getTextButtonFont (button, button.getHeight()));
        // One line, squeezed horizontally down to 78 % before the text is truncated.
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.78f);
    }

    void MinimalAudioSettingsLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                            bool shouldDrawButtonAsHighlighted, bool)
    {
        // The 16 px box is centred vertically: an 18 px button puts its top at 1.
        const auto boxTop = static_cast<float> (button.getHeight() - 16) * 0.5f;
        drawTickBox (g, button, 0.0f, boxTop, 16.0f, 16.0f, button.getToggleState(), button.isEnabled(),
                     shouldDrawButtonAsHighlighted, false);

        g.setColour (button.findColour (juce::ToggleButton::textColourId));
        g.setFont (makeFont (11.5f, true));
        // The text starts 24 px in: the 16 px box plus an 8 px gap.
        g.drawFittedText (button.getButtonText(), button.getLocalBounds().withTrimmedLeft (24),
                          juce::Justification::centredLeft, 1, 0.82f);
    }

    void MinimalAudioSettingsLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                                       bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted, bool)
    {
        // e scales every alpha below, so a disabled box draws at 34 % strength throughout.
        const auto e = isEnabled ? 1.0f : 0.34f;
        const auto box = insetFrame ({ x, y, w, h }, 0.5f);

        g.setColour (juce::Colours::black.withAlpha (0.54f * e));
        g.fillRoundedRectangle (box, 3.0f);

        if (shouldDrawButtonAsHighlighted)
        {
            g.setColour (optionsGold.withAlpha (0.12f * e));
            g.fillRoundedRectangle (box, 3.0f);
        }

        g.setColour (optionsGold.withAlpha ((ticked ? 0.92f : 0.46f) * e));
        g.drawRoundedRectangle (box, 3.0f, 1.2f);

        if (ticked)
        {
            // The tick path is scaled into the box inset by another 4.5 px; a 16 px box gives a 15
            // px frame and a 6 × 6 target, and the tick is skipped when no area remains.
            const auto tick = getTickShape (0.72f);
            const auto target = insetFrame (box, 4.5f);

            g.setColour (optionsGold.withAlpha (0.96f * e));

            if (! target.isEmpty())
                g.fillPath (tick, tick.getTransformToScaleToFit (target, false));
        }
    }

    void MinimalAudioSettingsLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                                        int, int, int, int, juce::ComboBox& box)
    {
        const juce::Rectangle<float> frame (0.5f, 0.5f, static_cast<float> (width) - 1.0f, static_cast<float> (height) - 1.0f);
        // hasKeyboardFocus(true) also counts focus held by the box's children, such as its text
        // label.
        const auto outline = box.hasKeyboardFocus (true) ? optionsGold : optionsGold.withAlpha (0.76f);

        g.setColour (juce::Colours::black.withAlpha (box.isEnabled() ? 0.58f : 0.28f));
        g.fillRoundedRectangle (frame, 3.0f);

        if (isButtonDown)
        {
            g.setColour (optionsGold.withAlpha (0.10f));
            g.fillRoundedRectangle (frame, 3.0f);
        }

        g.setColour (outline);
        g.drawRoundedRectangle (frame, 3.0f, 1.2f);

        // The chevron is 7 px wide and 3.5 px tall, centred 19 px from the right edge.
        const auto cx = static_cast<float> (width) - 19.0f;
        const auto cy = static_cast<float> (height) * 0.5f;
        juce::Path chevron;
        chevron.startNewSubPath (cx - 3.5f, cy - 1.5f);
        chevron.lineTo (cx, cy + 2.0f);
        chevron.lineTo (cx + 3.5f, cy - 1.5f);

        g.setColour (optionsGold.withAlpha (box.isEnabled() ? 0.95f : 0.28f));
        g.strokePath (chevron, juce::PathStrokeType (1.2f));
    }

    juce::Font MinimalAudioSettingsLookAndFeel::getComboBoxFont (juce::ComboBox& box)
    {
        // At 58 % of the height an 18 px box gets 10.44; the 12.5 cap is reached at about 21.6 px.
        return makeFont (juce::jmin (static_cast<float> (box.getHeight()) * 0.58f, 12.5f), true);
    }

    void MinimalAudioSettingsLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        // Starting 9 px in and ending 25 px before the right edge, the label stays clear of the
        // chevron, which spans 22.5 to 15.5 px from that edge.
        label.setBounds (9, 1, box.getWidth() - 34, box.getHeight() - 2);
        label.setFont (getComboBoxFont (box));
        label.setJustificationType (juce::Justification::centredLeft);
    }
}
