#pragma once

#include <juce_core/juce_core.h>

namespace corvel
{
    /** The command line of corvel-render. */
    struct RenderOptions
    {
        juce::String inputPath;
        juce::File outputFolder = juce::File::getCurrentWorkingDirectory();
        juce::String baseName = "autosample";
        int columns = 6;
        int rows = 2;
        int retriggerMs = 70;
        int blockSize = 512;
        bool json = false;
        bool help = false;
    };

    /** Parses the arguments (without the program name). On failure returns false and sets error. */
    bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error);

    /** The text printed by --help. */
    juce::String renderUsageText();
}
