/*
 * Tests the about overlay the editor's logo opens: its layout within the content band, its fade in
 * and out, how clicks are handled while it fades, and how its drawing follows its alpha.
 * AboutFixture adds two gestures, a click at the logo's centre and a click on the overlay itself.
 * Time is advanced by calling tick directly, so each test counts ticks instead of waiting. Pixel
 * checks compare snapshots against colours built from the same blend the drawing uses.
 */
#include "editor/EditorTestSupport.h"

using namespace corvel::test;

namespace
{
    struct AboutFixture : EditorFixture
    {
        void open() { editor->mouseDown (mouseEventAt (*editor, access.logoBounds().toFloat().getCentre())); }
        // (400, 150) lies inside the overlay's panel for the usual content band.
        void clickOverlay() { access.aboutOverlay().mouseDown (mouseEventAt (access.aboutOverlay(), { 400.0f, 150.0f })); }
    };
}

TEST (AboutOverlay, LayoutInsideTheContentBand)
{
    // Worked from the band { 0, 69, 700, 205 }: the panel is inset 32 at the sides and 22 at top
    // and bottom, giving x 32, y 91, width 636, height 161; the content is a further 16 and 14
    // inside, 48, 105, 604, 133. The version row starts at 151, eight below the 38-high logo
    // strip, and the 18-high credit row ends at 238, the content's bottom.
    const auto layout = Editor::layoutAboutOverlay ({ 0, 69, 700, 205 });
    EXPECT_EQ (layout.panel, juce::Rectangle<float> (32.0f, 91.0f, 636.0f, 161.0f));
    EXPECT_EQ (layout.content, juce::Rectangle<int> (48, 105, 604, 133));
    EXPECT_EQ (layout.logoStrip, juce::Rectangle<int> (48, 105, 604, 38));
    EXPECT_EQ (layout.versionRow, juce::Rectangle<int> (48, 151, 604, 20));
    EXPECT_EQ (layout.creditRow, juce::Rectangle<int> (48, 220, 604, 18));

    // A tiny area clamps everything at zero.
    const auto tiny = Editor::layoutAboutOverlay ({ 0, 0, 40, 30 });
    EXPECT_EQ (tiny.panel.getWidth(), 0.0f);
    EXPECT_EQ (tiny.panel.getHeight(), 0.0f);
    EXPECT_TRUE (tiny.content.isEmpty());
    EXPECT_EQ (tiny.versionRow.getHeight(), 0);
    EXPECT_EQ (tiny.creditRow.getHeight(), 0);
}

TEST_F (AboutFixture, FadesInAndStopsRepaintingWhenSettled)
{
    open();
    // Opening sets the overlay showing but starts the alpha at zero, so the first tick draws the
    // first step.
    EXPECT_EQ (access.aboutAlpha(), 0.0f);

    std::vector<float> alphas;
    for (int tick = 0; tick < 40; ++tick)
    {
        access.tick();
        alphas.push_back (access.aboutAlpha());
    }

    // The expected values fit a fixed 22% step towards 1: 0.22, then 0.22 + 0.78 × 0.22 = 0.3916,
    // and 1 − 0.78^10 ≈ 0.917 at index 9.
    EXPECT_NEAR (alphas[0], 0.22f, 1.0e-6f);
    EXPECT_NEAR (alphas[1], 0.3916f, 1.0e-4f);
    EXPECT_NEAR (alphas[9], 0.92f, 0.005f);

    // The change per tick drops to 0.001 or less after about 23 ticks.
    int lastBigStep = 0;
    for (size_t i = 1; i < alphas.size(); ++i)
        if (alphas[i] - alphas[i - 1] > 0.001f)
            lastBigStep = static_cast<int> (i);

    EXPECT_GE (lastBigStep, 20);
    EXPECT_LE (lastBigStep, 24);
    EXPECT_TRUE (access.aboutOverlay().isVisible());
}

TEST_F (AboutFixture, AnyClickClosesAndFadingClicksAreSwallowed)
{
    open();
    for (int tick = 0; tick < 60; ++tick)
        access.tick();

    // Sixty ticks leave it fully open before the click; closing drops aboutVisible at once while
    // the overlay stays visible to fade out.
    clickOverlay();
    EXPECT_FALSE (access.aboutVisible());

    int ticks = 0;
    while (access.aboutOverlay().isVisible() && ticks < 100)
    {
        access.tick();
        ++ticks;

        if (ticks == 3)
        {
            clickOverlay(); // while fading: no effect, and the editor below never sees it
            EXPECT_FALSE (access.aboutVisible());
            // While it fades the overlay is still the component under a point in the band, so the
            // click cannot reach the controls below it.
            EXPECT_EQ (editor->getComponentAt (juce::Point<int> (60, 210)), &access.aboutOverlay());
        }
    }

    EXPECT_EQ (ticks, 12);
    EXPECT_EQ (access.aboutAlpha(), 0.0f);
    // The velocity slider under the overlay keeps its value, so neither click reached it.
    EXPECT_EQ (access.velocitySlider().getValue(), 6.0);

    // From half open it takes 10 ticks.
    open();
    // aboutAlpha gives writable access, so the fade can start from a chosen value.
    access.aboutAlpha() = 0.5f;
    clickOverlay();
    ticks = 0;
    while (access.aboutOverlay().isVisible() && ticks < 100)
    {
        access.tick();
        ++ticks;
    }

    // From 0.5 the fade out takes 10 ticks, against 12 from fully open.
    EXPECT_EQ (ticks, 10);

    // Closed and hidden, the logo opens it again.
    open();
    // Once the overlay is closed and hidden, a click on the logo shows it again.
    EXPECT_TRUE (access.aboutVisible());
}

TEST_F (AboutFixture, DrawingFollowsTheAlpha)
{
    // Draws the overlay over a plain grey image at the given alpha so colours can be compared with
    // the grey beneath.
    const auto draw = [this] (float alpha)
    {
        juce::Image image (juce::Image::ARGB, 700, 304, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff808080));
        access.drawAbout (g, { 0, 69, 700, 205 }, alpha);
        return image;
    };

    const auto grey = juce::Colour (0xff808080);
    // Zero and negative alphas leave the grey untouched.
    EXPECT_EQ (draw (0.0f).getPixelAt (350, 150), grey);
    EXPECT_EQ (draw (-1.0f).getPixelAt (350, 150), grey);

    const auto full = draw (1.0f);
    // An alpha above 1 draws exactly as 1 does, at points in and around the panel.
    const auto over = draw (2.5f);
    for (auto [x, y] : { std::pair { 350, 150 }, { 10, 100 }, { 40, 200 }, { 350, 228 } })
        EXPECT_EQ (over.getPixelAt (x, y), full.getPixelAt (x, y)) << x << "," << y;

    // Only the band is dimmed; inside the panel its wash lies on top.
    const auto dimmed = grey.overlaidWith (juce::Colours::black.withMultipliedAlpha (0.72f));
    EXPECT_COLOUR_NEAR (full.getPixelAt (10, 100), dimmed, 1);
    // y 50 is above the band and y 290 below it, so neither is dimmed.
    EXPECT_EQ (full.getPixelAt (10, 50), grey);
    EXPECT_EQ (full.getPixelAt (10, 290), grey);
    EXPECT_COLOUR_NEAR (full.getPixelAt (40, 200), dimmed.overlaidWith (juce::Colour (0xfff2e8d1).withMultipliedAlpha (0.18f)), 1);

    // A very small area still gets the dim.
    juce::Image small (juce::Image::ARGB, 40, 30, true);
    {
        juce::Graphics g (small);
        g.fillAll (grey);
        access.drawAbout (g, { 0, 0, 40, 30 }, 1.0f);
    }
    // Though the panel has clamped to nothing, the dim still covers the 40 by 30 area.
    EXPECT_COLOUR_NEAR (small.getPixelAt (20, 15), dimmed, 1);
}

TEST_F (AboutFixture, PictureOfTheOpenOverlay)
{
    // Taken before opening, so unchanged regions can be compared pixel for pixel.
    const auto closed = snapshot (*editor);
    open();
    for (int tick = 0; tick < 60; ++tick)
        access.tick();

    const auto image = snapshot (*editor);
    keepPicture (image, "editor-about");

    // Header and bottom strip untouched, the band dimmed, the version and credit text present.
    EXPECT_EQ (image.getPixelAt (350, 10), closed.getPixelAt (350, 10));
    EXPECT_EQ (image.getPixelAt (350, 290), closed.getPixelAt (350, 290));
    // (20, 90) is in the band beside the panel and must be darker than before.
    EXPECT_LT (image.getPixelAt (20, 90).getBrightness(), closed.getPixelAt (20, 90).getBrightness());

    const auto hasBrightText = [&image] (juce::Rectangle<int> row)
    {
        for (int y = row.getY(); y < row.getBottom(); ++y)
            for (int x = row.getX(); x < row.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.7f)
                    return true;
        return false;
    };

    const auto layout = Editor::layoutAboutOverlay ({ 0, 69, 700, 205 });
    EXPECT_TRUE (hasBrightText (layout.versionRow));
    EXPECT_TRUE (hasBrightText (layout.creditRow));
    // The rows from 175 to 215 lie between the version row's bottom at 171 and the credit row's
    // top at 220.
    EXPECT_FALSE (hasBrightText ({ 48, 175, 604, 40 })); // nothing between the rows
}
