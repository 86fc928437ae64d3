#include "editor/EditorTestSupport.h"
#include "editor/Palette.h"

using namespace corvel::test;
using HeaderLook = Editor::HeaderControlLookAndFeel;

namespace
{
    const juce::Colour backdrop { 0xff406080 }; // a colour no button draws, to see what is transparent

    juce::Image drawButton (juce::TextButton& button, bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        auto& look = dynamic_cast<HeaderLook&> (button.getLookAndFeel());
        look.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
        look.drawButtonText (g, button, highlighted, down);
        return image;
    }

    // The middle of the top edge: on the 1-pixel border, away from corners and text.
    juce::Colour borderPixel (const juce::Image& image) { return image.getPixelAt (image.getWidth() / 2, 0); }
    // Inside, left of the centred text.
    juce::Colour fillPixel (const juce::Image& image)   { return image.getPixelAt (4, image.getHeight() / 2); }

    void makeOutline (juce::TextButton& button)
    {
        auto& p = button.getProperties();
        p.set ("transparentFill", true);
        p.set ("borderUsesButtonColour", true);
        p.set ("hoverFillAlpha", 0.0);
        p.set ("pressedFillAlpha", 0.0);
        p.set ("borderAlpha", 1.0);

        for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                         juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
            button.setColour (id, corvel::optionsGold);
    }

    bool hasPixelNear (const juce::Image& image, juce::Colour colour, int tolerance)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    return true;

        return false;
    }
}

TEST (HeaderLookAndFeel, FontIsBoldAt43PercentOfTheHeightClamped)
{
    HeaderLook look;
    juce::TextButton button;

    for (auto [height, expected] : { std::pair { 28, 12.04f }, { 20, 10.0f }, { 40, 16.0f }, { 35, 15.05f } })
    {
        const auto font = look.getTextButtonFont (button, height);
        EXPECT_NEAR (font.getHeight(), expected, 1.0e-4f) << height;
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST (HeaderLookAndFeel, DefaultStyleWithoutProperties)
{
    HeaderLook look;
    juce::TextButton button ("CLEAR");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 110, 35);

    // The fill covers half of the border's pixel row, under the border.
    const auto idle = drawButton (button, false, false);
    const auto idleFillColour = juce::Colour (0xff020304).withMultipliedAlpha (0.62f);
    EXPECT_COLOUR_NEAR (borderPixel (idle), backdrop.overlaidWith (idleFillColour.withMultipliedAlpha (0.5f))
                                                    .overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.88f)), 2);
    const auto idleFill = backdrop.overlaidWith (idleFillColour);
    EXPECT_COLOUR_NEAR (fillPixel (idle), idleFill, 2);

    const auto hovered = drawButton (button, true, false);
    EXPECT_COLOUR_NEAR (fillPixel (hovered), idleFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.13f)), 2);

    const auto held = drawButton (button, true, true);
    EXPECT_COLOUR_NEAR (fillPixel (held), idleFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.22f)), 2);

    button.setLookAndFeel (nullptr);
}

TEST (HeaderLookAndFeel, OutlineStyleIsAGoldBorderAndGoldCapitals)
{
    HeaderLook look;
    juce::TextButton button ("save");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 64, 28);
    makeOutline (button);

    for (auto [highlighted, down] : { std::pair { false, false }, { true, false }, { true, true } })
    {
        const auto image = drawButton (button, highlighted, down);
        EXPECT_COLOUR_NEAR (borderPixel (image), corvel::optionsGold, 2);
        EXPECT_COLOUR_NEAR (fillPixel (image), backdrop, 0); // no fill, no wash
        EXPECT_TRUE (hasPixelNear (image, corvel::optionsGold, 40)); // the text
    }

    button.setEnabled (false);
    const auto disabled = drawButton (button, true, true);
    EXPECT_COLOUR_NEAR (borderPixel (disabled), backdrop.overlaidWith (corvel::optionsGold.withMultipliedAlpha (0.32f)), 2);
    EXPECT_COLOUR_NEAR (fillPixel (disabled), backdrop, 0);
    EXPECT_FALSE (hasPixelNear (disabled, corvel::optionsGold, 40)); // text at 0.42 alpha only

    button.setLookAndFeel (nullptr);
}

TEST (HeaderLookAndFeel, ToggleOnFillsWithTheOnColourWhateverTheBorderAlpha)
{
    HeaderLook look;
    juce::TextButton button ("listen");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 110, 35);
    const juce::Colour on (0xff8f2f2f), onText (0xfff6f1e2);
    button.setColour (juce::TextButton::buttonOnColourId, on);
    button.setColour (juce::TextButton::textColourOnId, onText);
    button.getProperties().set ("borderAlpha", 0.1);
    button.getProperties().set ("transparentFill", true); // the active fill is drawn anyway
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = drawButton (button, false, false);
    const auto activeFill = backdrop.overlaidWith (on.withMultipliedAlpha (0.14f));
    EXPECT_COLOUR_NEAR (fillPixel (image), activeFill, 2);
    EXPECT_COLOUR_NEAR (borderPixel (image), backdrop.overlaidWith (on.withMultipliedAlpha (0.14f * 0.5f))
                                                     .overlaidWith (on.withMultipliedAlpha (0.92f)), 2);
    EXPECT_TRUE (hasPixelNear (image, onText, 40));

    const auto hovered = drawButton (button, true, false);
    EXPECT_COLOUR_NEAR (fillPixel (hovered), activeFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.13f)), 2);

    button.setLookAndFeel (nullptr);
}

TEST (HeaderLookAndFeel, ZeroSizedButtonDrawsWithoutFailing)
{
    HeaderLook look;
    juce::TextButton button ("x");
    button.setLookAndFeel (&look);
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, {}, true, true);
    look.drawButtonText (g, button, true, true);
    button.setLookAndFeel (nullptr);
}
