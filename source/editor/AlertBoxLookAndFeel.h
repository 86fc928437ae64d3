#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    JUCE's dark look, except that message boxes keep their icon and their text inside the box
    (JUCE's own draws the icon hanging off the top-left corner, cut by the edge). The boxes it
    creates draw themselves with it, whichever look their owner's window has.
*/
class AlertBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AlertBoxLookAndFeel() = default;
    ~AlertBoxLookAndFeel() override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2, const juce::String& button3,
                                          juce::MessageBoxIconType, int numButtons, juce::Component* associatedComponent) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;

    /** Where the icon goes in a box of these bounds: inside, with a margin. */
    static juce::Rectangle<int> iconArea (juce::Rectangle<int> boxBounds);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertBoxLookAndFeel)
};
