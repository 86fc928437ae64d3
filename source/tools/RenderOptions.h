#pragma once

#include "engine/EngineSettings.h"

#include <iosfwd>
#include <vector>

namespace corvel
{
    /** The command line of corvel-render. */
    struct RenderOptions
    {
        enum class Task
        {
            matrix,   // fill the matrix and save it, as SAVE does
            listHits, // report every hit of the whole file, write nothing
            slice     // write every hit to its own file
        };

        std::vector<juce::String> inputs;
        juce::File outputFolder = juce::File::getCurrentWorkingDirectory();
        juce::String baseName;       // empty: "autosample" for one file, each file's own name for several
        EngineSettings settings;     // as given: clamped like a restored state
        int blockSize = 512;
        int jobs = 0;                // files rendered at once; 0: one per core
        Task task = Task::matrix;
        bool json = false;

        /** The base name of the files written for one input. */
        juce::String baseNameFor (const juce::File& input) const;
    };

    /** Parses the command line. Returns -1 to go on, or the exit status when done (help shown:
        0; bad usage, explained on err: 2). */
    int parseRenderOptions (int argc, const char* const* argv, RenderOptions& options, std::ostream& out, std::ostream& err);
}
