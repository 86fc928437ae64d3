// GoogleTest entry point for tests that need JUCE's message manager; tests run on the message thread.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

int main (int argc, char** argv)
{
   #if JUCE_LINUX
    // A JUCE application ignores X protocol errors (some window hints name atoms that only exist
    // with a window manager); a test program has to ask for the same, or Xlib ends the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
   #endif

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
