/*
 * Renders the editor's header buttons through their look and feel into images and checks the
 * resulting colours layer by layer. The font is bold and sized from the button height. The default
 * style draws a dark translucent fill, a blue border, and blue hover and press washes. The SAVE
 * button gets a gold outline with no fill, and a toggled-on button is filled with its on colour.
 * Each drawing starts on an opaque backdrop, so every expected pixel is built by compositing the
 * look's translucent layers over it with overlaidWith and then compared within a small tolerance.
 */
#include "editor/EditorTestSupport.h"
#include "editor/Palette.h"

using namespace corvel::test;
using HeaderLook = Editor::HeaderControlLookAndFeel;

namespace
{
    const juce::Colour backdrop { 0xff406080 }; // a colour no button draws, to see what is transparent

    juce::Image drawButton (juce::TextButton& button, bool highlighted, bool down)
    {
        // The image is cleared and then filled opaque, so any alpha in the look's layers shows up
        // as mixing with the backdrop.
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        // dynamic_cast to a reference throws if another look draws the button. The test then fails
        // instead of silently drawing with the wrong code.
        auto& look = dynamic_cast<HeaderLook&> (button.getLookAndFeel());
        // Background is drawn before text, as a button paints itself, so the glyphs lie over the
        // fill.
        look.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
        look.drawButtonText (g, button, highlighted, down);
        return image;
    }

    // The middle of the top edge: on the 1-pixel border, away from corners and text.
    juce::Colour borderPixel (const juce::Image& image) { return image.getPixelAt (image.getWidth() / 2, 0); }
    // Inside, left of the centred text.
    juce::Colour fillPixel (const juce::Image& image)   { return image.getPixelAt (4, image.getHeight() / 2); }

    // A text button drawn by its own header look, detached again before the look goes.
    struct LookedButton
    {
        LookedButton (const juce::String& text, int width, int height) : button (text)
        {
            // The look member is declared before the button, so it is fully built before the
            // button is given it.
            button.setLookAndFeel (&look);
            button.setBounds (0, 0, width, height);
        }

        // The button is detached before the members are destroyed, so it never refers to a look
        // that is being torn down.
        ~LookedButton() { button.setLookAndFeel (nullptr); }

        HeaderLook look;
        juce::TextButton button;
    };

    bool hasPixelNear (const juce::Image& image, juce::Colour colour, int tolerance)
    {
        // Stops at the first pixel within tolerance; an image with no pixels yields false.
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

    // The size is 43% of the height, kept within 10 to 16. 28 gives 12.04, 20 gives 8.6 raised to
    // 10, 40 gives 17.2 lowered to 16, and 35 gives 15.05.
    for (auto [height, expected] : { std::pair { 28, 12.04f }, { 20, 10.0f }, { 40, 16.0f }, { 35, 15.05f } })
    {
        const auto font = look.getTextButtonFont (button, height);
        EXPECT_NEAR (font.getHeight(), expected, 1.0e-4f) << height;
        EXPECT_TRUE (font.isBold());
        // The face is the default sans-serif, so it follows whatever the typeface registry
        // installed.
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST (HeaderLookAndFeel, DefaultStyleWithoutProperties)
{
    LookedButton looked ("CLEAR", 110, 35);
    auto& button = looked.button;

    // The fill covers half of the border's pixel row, under the border.
    const auto idle = drawButton (button, false, false);
    // The fill 0xff020304 at 0.62 alpha is the bottom layer. On the border row only half of it
    // covers the pixel, hence another 0.5, and the blue border at 0.88 goes over that.
    const auto idleFillColour = juce::Colour (0xff020304).withMultipliedAlpha (0.62f);
    EXPECT_COLOUR_NEAR (borderPixel (idle), backdrop.overlaidWith (idleFillColour.withMultipliedAlpha (0.5f))
                                                    .overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.88f)), 2);
    const auto idleFill = backdrop.overlaidWith (idleFillColour);
    EXPECT_COLOUR_NEAR (fillPixel (idle), idleFill, 2);

    const auto hovered = drawButton (button, true, false);
    // Hover adds a blue wash at 0.13 over the idle fill; the pressed case below raises it to 0.22.
    EXPECT_COLOUR_NEAR (fillPixel (hovered), idleFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.13f)), 2);

    const auto held = drawButton (button, true, true);
    EXPECT_COLOUR_NEAR (fillPixel (held), idleFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.22f)), 2);
}

TEST (HeaderLookAndFeel, OutlineStyleIsAGoldBorderAndGoldText)
{
    // The editor's own SAVE button, as the editor set it up.
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    auto& button = EditorTestAccess (editor).saveButton();
    // Enabled explicitly so the gold is drawn at full strength; the disabled look is checked
    // afterwards.
    button.setEnabled (true);

    for (auto [highlighted, down] : { std::pair { false, false }, { true, false }, { true, true } })
    {
        const auto image = drawButton (button, highlighted, down);
        EXPECT_COLOUR_NEAR (borderPixel (image), corvel::optionsGold, 2);
        // Tolerance 0: in all three states the fill pixel must be exactly the backdrop.
        EXPECT_COLOUR_NEAR (fillPixel (image), backdrop, 0); // no fill, no wash
        // A loose tolerance of 40 allows for anti-aliased glyph edges. Any pixel that near to gold
        // shows the text was drawn in gold.
        EXPECT_TRUE (hasPixelNear (image, corvel::optionsGold, 40)); // the text
    }

    button.setEnabled (false);
    const auto disabled = drawButton (button, true, true);
    EXPECT_COLOUR_NEAR (borderPixel (disabled), backdrop.overlaidWith (corvel::optionsGold.withMultipliedAlpha (0.32f)), 2);
    EXPECT_COLOUR_NEAR (fillPixel (disabled), backdrop, 0);
    // At 0.42 alpha over the backdrop, no text pixel comes within 40 of full gold, so this proves
    // the text was dimmed.
    EXPECT_FALSE (hasPixelNear (disabled, corvel::optionsGold, 40)); // text at 0.42 alpha only
}

TEST (HeaderLookAndFeel, ToggleOnFillsWithTheOnColourWhateverTheBorderAlpha)
{
    LookedButton looked ("listen", 110, 35);
    auto& button = looked.button;
    const juce::Colour on (0xff8f2f2f), onText (0xfff6f1e2);
    button.setColour (juce::TextButton::buttonOnColourId, on);
    button.setColour (juce::TextButton::textColourOnId, onText);
    // A low borderAlpha and transparentFill are both set to show that neither changes a toggled-on
    // button.
    button.getProperties().set ("borderAlpha", 0.1);
    button.getProperties().set ("transparentFill", true); // the active fill is drawn anyway
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = drawButton (button, false, false);
    // The active fill is the on colour at 0.14 alpha.
    const auto activeFill = backdrop.overlaidWith (on.withMultipliedAlpha (0.14f));
    EXPECT_COLOUR_NEAR (fillPixel (image), activeFill, 2);
    // As in the default style, half the fill lies under the border row. The border follows in the
    // on colour at 0.92, not at the 0.1 border alpha.
    EXPECT_COLOUR_NEAR (borderPixel (image), backdrop.overlaidWith (on.withMultipliedAlpha (0.14f * 0.5f))
                                                     .overlaidWith (on.withMultipliedAlpha (0.92f)), 2);
    EXPECT_TRUE (hasPixelNear (image, onText, 40));

    const auto hovered = drawButton (button, true, false);
    // The hover wash is the same 0.13 blue as in the default style, laid over the on fill.
    EXPECT_COLOUR_NEAR (fillPixel (hovered), activeFill.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.13f)), 2);
}

TEST (HeaderLookAndFeel, ZeroSizedButtonDrawsWithoutFailing)
{
    LookedButton looked ("x", 0, 0);
    // A cleared 4 by 4 canvas is used, so anything drawn for a zero-sized button would show as
    // nonzero alpha.
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);
    looked.look.drawButtonBackground (g, looked.button, {}, true, true);
    looked.look.drawButtonText (g, looked.button, true, true);

    // A button of no size draws nothing at all.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}
