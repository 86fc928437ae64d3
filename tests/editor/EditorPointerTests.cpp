// Pointer handling on a real editor, driven by synthesised mouse events.

#include "editor/EditorTestSupport.h"

using namespace corvel::test;

namespace
{
    struct PointerFixture : EditorFixture
    {
        void storeHits (int count)
        {
            for (int i = 0; i < count; ++i)
                engine->getEngine().storeCapture (burst (2, 48000.0, 0.1f + 0.08f * static_cast<float> (i), 0.06));
        }

        juce::Point<float> cellCentre (int column, int row) const
        {
            return Editor::matrixGeometry (access.matrixBounds()).cell (column, row).getCentre();
        }

        void press (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
        {
            editor->mouseDown (mouseEventAt (*editor, p, mods));
        }

        void drag (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
        {
            editor->mouseDrag (mouseEventAt (*editor, p, mods, true));
        }

        void release (juce::Point<float> p) { editor->mouseUp (mouseEventAt (*editor, p, {})); }

        // Plays some of the preview, so a restart can be told from a continuation.
        void advancePreview (int samples)
        {
            auto block = silence (2, samples);
            juce::MidiBuffer midi;
            engine->processBlock (block, midi);
        }

        int previewPosition() { return engine->getEngine().getPreviewPosition(); }
    };
}

TEST_F (PointerFixture, StepperZonesAndLimits)
{
    const auto panel = access.velocityBounds(); // 7, 193, 110, 35
    const auto y = static_cast<float> (panel.getCentreY());

    struct Case { float x; double expected; };
    const Case cases[] = {
        { 8.0f, 5.0 },      // left part: down
        { 42.0f, 4.0 },     // still left: up to R.x + 0.32 * 110 = 42.2
        { 42.5f, 4.0 },     // middle: swallowed
        { 47.0f, 4.0 },     // middle, over the value
        { 81.5f, 4.0 },     // middle up to R.right - 35.2 = 81.8
        { 82.0f, 5.0 },     // right part: up
        { 116.5f, 6.0 },
        { 116.5f, 6.0 },    // at the maximum
        { 117.0f, 6.0 },    // the right edge is outside the panel
    };

    for (const auto& c : cases)
    {
        press ({ c.x, y });
        release ({ c.x, y });
        EXPECT_EQ (access.velocitySlider().getValue(), c.expected) << c.x;
        EXPECT_EQ (engine->getActiveVelocityColumns(), static_cast<int> (c.expected)) << c.x;
    }

    // Round robin stops at 1 and 2.
    const auto rr = access.roundRobinBounds().toFloat();
    for (auto [x, expected] : { std::pair { rr.getX() + 2.0f, 1 }, { rr.getX() + 2.0f, 1 }, { rr.getRight() - 2.0f, 2 }, { rr.getRight() - 2.0f, 2 } })
    {
        press ({ x, rr.getCentreY() });
        EXPECT_EQ (engine->getActiveRoundRobinRows(), expected);
    }

    // Any button steps, not just the left one.
    press ({ 8.0f, y }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (access.velocitySlider().getValue(), 5.0);
}

TEST_F (PointerFixture, PressAtTheLimitLeavesTheEngineAlone)
{
    // The engine's matrix changed behind the editor's back: a press that does not change the
    // slider value must not call the engine.
    engine->setMatrixDimensions (3, 1);
    press ({ 110.0f, 210.0f }); // VELOCITY right, already at 6
    EXPECT_EQ (engine->getActiveVelocityColumns(), 3);

    access.roundRobinSlider().setValue (1.0, juce::dontSendNotification);
    engine->setMatrixDimensions (4, 2);
    press ({ 9.0f, 250.0f }); // ROUND-ROBIN left, already at 1
    EXPECT_EQ (engine->getActiveRoundRobinRows(), 2);
    EXPECT_EQ (engine->getActiveVelocityColumns(), 4);

    press ({ 60.0f, 170.0f }); // RETRIGGER is read-only
    EXPECT_EQ (access.retriggerSlider().getValue(), 70.0);
}

TEST_F (PointerFixture, PressPreviewsAFilledCellEveryTime)
{
    storeHits (3);
    press (cellCentre (0, 0));
    EXPECT_EQ (previewPosition(), 0);
    EXPECT_EQ (access.cellFlash (0, 0), 1.0f);
    release (cellCentre (0, 0));

    advancePreview (512);
    EXPECT_EQ (previewPosition(), 512);
    press (cellCentre (0, 0));
    EXPECT_EQ (previewPosition(), 0) << "a second press restarts it";

    // Dragging within the same cell does not restart it.
    advancePreview (256);
    drag (cellCentre (0, 0) + juce::Point<float> (5.0f, 5.0f));
    EXPECT_EQ (previewPosition(), 256);

    // An empty cell previews nothing and the playing preview goes on.
    release ({});
    press (cellCentre (2, 1));
    EXPECT_EQ (previewPosition(), 256);
    EXPECT_EQ (access.lastPreviewColumn(), -1);

    // Any mouse button previews on a press.
    press (cellCentre (0, 1), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (previewPosition(), 0);
    EXPECT_EQ (access.cellFlash (0, 1), 1.0f);
}

TEST_F (PointerFixture, CellEdgesGapsAndInactiveColumnsFindNoCell)
{
    storeHits (12);
    const auto geometry = Editor::matrixGeometry (access.matrixBounds());
    const auto first = geometry.cell (0, 0);

    struct Case { juce::Point<float> p; bool previews; };
    const Case cases[] = {
        { { first.getX(), first.getY() }, true },                                 // top-left corner belongs
        { { first.getRight() - 0.01f, first.getCentreY() }, true },
        { { first.getRight(), first.getCentreY() }, false },                       // right edge does not
        { { first.getRight() + 0.5f * geometry.gap, first.getCentreY() }, false }, // the gap
        { { first.getCentreX(), first.getBottom() }, false },                      // bottom edge, row gap
        { { first.getCentreX(), first.getBottom() + geometry.gap + 0.01f }, true }, // next row
    };

    for (const auto& c : cases)
    {
        release ({});
        advancePreview (64);
        const auto before = previewPosition();
        press (c.p);
        EXPECT_EQ (previewPosition() == 0, c.previews) << c.p.toString() << " (was " << before << ")";
    }

    // With 3 active columns, column 4 neither previews nor consumes the press.
    engine->setMatrixDimensions (3, 2);
    release ({});
    advancePreview (64);
    press (cellCentre (4, 0));
    EXPECT_NE (previewPosition(), 0);
    EXPECT_EQ (access.lastPreviewColumn(), -1);
}

TEST_F (PointerFixture, DragPreviewsEachEnteredCellOnceWithTheLeftButton)
{
    storeHits (4); // (0,0) (0,1) (1,0) (1,1)
    press (cellCentre (0, 0));
    advancePreview (100);

    drag (cellCentre (1, 0));
    EXPECT_EQ (previewPosition(), 0);
    EXPECT_EQ (access.lastPreviewColumn(), 1);
    advancePreview (100);
    drag (cellCentre (1, 0) + juce::Point<float> (3.0f, 0.0f));
    EXPECT_EQ (previewPosition(), 100);

    // Across an empty cell and back: the cell previews again.
    drag (cellCentre (3, 0));
    EXPECT_EQ (access.lastPreviewColumn(), -1);
    drag (cellCentre (1, 0));
    EXPECT_EQ (previewPosition(), 0);

    // Without the left button a drag previews nothing.
    advancePreview (100);
    drag (cellCentre (0, 1), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (previewPosition(), 100);

    // Releasing forgets the cell: pressing it again previews it.
    release (cellCentre (1, 0));
    EXPECT_EQ (access.lastPreviewColumn(), -1);
}

TEST_F (PointerFixture, LogoOpensTheAboutOverlayOnlyWithALogo)
{
    ASSERT_TRUE (access.hasLogo());
    const auto logo = access.logoBounds().toFloat().getCentre();

    press (logo);
    EXPECT_TRUE (access.aboutVisible());
    EXPECT_TRUE (access.aboutOverlay().isVisible());
    EXPECT_EQ (editor->getComponentAt (juce::Point<int> (400, 150)), &access.aboutOverlay()); // it takes the clicks now

    access.aboutAlpha() = 0.5f;
    press (logo); // already open: nothing more
    EXPECT_TRUE (access.aboutVisible());
    EXPECT_EQ (access.aboutAlpha(), 0.5f);

    // Without a drawable the logo area is nothing special.
    auto other = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor plain (*other);
    EditorTestAccess plainAccess (plain);
    plainAccess.dropLogo();
    plain.mouseDown (mouseEventAt (plain, logo));
    EXPECT_FALSE (plainAccess.aboutVisible());
    EXPECT_FALSE (plainAccess.aboutOverlay().isVisible());
}

TEST_F (PointerFixture, HoverFlagsFollowThePanels)
{
    editor->mouseMove (mouseEventAt (*editor, { 60.0f, 200.0f }, {}));
    EXPECT_TRUE (access.velocityHovered());
    EXPECT_FALSE (access.roundRobinHovered());

    editor->mouseMove (mouseEventAt (*editor, { 60.0f, 240.0f }, {}));
    EXPECT_FALSE (access.velocityHovered());
    EXPECT_TRUE (access.roundRobinHovered());

    editor->mouseMove (mouseEventAt (*editor, { 60.0f, 160.0f }, {}));
    EXPECT_TRUE (access.retriggerHovered());

    editor->mouseExit (mouseEventAt (*editor, { 800.0f, 160.0f }, {}));
    EXPECT_FALSE (access.retriggerHovered());

    // With the about overlay showing, nothing is hovered.
    editor->mouseMove (mouseEventAt (*editor, { 60.0f, 200.0f }, {}));
    editor->mouseDown (mouseEventAt (*editor, access.logoBounds().toFloat().getCentre()));
    EXPECT_FALSE (access.velocityHovered());
}
