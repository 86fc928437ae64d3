#include "editor/AlertBoxLookAndFeel.h"
#include "editor/Palette.h"

namespace
{
    constexpr int iconColumnWidth = 80; // the text column starts here, as JUCE lays the box out
    constexpr int iconMargin = 14;
    const juce::Identifier messageProperty { "corvelAlertMessage" };

    // Now and then the window system shows a new box in the screen's top-left corner instead of
    // where it was put, over its window. For a moment after the box appears it is put back there.
    class PlacedAlertWindow : public juce::AlertWindow,
                              private juce::Timer
    {
    public:
        PlacedAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                           juce::Component* associated)
            : juce::AlertWindow (title, message, icon, associated),
              owner (associated)
        {
        }

        ~PlacedAlertWindow() override { stopTimer(); }

        void visibilityChanged() override
        {
            juce::AlertWindow::visibilityChanged();
            ticks = 0;

            if (isVisible() && owner != nullptr)
                startTimer (50);
        }

    private:
        void timerCallback() override
        {
            if (++ticks > 20 || owner == nullptr || ! isShowing())
            {
                stopTimer();
                return;
            }

            // Where JUCE puts it: centred on the component it belongs to, inside the screen.
            const auto centre = owner->localPointToGlobal (owner->getLocalBounds().getCentre());
            const auto target = juce::Rectangle<int> (centre.x - getWidth() / 2, centre.y - getHeight() / 2, getWidth(), getHeight())
                                    .constrainedWithin (owner->getParentMonitorArea().reduced (12, 12));

            if (getScreenPosition() != target.getPosition())
                setTopLeftPosition (target.getPosition());
        }

        juce::Component::SafePointer<juce::Component> owner;
        int ticks = 0;
    };
}

AlertBoxLookAndFeel::~AlertBoxLookAndFeel() = default;

juce::AlertWindow* AlertBoxLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                           const juce::String& button1, const juce::String& button2,
                                                           const juce::String& button3, juce::MessageBoxIconType iconType,
                                                           int numButtons, juce::Component* associatedComponent)
{
    // As JUCE's own look makes it (the buttons and their keys, the margins), as a box that keeps
    // its place.
    auto* box = new PlacedAlertWindow (title, message, iconType, associatedComponent);

    if (numButtons == 1)
    {
        box->addButton (button1, 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    }
    else
    {
        const juce::KeyPress firstKey (static_cast<int> (juce::CharacterFunctions::toLowerCase (button1[0])), 0, 0);
        juce::KeyPress secondKey (static_cast<int> (juce::CharacterFunctions::toLowerCase (button2[0])), 0, 0);

        if (firstKey == secondKey)
            secondKey = juce::KeyPress();

        if (numButtons == 2)
        {
            box->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), firstKey);
            box->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), secondKey);
        }
        else if (numButtons == 3)
        {
            box->addButton (button1, 1, firstKey);
            box->addButton (button2, 2, secondKey);
            box->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
        }
    }

    constexpr int margin = 50;
    box->setBounds (box->getBounds().withSizeKeepingCentre (box->getWidth() + margin, box->getHeight() + margin));

    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (margin / 2, 40));

    box->setLookAndFeel (this);
    box->getProperties().set (messageProperty, message); // JUCE 7 keeps no way to read it back

    return box;
}

juce::Rectangle<int> AlertBoxLookAndFeel::iconArea (juce::Rectangle<int> boxBounds)
{
    const auto side = juce::jmin (iconColumnWidth - 2 * iconMargin, boxBounds.getHeight() - 2 * iconMargin);
    return { boxBounds.getX() + iconMargin, boxBounds.getY() + iconMargin, juce::jmax (0, side), juce::jmax (0, side) };
}

void AlertBoxLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                        juce::TextLayout& textLayout)
{
    constexpr auto cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto textLeft = bounds.getX() + 20;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = iconArea (bounds).toFloat();
        juce::Path icon;
        juce::juce_wchar character = '!';
        juce::Colour colour (corvel::warningIcon);

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (4.0f);
        }
        else
        {
            colour = corvel::questionIcon.withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (area);
        }

        // The mark sits low in the triangle, where it is widest.
        const auto markArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                  ? area.withTrimmedTop (area.getHeight() * 0.3f) : area;
        juce::GlyphArrangement mark;
        mark.addFittedText ({ markArea.getHeight() * 0.8f, juce::Font::bold }, juce::String::charToString (character),
                            markArea.getX(), markArea.getY(), markArea.getWidth(), markArea.getHeight(),
                            juce::Justification::centred, 1);
        mark.createPath (icon);
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
        textLeft = bounds.getX() + iconColumnWidth;
    }

    // JUCE lays the text out for the box it sizes; where the screen made the box narrower, the text
    // is laid out again for the room there is, so it wraps instead of running past the edge.
    const juce::Rectangle<int> textBounds (textLeft, 30, juce::jmax (0, bounds.getRight() - 10 - textLeft),
                                           juce::jmax (0, bounds.getHeight() - getAlertWindowButtonHeight() - 20));

    if (textLayout.getWidth() > (float) textBounds.getWidth())
    {
        juce::AttributedString text;
        text.append (alert.getName(), getAlertWindowTitleFont());

        const auto message = alert.getProperties()[messageProperty].toString();

        if (message.isNotEmpty())
            text.append ("\n\n" + message, getAlertWindowMessageFont());

        text.setColour (alert.findColour (juce::AlertWindow::textColourId));
        text.setJustification (juce::Justification::topLeft);
        textLayout.createLayout (text, (float) textBounds.getWidth());
    }

    textLayout.draw (g, textBounds.toFloat());
}
