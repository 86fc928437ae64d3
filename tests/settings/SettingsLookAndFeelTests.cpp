/*
 * Pixel and metric tests for the settings look-and-feel. Each drawing case paints one control
 * through the look-and-feel into an image that starts filled with an opaque backdrop. It then
 * compares chosen pixels with colours built by overlaying the expected translucent paints on that
 * same backdrop. Font heights, text bounds and popup-menu colours are checked directly. Tolerances
 * of a few colour units absorb antialiasing and rounding. The combo-box focus case is the only one
 * that puts a component on the desktop, because keyboard focus needs a real peer, and it takes it
 * off again at the end.
 */
#include "settings/MinimalAudioSettingsLookAndFeel.h"
#include "editor/Palette.h"
#include "editor/EditorTestSupport.h"

using namespace corvel::test;
using Look = corvel::MinimalAudioSettingsLookAndFeel;

namespace
{
    // An opaque, mid-toned colour: translucent paints blended over it give distinct results, so an
    // expected value can be rebuilt exactly with overlaidWith.
    const juce::Colour backdrop { 0xff406080 };

    // Returns a width by height image whose every pixel starts as backdrop, with draw run on a
    // Graphics for it; the Graphics is gone by the time the image is inspected.
    template <typename Draw>
    juce::Image drawOnBackdrop (int width, int height, Draw&& draw)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        // Fills the whole image so nothing stays transparent: the expected colours in the tests
        // all start from backdrop, not from an empty pixel.
        g.fillAll (backdrop);
        draw (g);
        return image;
    }
}

TEST (SettingsLookAndFeel, FontsAndTextPositions)
{
    Look look;
    juce::TextButton button;

    // The expected heights fit 0.48 of the button height up to a cap: 20 gives 9.6 and 10 gives
    // 4.8, but 30 gives 11.5 rather than 14.4.
    for (auto [height, expected] : { std::pair { 20, 9.6f }, { 30, 11.5f }, { 10, 4.8f } })
    {
        const auto font = look.getTextButtonFont (button, height);
        EXPECT_NEAR (font.getHeight(), expected, 1.0e-4f);
        EXPECT_TRUE (font.isBold());
    }

    juce::ComboBox box;
    box.setSize (200, 18);
    // Same pattern for combo boxes: an 18-pixel box gives 10.44, which is 0.58 of 18, while 40 is
    // held at 12.5.
    EXPECT_NEAR (look.getComboBoxFont (box).getHeight(), 10.44f, 1.0e-4f);
    box.setSize (200, 40);
    EXPECT_NEAR (look.getComboBoxFont (box).getHeight(), 12.5f, 1.0e-4f);

    // Back to 18 pixels so the label font checked below matches the 10.44 case.
    box.setSize (200, 18);
    juce::Label label;
    look.positionComboBoxText (box, label);
    // 9 pixels in from the left, 1 from top and bottom, and 166 wide, which leaves 25 of the 200
    // pixels at the right.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (9, 1, 166, 16));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_NEAR (label.getFont().getHeight(), 10.44f, 1.0e-4f);

    // The popup colours are read from the look-and-feel itself, so menus opened from its combo
    // boxes use them without setting colours per menu.
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff11130f));
    EXPECT_EQ (look.findColour (juce::PopupMenu::textColourId), juce::Colour (0xfff6f1e2));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x38d9c186));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xfff6f1e2));
}

TEST (SettingsLookAndFeel, TextButtonsEnabledHoveredAndDisabled)
{
    Look look;
    juce::TextButton button ("Cancel");
    button.setSize (72, 20);
    // A half-transparent text colour, so the disabled check below can show that the drawn alpha
    // does not depend on this one.
    button.setColour (juce::TextButton::textColourOffId, corvel::optionsGold.withAlpha (0.5f));

    const auto draw = [&] (bool highlighted, bool down)
    {
        return drawOnBackdrop (72, 20, [&] (juce::Graphics& g)
        {
            look.drawButtonBackground (g, button, {}, highlighted, down);
            look.drawButtonText (g, button, highlighted, down);
        });
    };

    // Pixel (3,10) lies inside the button, away from border and text, so it shows only the fill.
    const auto fill = backdrop.overlaidWith (juce::Colour (0x85000000));
    // The top row at y = 0 is only half covered by the fill, so the fill enters at half its alpha
    // before the border is laid over it.
    const auto underBorder = backdrop.overlaidWith (juce::Colour (0x85000000).withMultipliedAlpha (0.5f));
    EXPECT_COLOUR_NEAR (draw (false, false).getPixelAt (3, 10), fill, 2);
    EXPECT_COLOUR_NEAR (draw (false, false).getPixelAt (36, 0), underBorder.overlaidWith (juce::Colour (0xebd9c186)), 2);
    // Hover and press add washes over the same fill, with press the stronger; both are checked at
    // the same inner pixel.
    EXPECT_COLOUR_NEAR (draw (true, false).getPixelAt (3, 10), fill.overlaidWith (juce::Colour (0x21d9c186)), 2);
    EXPECT_COLOUR_NEAR (draw (true, true).getPixelAt (3, 10), fill.overlaidWith (juce::Colour (0x33d9c186)), 2);

    // JUCE never draws a disabled button as hovered or held.
    button.setEnabled (false);
    // With the button disabled, the hovered and held flags are both false here, matching what JUCE
    // passes.
    const auto disabled = draw (false, false);
    EXPECT_COLOUR_NEAR (disabled.getPixelAt (3, 10), fill, 2); // black fill kept, no wash
    EXPECT_COLOUR_NEAR (disabled.getPixelAt (36, 0), underBorder.overlaidWith (juce::Colour (0x52d9c186)), 2);

    // The text alpha is replaced by 0.34, whatever alpha the colour had: no pixel is brighter.
    const auto brightest = [&disabled]
    {
        // Scans the area the text can cover, inset from the edges so the border never counts as
        // the brightest pixel.
        float b = 0.0f;
        for (int y = 2; y < 18; ++y)
            for (int x = 6; x < 66; ++x)
                b = juce::jmax (b, disabled.getPixelAt (x, y).getBrightness());
        return b;
    }();
    // The tolerance of 0.03 allows for antialiased glyph edges; a text alpha above 0.34 would
    // exceed it.
    EXPECT_NEAR (brightest, fill.overlaidWith (corvel::optionsGold.withAlpha (0.34f)).getBrightness(), 0.03f);
}

TEST (SettingsLookAndFeel, TickBoxAndToggle)
{
    Look look;
    juce::ToggleButton toggle ("Mute audio input");
    toggle.setSize (200, 18);

    // A disabled, ticked box: fill 0x2f000000, border 0x50d9c186, tick 0x53d9c186.
    const auto disabledTicked = drawOnBackdrop (40, 40, [&] (juce::Graphics& g)
    {
        // Arguments after the bounds are ticked, enabled, highlighted and down: this is a ticked
        // box that is disabled.
        look.drawTickBox (g, toggle, 4.0f, 4.0f, 32.0f, 32.0f, true, false, false, false);
    });
    const auto fill = backdrop.overlaidWith (juce::Colour (0x2f000000));
    // Pixel (10,31) is inside the box, low and to the left, where the tick does not reach.
    EXPECT_COLOUR_NEAR (disabledTicked.getPixelAt (10, 31), fill, 2); // inside, away from the tick
    const auto underBorder = backdrop.overlaidWith (juce::Colour (0x2f000000).withMultipliedAlpha (0.5f));
    EXPECT_COLOUR_NEAR (disabledTicked.getPixelAt (20, 4), underBorder.overlaidWith (juce::Colour (0x50d9c186)), 4);

    // The tick's shape is not pinned to fixed pixels, so the test only needs one pixel in the
    // inner 20 by 20 region to match the tick colour.
    bool tickFound = false;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            tickFound |= colourDistance (disabledTicked.getPixelAt (x, y), fill.overlaidWith (juce::Colour (0x53d9c186))) <= 2;
    EXPECT_TRUE (tickFound);

    // Enabled and hovered, not ticked: the gold wash and the fainter border.
    const auto hovered = drawOnBackdrop (40, 40, [&] (juce::Graphics& g)
    {
        // Not ticked, enabled and highlighted, not down.
        look.drawTickBox (g, toggle, 4.0f, 4.0f, 32.0f, 32.0f, false, true, true, false);
    });
    EXPECT_COLOUR_NEAR (hovered.getPixelAt (20, 20), backdrop.overlaidWith (juce::Colour (0x8a000000)).overlaidWith (juce::Colour (0x1fd9c186)), 2);

    // The toggle draws its box at the left, vertically centred, and its text 24 pixels in.
    toggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xfff6f1e2));
    // The text colour is set first so the text does not land on the pixels sampled below.
    const auto image = drawOnBackdrop (200, 18, [&] (juce::Graphics& g) { look.drawToggleButton (g, toggle, false, false); });
    EXPECT_COLOUR_NEAR (image.getPixelAt (8, 9), backdrop.overlaidWith (juce::Colour (0x8a000000)), 2);
    // Zero tolerance: x = 20 falls in the gap between the box and the text, where nothing at all
    // is painted.
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 9), backdrop, 0);
}

TEST (SettingsLookAndFeel, ComboBoxOutlineFollowsFocus)
{
    Look look;
    juce::ComboBox box;
    box.setSize (200, 18);

    const auto draw = [&] (bool down)
    {
        // The four zeros are the button area arguments; only the down flag and the box's own state
        // vary between calls.
        return drawOnBackdrop (200, 18, [&] (juce::Graphics& g) { look.drawComboBox (g, 200, 18, down, 0, 0, 0, 0, box); });
    };

    const auto fill = backdrop.overlaidWith (juce::Colour (0x94000000));
    EXPECT_COLOUR_NEAR (draw (false).getPixelAt (100, 9), fill, 2);
    EXPECT_COLOUR_NEAR (draw (true).getPixelAt (100, 9), fill.overlaidWith (juce::Colour (0x1ad9c186)), 2);

    // The chevron sits 19 pixels from the right edge.
    const auto chevron = draw (false);
    // x = 181 must differ clearly from the fill because the chevron is drawn there, while x = 170
    // must still be plain fill.
    EXPECT_GT (colourDistance (chevron.getPixelAt (181, 10), fill), 40);
    EXPECT_LE (colourDistance (chevron.getPixelAt (170, 10), fill), 2);

    const auto underOutline = backdrop.overlaidWith (juce::Colour (0x94000000).withMultipliedAlpha (0.5f));
    EXPECT_COLOUR_NEAR (chevron.getPixelAt (100, 0), underOutline.overlaidWith (juce::Colour (0xc2d9c186)), 4);
    box.setEnabled (false);
    // Disabled, the box is drawn with a fainter fill than the enabled one.
    EXPECT_COLOUR_NEAR (draw (false).getPixelAt (100, 9), backdrop.overlaidWith (juce::Colour (0x47000000)), 2);

    // With keyboard focus the outline is fully opaque gold.
    box.setEnabled (true);
    // Keyboard focus works only for a component on the desktop, so the box is placed in a real
    // top-level window.
    auto window = std::make_unique<juce::Component>();
    window->setSize (220, 40);
    window->addAndMakeVisible (box);
    window->addToDesktop (0);
    window->setVisible (true);
    box.setWantsKeyboardFocus (true);
    box.grabKeyboardFocus();
    // Focus can arrive through the message loop, so the loop is pumped until it lands or the limit
    // passes; the assertion below stops the test if it never lands.
    pumpUntil ([&box] { return box.hasKeyboardFocus (true); }, 2000);

    ASSERT_TRUE (box.hasKeyboardFocus (true));
    EXPECT_COLOUR_NEAR (draw (false).getPixelAt (100, 0), corvel::optionsGold, 4);

    // Takes the window off the desktop and detaches the box before scope end; window is declared
    // after box, so it is destroyed first.
    window->removeFromDesktop();
    window->removeChildComponent (&box);
}
