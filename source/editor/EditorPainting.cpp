// Painting of the editor's own areas: background, logo, stepper panels, input meter and matrix.

#include "editor/PluginEditor.h"
#include "editor/LevelDisplay.h"
#include "editor/Palette.h"

using corvel::captionBlue;
using corvel::columnGold;
using corvel::columnRed;
using corvel::warningRed;

// Lays out a fixed grid of six columns and two rows inside the matrix area, with a gap that scales
// with the width: 4 px at 532 px wide and never under 1 px. For a 532 × 200 area the gap is 4,
// each cell is (532 − 20) / 6 ≈ 85.3 wide and (200 − 4) / 2 = 98 high. drawMatrix and hitTestCell
// both use it, so what is drawn and what is clicked line up.
VanekoautosamplerAudioProcessorEditor::MatrixGeometry VanekoautosamplerAudioProcessorEditor::matrixGeometry (juce::Rectangle<int> matrix)
{
    MatrixGeometry geometry;
    geometry.bounds = matrix.toFloat();
    const auto w = geometry.bounds.getWidth(), h = geometry.bounds.getHeight();
    geometry.gap = juce::jmax (w / 532.0f * 4.0f, 1.0f);
    geometry.cellWidth = (w - 5.0f * geometry.gap) / 6.0f;
    geometry.cellHeight = (h - geometry.gap) / 2.0f;
    return geometry;
}

// A cell's origin is the area's origin plus one cell and one gap per step. In the 532-wide
// example, column 2 starts 2 × (85.3 + 4) ≈ 178.7 px in. Nothing checks the indices, so
// out-of-range ones give rectangles outside the area.
juce::Rectangle<float> VanekoautosamplerAudioProcessorEditor::MatrixGeometry::cell (int column, int row) const
{
    return { bounds.getX() + static_cast<float> (column) * (cellWidth + gap),
             bounds.getY() + static_cast<float> (row) * (cellHeight + gap),
             cellWidth, cellHeight };
}

// The order is the stacking order: the background goes first, and the captions go last so they sit
// over everything else.
void VanekoautosamplerAudioProcessorEditor::paint (juce::Graphics& g)
{
    drawBackground (g);

    // The logo is drawn only once it has loaded and has room. mouseDown uses the same drawable
    // check before it treats a press on the logo as a click.
    if (logoDrawable != nullptr && logoBounds.getWidth() > 0 && logoBounds.getHeight() > 0)
        logoDrawable->drawWithin (g, logoBounds.toFloat(), juce::RectanglePlacement::centred, 1.0f);

    // Slider values are cut to whole numbers for the panel.
    drawStepperPanel (g, velocityBounds, "VELOCITY", static_cast<int> (velocitySlider.getValue()), velocityHovered, true);
    drawStepperPanel (g, roundRobinBounds, "ROUND-ROBIN", static_cast<int> (roundRobinSlider.getValue()), roundRobinHovered, true);
    // RETRIGGER is always drawn as disabled, at 0.38 alpha, which matches mouseDown treating that
    // panel as read-only.
    drawStepperPanel (g, retriggerBounds, "RETRIGGER", static_cast<int> (retriggerSlider.getValue()), retriggerHovered, false);
    drawGainScale (g, meterBounds);
    drawMatrix (g, matrixBounds);
    drawDetectionMode (g);
}

void VanekoautosamplerAudioProcessorEditor::drawDetectionMode (juce::Graphics& g)
{
    // Captions in the strip under the matrix: the note the takes play (once there are takes) and
    // the detection mode when it is not the one a new session starts in. An empty matrix in that
    // mode keeps the face as designed.
    g.setFont (corvel::makeFont (9.5f, true));
    g.setColour (corvel::optionsGold.withMultipliedAlpha (0.8f));
    // The strip is 14 px high, 10 px below the matrix and as wide as it. The note caption sits at
    // its left, the mode at its right and at most one message in its middle.
    const juce::Rectangle<int> strip { matrixBounds.getX(), matrixBounds.getBottom() + 10, matrixBounds.getWidth(), 14 };

    // A negative playedNote means the takes have no pitch, so the caption reads UNPITCHED.
    if (matrix.filledCells > 0)
        g.drawFittedText (matrix.playedNote >= 0 ? "NOTE " + corvel::noteName (matrix.playedNote) : juce::String ("UNPITCHED"),
                          strip, juce::Justification::centredLeft, 1, 1.0f);

    if (detectionMode != corvel::detection::newSessionMode)
        g.drawFittedText (detectionMode == corvel::DetectionMode::onset ? "ONSET DETECTION" : "LEVEL DETECTION",
                          strip, juce::Justification::centredRight, 1, 1.0f);

    // Without a device nothing is heard: that comes first.
    if (deviceLost)
    {
        g.setColour (warningRed);
        // The centred messages keep 90 px clear at each side of the strip, where the left and
        // right captions are drawn.
        g.drawFittedText (deviceLostText, strip.reduced (90, 0), juce::Justification::centred, 1, 1.0f);
        return;
    }

    // A notice (takes restored) for a while; it says more than a full matrix does.
    if (noticeTicks > 0 && notice.isNotEmpty())
    {
        g.setColour (captionBlue);
        g.drawFittedText (notice, strip.reduced (90, 0), juce::Justification::centred, 1, 1.0f);
        return;
    }

    // A full matrix takes nothing more, so LISTEN would do nothing: say why, and what helps.
    if (matrix.filledCells > 0 && matrix.filledCells >= matrix.columns * matrix.rows)
    {
        g.setColour (captionBlue);
        g.drawFittedText (matrixFullText, strip.reduced (90, 0), juce::Justification::centred, 1, 1.0f);
    }
}

// Black first, so any transparency in the image shows black. The image is stretched to the
// editor's whole size, whatever its aspect ratio. Without an image, bands are painted in its
// place: a gradient over the top 26%, one over the bottom 26% from 0.74 of the height, and a band
// between them.
void VanekoautosamplerAudioProcessorEditor::drawBackground (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (backgroundImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(),
                     0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());
    }
    else
    {
        const auto bounds = getLocalBounds().toFloat();
        const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
        const auto cx = x + 0.5f * w;

        juce::ColourGradient top (corvel::fallbackBackground::topEdge, cx, y, corvel::buttonBlack, cx, y + 0.26f * h, false);
        top.addColour (0.44, corvel::fallbackBackground::topMiddle);
        g.setGradientFill (top);
        g.fillRect (x, y, w, juce::jmax (0.0f, 0.26f * h));

        juce::ColourGradient bottom (corvel::buttonBlack, cx, 0.74f * h, corvel::fallbackBackground::bottomEdge, cx, y + h, false);
        bottom.addColour (0.42, corvel::fallbackBackground::bottomMiddle);
        g.setGradientFill (bottom);
        g.fillRect (x, 0.74f * h, w, h);

        g.setColour (corvel::fallbackBackground::line.withMultipliedAlpha (0.72f));
        g.drawLine (x, 0.26f * h, x + w, 0.26f * h, 1.0f);
        g.drawLine (x, 0.74f * h, x + w, 0.74f * h, 1.0f);

        g.setColour (corvel::fallbackBackground::band.withMultipliedAlpha (0.86f));
        // The band starts 1 px below the upper line and stops 1 px above the lower one, so both
        // lines stay visible.
        g.fillRect (x, 0.26f * h + 1.0f, w, 0.48f * h - 2.0f);
    }

    // The content area is covered in black over whichever background was drawn.
    g.setColour (juce::Colours::black);
    g.fillRect (contentBounds);
}

// Every size is in units of a 33 px design height, scaled by s. At h = 33 the signs are 28 px wide
// and the value box is 16 px high at y + 14; at h = 66 all of that doubles. A disabled panel is
// drawn at 0.38 alpha and gets no hover tint.
void VanekoautosamplerAudioProcessorEditor::drawStepperPanel (juce::Graphics& g, juce::Rectangle<int> panel,
                                                              const juce::String& title, int value,
                                                              bool hovered, bool enabled)
{
    if (panel.getWidth() <= 0 || panel.getHeight() <= 0)
        return;

    const auto s = static_cast<float> (panel.getHeight()) / 33.0f;
    const auto a = enabled ? 1.0f : 0.38f;
    const auto x = panel.getX(), y = panel.getY(), w = panel.getWidth(), h = panel.getHeight();
    // px rounds a scaled length to whole pixels and clamps it at zero, so a very small panel gives
    // empty boxes rather than negative ones.
    const auto px = [] (float v) { return juce::jmax (0, juce::roundToInt (v)); };

    // The half-pixel inset puts a one-pixel outline on whole pixels, so it is not smeared across
    // two.
    const juce::Rectangle<float> frame (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f,
                                        juce::jmax (0.0f, static_cast<float> (w) - 1.0f),
                                        juce::jmax (0.0f, static_cast<float> (h) - 1.0f));
    const auto radius = 3.0f * s;

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (frame, radius);

    if (hovered && enabled)
    {
        g.setColour (corvel::controlBlue.withMultipliedAlpha (0.13f));
        g.fillRoundedRectangle (frame, radius);
    }

    g.setColour (corvel::controlBlue.withMultipliedAlpha (0.88f * a));
    g.drawRoundedRectangle (frame, radius, juce::jmax (s, 1.0f));

    g.setFont (corvel::makeFont (6.0f * s));
    g.setColour (captionBlue.withMultipliedAlpha (0.92f * a));
    g.drawFittedText (title, x, y + px (6.0f * s), w, px (8.0f * s), juce::Justification::centred, 1, 0.72f);

    const auto signWidth = px (28.0f * s);
    const auto margin = px (2.0f * s);
    const auto signHeight = juce::jmax (0, h - 2 * margin);

    g.setFont (corvel::makeFont (12.0f * s));
    g.setColour (captionBlue.withMultipliedAlpha (a));
    g.drawFittedText ("-", x, y + margin, signWidth, signHeight, juce::Justification::centred, 1);
    g.drawFittedText ("+", x + w - signWidth, y + margin, signWidth, signHeight, juce::Justification::centred, 1);

    // The value takes the width between the two sign boxes, clamped at zero when the panel is
    // narrower than both signs.
    g.drawFittedText (juce::String (value), x + signWidth, y + px (14.0f * s), juce::jmax (0, w - 2 * signWidth),
                      px (16.0f * s), juce::Justification::centred, 1, 0.82f);
}

// The segments have a fixed pitch of 8 px and a height of 4 px, so the 24 of them span 8 × 23 + 4
// = 188 px. They start 94 px above the area's centre and do not scale with its height.
void VanekoautosamplerAudioProcessorEditor::drawGainScale (juce::Graphics& g, juce::Rectangle<int> r)
{
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;

    // Clamping brings silence, even −inf, down to −60, so the bottom segment's fill is (−60 −
    // (−60)) / 3 = 0.
    const auto level = juce::jlimit (-60.0f, 12.0f, displayedMeterDb);
    const auto x = static_cast<float> (r.getX());
    const auto w = static_cast<float> (r.getWidth());

    // 24 segments of 3 dB, +12 dBFS at the top down to -60 dBFS at the bottom.
    for (int i = 0; i < 24; ++i)
    {
        const auto topLevel = 12.0f - 3.0f * static_cast<float> (i);
        const auto bottomLevel = topLevel - 3.0f;
        const auto y = static_cast<float> (r.getY() + r.getHeight() / 2 - 94 + 8 * i);
        const juce::Rectangle<float> segment (x, y, w, 4.0f);
        // A segment takes its colour from its midpoint, 1.5 dB below its top.
        const auto colour = corvel::colourForMeterDb (topLevel - 1.5f);
        // Fill is the share of the segment's 3 dB that the level reaches. For a level of −4.5 dB,
        // segment 5 covers −6 to −3, so it is (−4.5 + 6) / 3 = 0.5 lit. Segments above it give 0
        // and segments below give 1.
        const auto fill = juce::jlimit (0.0f, 1.0f, (level - bottomLevel) / 3.0f);
        const juce::Rectangle<float> bar (x + 1.0f, y + 0.75f, w - 2.0f, 2.5f);

        g.setColour (juce::Colours::black);
        g.fillRect (segment);

        g.setColour (colour.withMultipliedAlpha (0.13f));
        g.fillRect (bar);

        if (fill > 0.0f)
        {
            // The lit part grows up from the bottom of the bar as fill rises.
            const auto litTop = y + 0.75f + 2.5f * (1.0f - fill);
            const auto litHeight = 2.5f * fill;
            const auto middle = litTop + 0.5f * litHeight;

            juce::ColourGradient gradient (colour.darker (0.45f).withMultipliedAlpha (0.72f), bar.getX(), middle,
                                           colour.brighter (0.26f).withMultipliedAlpha (0.88f), bar.getRight(), middle, false);
            gradient.addColour (0.52, colour.withMultipliedAlpha (0.96f));
            g.setGradientFill (gradient);
            g.fillRect (bar.getX(), litTop, bar.getWidth(), litHeight);

            // The highlight along the lit top fades out with the fill.
            g.setColour (colour.brighter (0.45f).withMultipliedAlpha (0.18f * fill));
            g.drawLine (x + 2.0f, litTop + 0.5f, x + w - 2.0f, litTop + 0.5f, 1.0f);
        }

        g.setColour (colour.withMultipliedAlpha (0.82f));
        g.drawRect (segment, 1.0f);
    }
}

// Draws every cell up to the maximum grid. Cells beyond the active columns or rows are grey, and
// cells past the last take are dark. Only filled cells get the flash and the peak-level text.
// Colour runs from gold to red across the columns.
void VanekoautosamplerAudioProcessorEditor::drawMatrix (juce::Graphics& g, juce::Rectangle<int> r)
{
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;

    const auto geometry = matrixGeometry (r);
    const auto cw = geometry.cellWidth;
    const auto ch = geometry.cellHeight;
    // The border is 3.5% of the cell height thick, and at least 1 px.
    const auto inset = juce::jmax (0.035f * ch, 1.0f);
    const auto textHeight = juce::jlimit (7.3f, 44.0f, 0.23f * ch);

    const auto activeColumns = matrix.columns;
    const auto activeRows = matrix.rows;
    const auto listening = engine.isListening();

    for (int row = 0; row < corvel::matrix::maxRows; ++row)
    {
        for (int column = 0; column < corvel::matrix::maxColumns; ++column)
        {
            // Column 0 is pure gold and column 5 pure red; column 2 is 40% of the way to red.
            const auto colour = columnGold.interpolatedWith (columnRed, static_cast<float> (column) / 5.0f);
            const auto info = matrix.cell (column, row);
            const auto inactive = column >= activeColumns || row >= activeRows;
            // A cell outside the active range never counts as filled, even if the engine still
            // holds a sample for it.
            const auto filled = ! inactive && info.hasSample;

            const auto cell = geometry.cell (column, row);

            // Filled cells are mixed less toward black (0.74) than empty ones (0.83), so they read
            // brighter.
            g.setColour (inactive ? corvel::inactiveCell
                                  : colour.interpolatedWith (juce::Colours::black, filled ? 0.74f : 0.83f));
            g.fillRect (cell);

            g.setColour (colour.withMultipliedAlpha (inactive ? 0.26f : (filled ? 0.92f : 0.74f)));
            g.drawRect (cell, inset);

            if (! filled)
                continue;

            // previewMatrixCellAt sets a cell's flash to 1. Nothing is drawn for it once it falls
            // to 0.001 or below.
            const auto flash = cellFlash[static_cast<size_t> (corvel::matrix::cellIndex (column, row))];

            if (flash > 0.001f)
            {
                const auto glow = colour.interpolatedWith (juce::Colours::white, 0.35f);
                const auto inner = cell.reduced (inset).withWidth (juce::jmax (0.0f, cw - 2.0f * inset))
                                                       .withHeight (juce::jmax (0.0f, ch - 2.0f * inset));
                juce::DropShadow (glow.withMultipliedAlpha (0.8f * flash), 4, {}).drawForRectangle (g, inner.toNearestInt());

                g.setColour (glow.withMultipliedAlpha (0.35f * flash));
                g.fillRect (inner);

                g.setColour (glow.withMultipliedAlpha (0.92f * flash));
                g.drawRect (cell.reduced (0.5f * inset), juce::jmax (1.4f * inset, 1.0f));
            }

            // The text box is inset 4% of the cell on each side. For an 85.3 px cell that is
            // round(3.41) = 3, leaving 85 − 6 = 79 px.
            const auto tx = juce::roundToInt (cell.getX()) + juce::roundToInt (0.04f * cw);
            const auto ty = juce::roundToInt (cell.getY()) + juce::roundToInt (0.04f * ch);
            const auto tw = juce::jmax (0, juce::roundToInt (cw) - 2 * juce::roundToInt (0.04f * cw));
            const auto th = juce::jmax (0, juce::roundToInt (ch) - 2 * juce::roundToInt (0.04f * ch));

            g.setFont (corvel::makeFont (textHeight, true));
            g.setColour (corvel::cellText.withAlpha (0.86f));
            g.drawFittedText (corvel::cellLevelText (info.peak), tx, ty, tw, th, juce::Justification::centred, 1, 0.64f);
        }
    }

    // While the engine is listening, a 2 px red frame is drawn just outside the whole matrix.
    if (listening)
    {
        g.setColour (columnRed.withAlpha (0.9f));
        g.drawRect (r.expanded (2).toFloat(), 2.0f);
    }
}
