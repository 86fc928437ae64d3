#pragma once

#include "device/StandaloneHolder.h"

#include <memory>
#include <utility>

#if JucePlugin_Build_Standalone

/** The main window: the framework's standalone window with a native title bar and without its
    "Options" button (the editor has its own SETTINGS). As it is made it wires what the app adds
    to the framework's holder: the live input unmuted, the chosen input channels captured, and
    SETTINGS opening the app's settings panel. */
class NativeStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    /** The framework window's arguments. */
    template <typename... Arguments>
    explicit NativeStandaloneWindow (Arguments&&... arguments)
        : juce::StandaloneFilterWindow (std::forward<Arguments> (arguments)...)
    {
        wire();
    }

    ~NativeStandaloneWindow() override;

    void resized() override;

    /** The close button asks the app to quit, which may first ask about unsaved takes. */
    void closeButtonPressed() override;

    /** The editor rests while the window is minimised. */
    void minimisationStateChanged (bool isNowMinimised) override;

    /** Hides every direct child text button named "Options". */
    void hideOptionsButton();

    /** Until a window manager has told JUCE how thick its frame is, it may place a restored
        window by its frame instead of its client area, so the window would creep down by a
        title bar at every start. For a moment after start-up such a shift is undone; any other
        move (the user dragging, a tiling window manager) is left alone and ends the watch. */
    void keepRestoredPosition (juce::Point<int> restoredPosition);

    /** Whether the sampling page has a run under way (recording, or making its instrument). */
    bool isSampling() const;

private:
    void wire();

    std::unique_ptr<juce::Timer> positionKeeper;
    juce::Component::SafePointer<juce::Component> samplingPage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeStandaloneWindow)
};

namespace corvel
{
    /** What the app adds to a framework holder, with or without a window: the live input
        unmuted (the framework starts muted) and the chosen input channels captured. */
    void wireStandaloneHolder (juce::StandalonePluginHolder& holder);
}

#endif
