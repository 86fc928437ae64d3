#pragma once

#include "engine/TakeFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VanekoautosamplerAudioProcessor;

namespace corvel
{
    /**
        The app's takes kept on disk: the folder is locked for this app, its takes restored into
        the matrix at start (the editor says how many came back), and from then on every change
        is written by the capture worker. Problems (a damaged file set aside, a folder that
        cannot be written, another Corvel using the folder) are told once in a message box;
        the takes then stay in memory only, and quitting asks about unsaved takes as before.
        Message thread.
    */
    class AppTakeKeeping : private juce::Timer
    {
    public:
        /** Starts keeping the processor's takes in the folder. Messages go over `window` (null:
            to the standard error, for an app without a display). */
        AppTakeKeeping (VanekoautosamplerAudioProcessor&, const juce::File& folder, juce::Component* window);
        ~AppTakeKeeping() override;

        /** Whether every stored take is on disk, so that quitting loses nothing; waits a moment
            for the worker to write the latest. */
        bool allTakesKept (int timeoutMs);

        /** Writes the last changes and stops keeping: before the processor goes. */
        void finish();

        /** The takes folder beside the app's settings file. */
        static juce::File defaultFolder (const juce::File& settingsFile);

        static juce::String restoredText (int count);

    private:
        void timerCallback() override;
        void tell (const juce::String& title, const juce::String& text);

        VanekoautosamplerAudioProcessor& processor;
        juce::Component::SafePointer<juce::Component> window;
        std::unique_ptr<TakeFolder> folder; // null: takes are kept in memory only
        bool failureTold = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppTakeKeeping)
    };
}
