// Pointer handling over the painted areas: stepper presses, cell previews, the logo and hover.

#include "editor/PluginEditor.h"

namespace
{
    // Left and top edges belong to the rectangle, right and bottom edges do not.
    bool isInside (juce::Point<float> p, juce::Rectangle<int> r)
    {
        // A half-open test means two rectangles that share an edge never both claim the point on
        // it.
        return static_cast<float> (r.getX()) <= p.x && p.x < static_cast<float> (r.getRight())
            && static_cast<float> (r.getY()) <= p.y && p.y < static_cast<float> (r.getBottom());
    }
}

// The checks run in a fixed order: logo, RETRIGGER, the two steppers, then the cells. The first
// area that takes the press ends it, and only a press none of them takes reaches the base class.
// The About overlay opens once; later clicks on the logo are swallowed. Hover is cleared first so
// no stepper stays lit under the overlay.
void VanekoautosamplerAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto p = event.position;

    if (logoDrawable != nullptr && isInside (p, logoBounds))
    {
        if (! aboutVisible)
        {
            aboutVisible = true;
            clearManualControlHover();
            aboutOverlay.setVisible (true);
            aboutOverlay.toFront (false);
            aboutOverlay.repaint();
        }

        return;
    }

    if (isInside (p, retriggerBounds))
        return; // read-only panel

    if (handleStepperClick (p, velocityBounds, velocitySlider))
        return;

    if (handleStepperClick (p, roundRobinBounds, roundRobinSlider))
        return;

    if (previewMatrixCellAt (p, true))
        return;

    juce::Component::mouseDown (event);
}

void VanekoautosamplerAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event)
{
    updateManualControlHover (event.position);

    // With force false, a drag previews each filled cell only as it enters it, not on every move.
    if (event.mods.isLeftButtonDown() && previewMatrixCellAt (event.position, false))
        return;

    juce::Component::mouseDrag (event);
}

void VanekoautosamplerAudioProcessorEditor::mouseUp (const juce::MouseEvent& event)
{
    // Forgetting the last cell lets the next drag preview the first cell it enters, even if that
    // is the same cell.
    lastPreviewColumn = -1;
    lastPreviewRow = -1;
    juce::Component::mouseUp (event);
}

void VanekoautosamplerAudioProcessorEditor::mouseMove (const juce::MouseEvent& event)
{
    updateManualControlHover (event.position);
    juce::Component::mouseMove (event);
}

void VanekoautosamplerAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    clearManualControlHover();
}

// The outer 32% of the panel on the left steps down and the outer 32% on the right steps up,
// clamped to the slider's range. On a 100 px panel a press at x + 20 steps down. A press at the
// limit still returns true and sets the same value. An interval of 0 rounds up to a step of 1.
bool VanekoautosamplerAudioProcessorEditor::handleStepperClick (juce::Point<float> p, juce::Rectangle<int> r,
                                                                juce::Slider& slider)
{
    if (! slider.isEnabled() || ! isInside (p, r))
        return false;

    const auto value = static_cast<int> (slider.getValue());
    const auto step = juce::jmax (1, juce::roundToInt (slider.getInterval()));
    const auto zone = 0.32f * static_cast<float> (r.getWidth());
    int newValue = value;

    if (p.x < static_cast<float> (r.getX()) + zone)
        newValue = juce::jmax (value - step, static_cast<int> (slider.getMinimum()));
    else if (p.x > static_cast<float> (r.getRight()) - zone)
        newValue = juce::jmin (value + step, static_cast<int> (slider.getMaximum()));
    else
        return true; // over the value: swallowed

    // Synchronous: the change action resizes the matrix before this returns.
    slider.setValue (newValue, juce::sendNotificationSync);
    repaint();
    return true;
}

// Tests only the engine's active cells, row first and then column. A point in a gap between cells
// hits nothing and leaves both indices at −1.
bool VanekoautosamplerAudioProcessorEditor::hitTestCell (juce::Point<float> p, int& column, int& row) const
{
    column = -1;
    row = -1;

    const auto activeColumns = engine.getActiveVelocityColumns();
    const auto activeRows = engine.getActiveRoundRobinRows();

    if (activeColumns <= 0 || activeRows <= 0)
        return false;

    // The same geometry as the drawn matrix.
    const auto geometry = matrixGeometry (matrixBounds);

    for (int k = 0; k < activeRows; ++k)
    {
        const auto top = geometry.cell (0, k).getY();

        if (! (top <= p.y && p.y < top + geometry.cellHeight))
            continue;

        for (int c = 0; c < activeColumns; ++c)
        {
            const auto left = geometry.cell (c, k).getX();

            if (left <= p.x && p.x < left + geometry.cellWidth)
            {
                column = c;
                row = k;
                return true;
            }
        }
    }

    return false;
}

// Off a filled cell it returns false and forgets the last preview, so mouseDown passes the press
// on. force makes a fresh press preview the same cell again.
bool VanekoautosamplerAudioProcessorEditor::previewMatrixCellAt (juce::Point<float> p, bool force)
{
    int column = -1, row = -1;

    if (! hitTestCell (p, column, row) || ! engine.getCellInfo (column, row).hasSample)
    {
        lastPreviewColumn = -1;
        lastPreviewRow = -1;
        return false;
    }

    if (force || column != lastPreviewColumn || row != lastPreviewRow)
    {
        engine.requestPreviewCell (column, row);
        lastPreviewColumn = column;
        lastPreviewRow = row;
        cellFlash[static_cast<size_t> (corvel::matrix::cellIndex (column, row))] = 1.0f;
        updateControlState();
        repaint();
    }

    return true;
}

juce::Rectangle<int> VanekoautosamplerAudioProcessorEditor::stepperHoverArea() const
{
    // The 2 px margin makes the repaint cover each panel's outline completely.
    return retriggerBounds.getUnion (velocityBounds).getUnion (roundRobinBounds).expanded (2);
}

void VanekoautosamplerAudioProcessorEditor::updateManualControlHover (juce::Point<float> p)
{
    if (aboutOverlay.isVisible())
    {
        clearManualControlHover();
        return;
    }

    const auto velocity = isInside (p, velocityBounds);
    const auto roundRobin = isInside (p, roundRobinBounds);
    const auto retrigger = isInside (p, retriggerBounds);

    // Nothing is repainted unless at least one hover flag changes.
    if (velocity == velocityHovered && roundRobin == roundRobinHovered && retrigger == retriggerHovered)
        return;

    velocityHovered = velocity;
    roundRobinHovered = roundRobin;
    retriggerHovered = retrigger;
    repaint (stepperHoverArea());
}

void VanekoautosamplerAudioProcessorEditor::clearManualControlHover()
{
    if (! velocityHovered && ! roundRobinHovered && ! retriggerHovered)
        return;

    velocityHovered = roundRobinHovered = retriggerHovered = false;
    repaint (stepperHoverArea());
}
