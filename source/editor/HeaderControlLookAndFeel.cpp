// The header-button look: one object draws solid, outline and toggle buttons, steered by each
// button's own properties, so nothing is cached here.

#include "editor/PluginEditor.h"
#include "editor/Palette.h"

namespace
{
    // An unset property yields the fallback. The value passes through double so a stored int or
    // double both convert before narrowing to float.
    float numberProperty (const juce::Component& component, const char* name, double fallback)
    {
        return static_cast<float> (static_cast<double> (component.getProperties().getWithDefault (name, fallback)));
    }

    // A missing property reads as false.
    bool flagProperty (const juce::Component& component, const char* name)
    {
        return static_cast<bool> (component.getProperties().getWithDefault (name, false));
    }
}

using HeaderLookAndFeel = VanekoautosamplerAudioProcessorEditor::HeaderControlLookAndFeel;

HeaderLookAndFeel::~HeaderControlLookAndFeel() = default;

// Ignores the colour argument and draws in layers from the button's properties: a base fill, then
// a hover or press wash, then a 1 px border on top. With the toggle on, the base is the on colour
// at activeFillAlpha. With it off, the base is the idle black, unless transparentFill is set.
void HeaderLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // Insetting by half a pixel puts the 1 px stroke on pixel centres so it stays crisp. jmax
    // keeps the size non-negative for a button under 1 px wide or tall.
    const juce::Rectangle<float> frame (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                        juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 1.0f));

    const auto corner = numberProperty (button, "buttonCornerSize", 3.0);
    const auto activeFillAlpha = numberProperty (button, "activeFillAlpha", 0.14);
    const auto transparentFill = flagProperty (button, "transparentFill");
    const auto borderUsesButtonColour = flagProperty (button, "borderUsesButtonColour");
    const auto hoverFillAlpha = numberProperty (button, "hoverFillAlpha", 0.13);
    const auto pressedFillAlpha = numberProperty (button, "pressedFillAlpha", 0.22);
    const auto borderAlpha = numberProperty (button, "borderAlpha", 0.88);

    const auto idleFill = corvel::buttonBlack.withMultipliedAlpha (0.62f);
    const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
    // Outline buttons take their border and wash from their own button colour; every other button
    // uses the shared blue.
    const auto accent = borderUsesButtonColour ? button.findColour (juce::TextButton::buttonColourId) : corvel::controlBlue;
    const auto enabled = button.isEnabled();
    juce::Colour border;

    if (button.getToggleState())
    {
        border = onColour.withMultipliedAlpha (0.92f);
        g.setColour (onColour.withMultipliedAlpha (activeFillAlpha));
        g.fillRoundedRectangle (frame, corner);
    }
    else
    {
        // A disabled button's border always drops to 0.32 alpha, whatever borderAlpha says.
        border = accent.withMultipliedAlpha (enabled ? borderAlpha : 0.32f);

        if (! transparentFill)
        {
            g.setColour (idleFill);
            g.fillRoundedRectangle (frame, corner);
        }
    }

    // Disabled buttons get no wash. A press takes precedence over a hover.
    if (enabled && (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown))
    {
        const auto washAlpha = shouldDrawButtonAsDown ? pressedFillAlpha : hoverFillAlpha;

        // Outline buttons set both wash alphas to 0, so this skips them entirely.
        if (washAlpha > 0.0f)
        {
            g.setColour (accent.withMultipliedAlpha (washAlpha));
            g.fillRoundedRectangle (frame, corner);
        }
    }

    g.setColour (border);
    g.drawRoundedRectangle (frame, corner, 1.0f);
}

juce::Font HeaderLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height is 0.43 of the button height, clamped to 10..16 px: a 28 px button gets about
    // 12.0 px, and a 35 px button gets about 15.1 px.
    return corvel::makeFont (juce::jlimit (10.0f, 16.0f, static_cast<float> (buttonHeight) * 0.43f), true);
}

void HeaderLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    const auto colour = button.findColour (colourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.42f);
    // A 4 px margin on the sides and 2 px top and bottom, never negative on tiny buttons.
    const juce::Rectangle<int> area (4, 2, juce::jmax (0, button.getWidth() - 8), juce::jmax (0, button.getHeight() - 4));

    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (colour);
    // A single upper-case line that may be squeezed to 75 % width before it is truncated.
    g.drawFittedText (button.getButtonText().toUpperCase(), area, juce::Justification::centred, 1, 0.75f);
}
