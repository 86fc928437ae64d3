// The about panel: fades in over the content band on a logo click, out again on any click.

#include "editor/PluginEditor.h"
#include "editor/Palette.h"

// Drawn through CharPointer_UTF8, since the literal holds UTF-8 byte escapes.
const char* const VanekoautosamplerAudioProcessorEditor::aboutCreditText =
    "Made by the Corvel developers \xc2\xb7 free software under the GNU GPL";

using AboutOverlay = VanekoautosamplerAudioProcessorEditor::AboutOverlayComponent;

AboutOverlay::AboutOverlayComponent (VanekoautosamplerAudioProcessorEditor& ownerEditor)
    : owner (ownerEditor)
{
    // Clicks over the content band stop here while the overlay is visible.
    setInterceptsMouseClicks (true, true);
}

AboutOverlay::~AboutOverlayComponent() = default;

void AboutOverlay::mouseDown (const juce::MouseEvent&)
{
    // Any click closes it; clicks while it fades out are swallowed.
    if (owner.aboutVisible)
    {
        // Clearing the flag starts the fade-out in updateAboutOverlay; the component stays visible
        // until the alpha falls below 0.01.
        owner.aboutVisible = false;
        repaint();
    }
}

void AboutOverlay::paint (juce::Graphics& g)
{
    // Drawn by the editor, which holds the fade state and the content band's bounds.
    owner.drawAboutOverlay (g, owner.contentBounds, owner.aboutAlpha);
}

//==============================================================================
VanekoautosamplerAudioProcessorEditor::AboutLayout VanekoautosamplerAudioProcessorEditor::layoutAboutOverlay (juce::Rectangle<int> area)
{
    AboutLayout layout;
    const auto a = area.toFloat();
    // Example: a 400 x 300 area at 0,0 gives the panel 32,22 336 x 256, content 48,36 304 x 228,
    // logo rows 36 to 74, version 82 to 102 and credit 246 to 264 at the content's bottom.
    layout.panel = { a.getX() + 32.0f, a.getY() + 22.0f,
                     juce::jmax (0.0f, a.getWidth() - 64.0f), juce::jmax (0.0f, a.getHeight() - 44.0f) };

    const juce::Rectangle<int> rounded (juce::roundToInt (layout.panel.getX()), juce::roundToInt (layout.panel.getY()),
                                        juce::roundToInt (layout.panel.getWidth()), juce::roundToInt (layout.panel.getHeight()));
    layout.content = { rounded.getX() + 16, rounded.getY() + 14,
                       juce::jmax (0, rounded.getWidth() - 32), juce::jmax (0, rounded.getHeight() - 28) };

    const auto& c = layout.content;
    auto remaining = c.getHeight();

    // Each row takes at most what is left, so a short area gives zero-height rows rather than
    // negative ones.
    const auto stripHeight = juce::jmin (38, remaining);
    layout.logoStrip = { c.getX(), c.getY(), c.getWidth(), stripHeight };
    remaining -= stripHeight;

    const auto gap = juce::jmin (remaining, 8);
    remaining -= gap;

    const auto versionHeight = juce::jmin (remaining, 20);
    layout.versionRow = { c.getX(), layout.logoStrip.getBottom() + gap, c.getWidth(), versionHeight };
    remaining -= versionHeight;

    // These 6 pixels only shrink what the credit may take; the credit row is placed from the
    // bottom, not after the version.
    remaining -= juce::jmin (remaining, 6);
    const auto creditHeight = juce::jmin (remaining, 18);
    layout.creditRow = { c.getX(), c.getBottom() - creditHeight, c.getWidth(), creditHeight };
    return layout;
}

void VanekoautosamplerAudioProcessorEditor::drawAboutOverlay (juce::Graphics& g, juce::Rectangle<int> area, float alpha)
{
    const auto a = juce::jlimit (0.0f, 1.0f, alpha);

    if (area.getWidth() <= 0 || area.getHeight() <= 0 || a <= 0.0f)
        return;

    // Every colour is scaled by the same alpha, so backdrop, panel, logo and text fade together.
    g.setColour (juce::Colours::black.withMultipliedAlpha (0.72f * a));
    g.fillRect (area);

    const auto layout = layoutAboutOverlay (area);

    g.setColour (corvel::panelLine.withMultipliedAlpha (0.18f * a));
    g.fillRoundedRectangle (layout.panel, 10.0f);
    g.setColour (corvel::columnGold.withMultipliedAlpha (0.45f * a));
    g.drawRoundedRectangle (layout.panel, 10.0f, 1.0f);

    if (logoDrawable != nullptr && ! layout.logoStrip.isEmpty())
        logoDrawable->drawWithin (g, layout.logoStrip.toFloat(), juce::RectanglePlacement::centred, a);

    const auto textColour = corvel::creamText;

    g.setFont (corvel::makeFont (12.0f));
    g.setColour (textColour.withMultipliedAlpha (0.95f * a));
    g.drawFittedText ("Version " + juce::String (corvel::versionString), layout.versionRow, juce::Justification::centred, 1, 0.0f);

    g.setFont (corvel::makeFont (11.0f));
    g.setColour (textColour.withMultipliedAlpha (0.85f * a));
    g.drawFittedText (juce::String (juce::CharPointer_UTF8 (aboutCreditText)), layout.creditRow,
                      juce::Justification::centred, 1, 0.0f);
}

void VanekoautosamplerAudioProcessorEditor::updateAboutOverlay()
{
    const auto target = aboutVisible ? 1.0f : 0.0f;
    const auto rate = aboutVisible ? 0.22f : 0.34f;
    const auto previous = aboutAlpha;
    // Moves a fixed share of the distance to the target per call: fading in from 0 gives 0.22,
    // then 0.39; fading out from 1 gives 0.66, 0.44 and falls below 0.01 on the twelfth call.
    aboutAlpha = previous + (target - previous) * rate;

    // Fading out ends by snapping to exactly 0 and hiding; fading in never reaches 1 exactly, so
    // the overlay stays shown.
    if (! aboutVisible && aboutAlpha < 0.01f)
    {
        aboutAlpha = 0.0f;

        if (aboutOverlay.isVisible())
            aboutOverlay.setVisible (false);
    }
    else
    {
        if (! aboutOverlay.isVisible())
            aboutOverlay.setVisible (true);

        // Raised on each call while it shows, without taking focus, so it stays over other
        // children.
        aboutOverlay.toFront (false);
    }

    // Repaints stop once a step changes the alpha by less than 0.001.
    if (std::abs (aboutAlpha - previous) > 0.001f)
        aboutOverlay.repaint();
}

void VanekoautosamplerAudioProcessorEditor::dismissAboutOverlayNow()
{
    if (aboutVisible)
    {
        aboutVisible = false;
        aboutOverlay.repaint();
    }

    aboutAlpha = 0.0f;
    aboutOverlay.setVisible (false);
}
