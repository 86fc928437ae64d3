// The editor painted into an image with a real engine in chosen states; colours checked at
// chosen pixels. With CORVEL_PICTURE_DIR set, the pictures are also written out for review.

#include "editor/EditorTestSupport.h"
#include "editor/LevelDisplay.h"
#include "editor/Palette.h"

using namespace corvel::test;

namespace
{
    // The two ends of the column colour ramp the matrix cells are checked against.
    const juce::Colour gold { 0xffd5bf7a }, red { 0xff8f2f2f };

    // Column 0 is pure gold and column 5 pure red; column 2, for example, is 40% of the way to
    // red.
    juce::Colour columnColour (int column) { return gold.interpolatedWith (red, static_cast<float> (column) / 5.0f); }

    struct PictureFixture : ::testing::Test
    {
        PictureFixture() : engine (makeEngineAs (juce::AudioProcessor::wrapperType_Standalone)) {}

        // Each hit is a two-channel burst whose level argument rises by 0.08, so five hits run
        // from 0.1 to 0.42.
        void storeHits (int count)
        {
            for (int i = 0; i < count; ++i)
                engine->getEngine().storeCapture (burst (2, 48000.0, 0.1f + 0.08f * static_cast<float> (i), 0.06));
        }

        juce::Image paint (const char* name)
        {
            // A fresh editor and access are built on each call, so engine state set beforehand is
            // what the editor starts from, and access always refers to the latest editor.
            editor = std::make_unique<Editor> (*engine);
            access = std::make_unique<EditorTestAccess> (*editor);
            // prepare runs on the new editor before the snapshot; the tests set it to put
            // displayed values in place.
            prepare (*access);
            auto image = snapshot (*editor);
            keepPicture (image, name);
            return image;
        }

        juce::Rectangle<float> cell (int column, int row) const
        {
            // The same matrix area and geometry the editor uses, so cell rectangles match what was
            // painted.
            return Editor::matrixGeometry ({ 141, 76, 552, 191 }).cell (column, row);
        }

        static juce::Point<int> inside (juce::Rectangle<float> r, float dx, float dy)
        {
            // An offset from the cell's top-left corner, truncated to whole pixels.
            return { static_cast<int> (r.getX() + dx), static_cast<int> (r.getY() + dy) };
        }

        std::function<void (EditorTestAccess&)> prepare = [] (EditorTestAccess&) {};
        std::unique_ptr<Processor> engine;
        std::unique_ptr<Editor> editor;
        std::unique_ptr<EditorTestAccess> access;
    };

    // Meter segments sit 8 px apart from y 77, so the 24th, index 23, starts at 261.
    int segmentTop (int index) { return 77 + 8 * index; }
}

TEST_F (PictureFixture, EmptyMatrix)
{
    const auto image = paint ("editor-empty");

    // The content band is opaque black between the controls.
    EXPECT_EQ (image.getPixelAt (137, 150), juce::Colour (0xff000000));
    EXPECT_EQ (image.getPixelAt (350, 271), juce::Colour (0xff000000));

    for (int column = 0; column < 6; ++column)
    {
        for (int row = 0; row < 2; ++row)
        {
            const auto r = cell (column, row);
            // An empty cell is its column colour taken 83% of the way to black; filled cells go
            // 74% of the way.
            const auto fill = columnColour (column).interpolatedWith (juce::Colours::black, 0.83f);
            EXPECT_COLOUR_NEAR (image.getPixelAt (static_cast<int> (r.getCentreX()), static_cast<int> (r.getCentreY())), fill, 2);
            // 1.5 px inside the left edge at half height lands on the outline, which lies over the
            // fill at 0.74 alpha.
            const auto edge = inside (r, 1.5f, r.getHeight() * 0.5f);
            EXPECT_COLOUR_NEAR (image.getPixelAt (edge.x, edge.y), fill.overlaidWith (columnColour (column).withMultipliedAlpha (0.74f)), 3);
        }
    }

    // Meter at -60: every segment unlit.
    for (int i = 0; i < 24; ++i)
    {
        // Segment i spans 3 dB down from 12 − 3i, and the colour is taken at its middle: 10.5 dB
        // for the top one, −58.5 dB for the bottom one.
        const auto colour = corvel::colourForMeterDb (12.0f - 3.0f * static_cast<float> (i) - 1.5f);
        EXPECT_COLOUR_NEAR (image.getPixelAt (128, segmentTop (i) + 1), juce::Colours::black.overlaidWith (colour.withMultipliedAlpha (0.13f)), 2) << i;
        // Row 5 of each segment is the gap, exactly black.
        EXPECT_COLOUR_NEAR (image.getPixelAt (128, segmentTop (i) + 5), juce::Colours::black, 0) << i; // the gap
    }

    // No listening frame.
    EXPECT_EQ (image.getPixelAt (139, 150), juce::Colour (0xff000000));
}

TEST_F (PictureFixture, FilledCellsShowTheirLevel)
{
    storeHits (5);
    const auto image = paint ("editor-filled");

    // Five hits fill both rows of a column before moving to the next, ending at column 2, row 0.
    const std::pair<int, int> filled[] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 } };

    for (auto [column, row] : filled)
    {
        const auto r = cell (column, row);
        const auto fill = columnColour (column).interpolatedWith (juce::Colours::black, 0.74f);
        const auto corner = inside (r, 8.0f, 8.0f);
        EXPECT_COLOUR_NEAR (image.getPixelAt (corner.x, corner.y), fill, 2) << column << "," << row;

        // The level text: cream pixels in the middle of the cell.
        const auto text = fill.overlaidWith (juce::Colour (0xfff1ead7).withAlpha (0.86f));
        // The level text is cream at 0.86 over the fill; any pixel within 12 of it in the cell's
        // inner part counts.
        EXPECT_TRUE (anyPixelNear (image, r.reduced (10.0f).toNearestInt(), text, 12)) << column << "," << row;
    }

    // The sixth cell is still empty and must show no level text.
    const auto emptyCell = cell (2, 1);
    const auto emptyFill = columnColour (2).interpolatedWith (juce::Colours::black, 0.83f);
    EXPECT_FALSE (anyPixelNear (image, emptyCell.reduced (10.0f).toNearestInt(),
                                emptyFill.overlaidWith (juce::Colour (0xfff1ead7).withAlpha (0.86f)), 12));
}

TEST_F (PictureFixture, InactiveCellsAreDarkPlaceholders)
{
    // Only columns 0 to 2 of row 0 are active; the two hits fill columns 0 and 1, which is why
    // those two get the 0.74 fill.
    engine->setMatrixDimensions (3, 1);
    storeHits (2);
    const auto image = paint ("editor-3x1");

    for (int column = 0; column < 6; ++column)
    {
        for (int row = 0; row < 2; ++row)
        {
            const auto r = cell (column, row);
            const auto point = inside (r, 8.0f, 8.0f);
            const auto active = column < 3 && row < 1;
            // Inactive cells are drawn near black with a faint outline in their column colour at
            // 0.26.
            const auto expected = ! active ? juce::Colour (0xff090b0f)
                                           : columnColour (column).interpolatedWith (juce::Colours::black, column < 2 ? 0.74f : 0.83f);
            EXPECT_COLOUR_NEAR (image.getPixelAt (point.x, point.y), expected, 2) << column << "," << row;

            if (! active)
            {
                const auto edge = inside (r, 1.5f, r.getHeight() * 0.5f);
                EXPECT_COLOUR_NEAR (image.getPixelAt (edge.x, edge.y),
                                    juce::Colour (0xff090b0f).overlaidWith (columnColour (column).withMultipliedAlpha (0.26f)), 3);
            }
        }
    }
}

TEST_F (PictureFixture, ListeningFrameAndLitMeter)
{
    engine->setListening (true);
    prepare = [] (EditorTestAccess& a) { a.displayedMeterDb() = -58.5f; };
    auto image = paint ("editor-listening");

    // The frame is red at 0.9 over black, checked left of, above and right of the matrix, which
    // spans x 141 to 693 and y 76 to 267.
    const auto frame = juce::Colours::black.overlaidWith (red.withAlpha (0.9f));
    EXPECT_COLOUR_NEAR (image.getPixelAt (139, 150), frame, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (400, 74), frame, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (694, 150), frame, 2);

    // -58.5 dBFS: the bottom segment half lit, from its bottom up; the one above unlit.
    const auto bottom = segmentTop (23);
    const auto green = corvel::colourForMeterDb (-58.5f);
    const auto unlit = juce::Colours::black.overlaidWith (green.withMultipliedAlpha (0.13f));
    EXPECT_COLOUR_NEAR (image.getPixelAt (128, bottom + 1), unlit, 2);
    EXPECT_GT (image.getPixelAt (128, bottom + 2).getBrightness(), unlit.getBrightness() + 0.3f);
    EXPECT_COLOUR_NEAR (image.getPixelAt (128, segmentTop (22) + 2), unlit, 2);

    // +12 dBFS: all 24 lit, each in its own colour.
    prepare = [] (EditorTestAccess& a) { a.displayedMeterDb() = 12.0f; };
    image = paint ("editor-meter-full");

    for (int i = 0; i < 24; ++i)
    {
        const auto colour = corvel::colourForMeterDb (12.0f - 3.0f * static_cast<float> (i) - 1.5f);
        const auto lit = image.getPixelAt (128, segmentTop (i) + 2);
        EXPECT_GT (lit.getBrightness(), juce::Colours::black.overlaidWith (colour.withMultipliedAlpha (0.13f)).getBrightness() + 0.3f) << i;
        // Hue runs from 0 to 1 round a circle, so the distance is the shorter way round.
        const auto hueDistance = std::abs (lit.getHue() - colour.getHue());
        EXPECT_LT (juce::jmin (hueDistance, 1.0f - hueDistance), 0.05f) << i;
    }
}

TEST_F (PictureFixture, PreviewFlashGlowsOnTheCell)
{
    storeHits (2);
    const auto plain = paint ("editor-before-flash");
    prepare = [] (EditorTestAccess& a) { a.cellFlash (0, 1) = 1.0f; };
    const auto flashed = paint ("editor-flash");

    const auto point = inside (cell (0, 1), 10.0f, 10.0f);
    // The flash on cell (0, 1) must brighten it by more than 0.1, while cell (0, 0) stays
    // identical.
    EXPECT_GT (flashed.getPixelAt (point.x, point.y).getBrightness(), plain.getPixelAt (point.x, point.y).getBrightness() + 0.1f);

    const auto other = inside (cell (0, 0), 10.0f, 10.0f);
    EXPECT_EQ (flashed.getPixelAt (other.x, other.y), plain.getPixelAt (other.x, other.y));
}

TEST_F (PictureFixture, StepperPanelsAndFallbackBackground)
{
    prepare = [] (EditorTestAccess& a) { a.dropBackground(); };
    const auto image = paint ("editor-fallback-background");

    // The bottom strip shows the fallback gradient from 0x020304 at 0.74 h to 0x302d27 at the bottom.
    juce::ColourGradient bottom (juce::Colour (0xff020304), 350.0f, 0.74f * 304.0f, juce::Colour (0xff302d27), 350.0f, 304.0f, false);
    bottom.addColour (0.42, juce::Colour (0xff12120f));
    EXPECT_COLOUR_NEAR (image.getPixelAt (350, 295), bottom.getColourAtPosition ((295.5 - 0.74 * 304.0) / (0.26 * 304.0)), 3);

    juce::ColourGradient top (juce::Colour (0xff34312b), 350.0f, 0.0f, juce::Colour (0xff020304), 350.0f, 0.26f * 304.0f, false);
    top.addColour (0.44, juce::Colour (0xff171714));
    // 5.5 over the top gradient's length of about 79 px gives a position of about 0.07.
    EXPECT_COLOUR_NEAR (image.getPixelAt (350, 5), top.getColourAtPosition (5.5 / (0.26 * 304.0)), 3);

    // Stepper frames: blue outlines, RETRIGGER at 0.38 of the alpha.
    const auto enabledEdge = image.getPixelAt (60, 193);
    const auto disabledEdge = image.getPixelAt (60, 154);
    // (60, 193) is on the enabled stepper's outline; (60, 154) is on RETRIGGER's, which is drawn
    // fainter.
    EXPECT_GT (enabledEdge.getBlue(), 120);
    EXPECT_LT (disabledEdge.getBlue(), enabledEdge.getBlue());
}

TEST (EditorPictures, HoveredPanelGetsTheBlueWashOnlyWhenEnabled)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    const auto before = snapshot (editor);

    editor.mouseMove (mouseEventAt (editor, { 60.0f, 200.0f }, {}));
    const auto velocityHovered = snapshot (editor);
    // Hovering the velocity panel puts the control blue at 0.13 over black at (20, 200).
    EXPECT_COLOUR_NEAR (velocityHovered.getPixelAt (20, 200), juce::Colours::black.overlaidWith (corvel::controlBlue.withMultipliedAlpha (0.13f)), 2);

    editor.mouseMove (mouseEventAt (editor, { 20.0f, 170.0f }, {}));
    const auto retriggerHovered = snapshot (editor);
    // Hovering the RETRIGGER panel changes nothing there.
    EXPECT_EQ (retriggerHovered.getPixelAt (20, 170), before.getPixelAt (20, 170));
    keepPicture (velocityHovered, "editor-hover");
}

TEST_F (PictureFixture, LevelModeIsNamedBelowTheMatrixAndOnsetModeLeavesTheFaceAlone)
{
    // A new session is in the Onset mode: its face is the designed one.
    storeHits (3);
    // Both pictures show the same three takes, so only the detection mode differs between them.
    const auto onset = paint ("detection-onset");

    engine->setDetectionMode (corvel::DetectionMode::level);
    const auto level = paint ("detection-level");

    // The caption's band under the matrix, right-aligned; nothing else differs.
    const juce::Rectangle<int> caption { 141, 277, 552, 14 };
    int changedInside = 0, changedOutside = 0;

    // Every differing pixel is counted as inside or outside the caption band under the matrix.
    for (int y = 0; y < level.getHeight(); ++y)
        for (int x = 0; x < level.getWidth(); ++x)
            if (level.getPixelAt (x, y) != onset.getPixelAt (x, y))
                ++(caption.contains (x, y) ? changedInside : changedOutside);

    EXPECT_EQ (changedOutside, 0);
    EXPECT_GT (changedInside, 50);

    bool goldText = false;

    // Gold text must appear in the band's rightmost 100 px.
    for (int y = caption.getY(); y < caption.getBottom(); ++y)
        for (int x = caption.getRight() - 100; x < caption.getRight(); ++x)
            goldText = goldText || colourDistance (level.getPixelAt (x, y), corvel::optionsGold) < 60;

    EXPECT_TRUE (goldText);
}

TEST_F (PictureFixture, ThePlayedNoteIsNamedOnceThereAreTakes)
{
    // The left 200 px of the caption band, where the played note is named.
    const juce::Rectangle<int> left { 141, 277, 200, 14 };
    const auto empty = paint ("note-empty");
    EXPECT_FALSE (anyPixelNear (empty, left, corvel::optionsGold, 60)); // an empty matrix keeps its face

    storeHits (3); // too short to have a pitch: "UNPITCHED"
    const auto filled = paint ("note-unpitched");
    EXPECT_TRUE (anyPixelNear (filled, left, corvel::optionsGold, 60));
}

TEST (EditorPictures, CellLevelsReadAsDecibelsWithoutANegativeZero)
{
    // Worked: 20·log10(0.5) ≈ −6.02 reads "−6.0"; 0.9886 gives about −0.0996, "−0.1"; 0.99999 and
    // 1.00001 come out just either side of zero and must read "0.0", with no sign. Zero reads
    // "−60.0" and 100, about +40 dB, reads "+12.0", the ends of the range.
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "0.0" }, { 0.99999f, "0.0" }, { 1.00001f, "0.0" }, { 0.5f, "-6.0" }, { 2.0f, "+6.0" },
        { 0.0f, "-60.0" }, { 100.0f, "+12.0" }, { 0.9886f, "-0.1" },
    };

    for (const auto& [peak, text] : cases)
        EXPECT_EQ (corvel::cellLevelText (peak), text) << peak;
}

TEST_F (PictureFixture, AFullMatrixAndAGoneDeviceAreSaidUnderTheMatrix)
{
    // The caption band less 90 px at each side, where these notices are centred.
    const juce::Rectangle<int> centre { 141 + 90, 277, 552 - 180, 14 };
    const juce::Colour captionBlue { 0xff86c1d9 }, warningRed { 0xffe0604a };

    // A 1 by 1 matrix is full after one hit, which gives the blue caption.
    engine->setMatrixDimensions (1, 1);
    const auto empty = paint ("caption-empty-1x1");
    EXPECT_FALSE (anyPixelNear (empty, centre, captionBlue, 40));

    storeHits (1);
    const auto full = paint ("caption-matrix-full");
    EXPECT_TRUE (anyPixelNear (full, centre, captionBlue, 40));
    EXPECT_TRUE (access->listenButton().isEnabled());

    // The device's loss comes first, and LISTEN waits for it to come back.
    engine->setAudioDeviceLost (true);
    const auto gone = paint ("caption-device-gone");
    EXPECT_TRUE (anyPixelNear (gone, centre, warningRed, 40));
    EXPECT_FALSE (anyPixelNear (gone, centre, captionBlue, 40));
    EXPECT_FALSE (access->listenButton().isEnabled());

    engine->setAudioDeviceLost (false);
    paint ("caption-device-back");
    EXPECT_TRUE (access->listenButton().isEnabled());
}

TEST_F (PictureFixture, NoticesAreSaidUnderTheMatrixForAWhile)
{
    const juce::Rectangle<int> centre { 141 + 90, 277, 552 - 180, 14 };
    const juce::Colour captionBlue { 0xff86c1d9 };
    storeHits (3);
    engine->getEngine().setInstrumentFormats (corvel::instrumentFormat::sfz);

    // The takes that came back at start: posted by the app, shown at the next refresh.
    engine->postNotice ("3 TAKES CAME BACK FROM THE LAST SESSION");
    // The notice is shown at the next refresh, which updateControlState stands in for before the
    // snapshot.
    prepare = [] (EditorTestAccess& a) { a.updateControlState(); };
    const auto restored = paint ("notice-takes-restored");
    EXPECT_EQ (access->notice(), "3 TAKES CAME BACK FROM THE LAST SESSION");
    EXPECT_TRUE (anyPixelNear (restored, centre, captionBlue, 40));

    // A good save is confirmed with the number of files and the folder.
    const TemporaryFolder temp;
    EditorTestAccess::saveDialogFinished (editor.get(), temp.folder.getChildFile ("kick.wav"));
    // Gives the save a moment's messages to finish and post its notice.
    pumpMessages (50);
    EXPECT_EQ (access->notice(), Editor::savedText (4, false, temp.folder));
    EXPECT_TRUE (access->notice().startsWith ("SAVED 4 FILES IN ")) << access->notice();
    EXPECT_EQ (openAlertWindow(), nullptr) << "a good save needs no box";
    auto saved = snapshot (*editor);
    keepPicture (saved, "notice-saved");
    EXPECT_TRUE (anyPixelNear (saved, centre, captionBlue, 40));

    // It goes after a while, and the face is as before.
    for (int i = 0; i < Editor::noticeSeconds * Editor::refreshRateHz + 2; ++i)
        access->tick();

    EXPECT_TRUE (access->notice().isEmpty());
    EXPECT_FALSE (anyPixelNear (snapshot (*editor), centre, captionBlue, 40));
}

TEST (EditorPictures, SavedTextNamesTheFolderAsTheUserKnowsIt)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A folder under the home directory is shown with "~" in its place; a single file reads
    // "FILE", mono adds "(MONO)", and a folder outside home is shown in full.
    EXPECT_EQ (Editor::savedText (14, false, home.getChildFile ("Music/kick")), "SAVED 14 FILES IN ~/Music/kick");
    EXPECT_EQ (Editor::savedText (1, true, juce::File ("/srv/takes")), "SAVED 1 FILE (MONO) IN /srv/takes");
}
