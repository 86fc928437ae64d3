#pragma once

#include "RenderOptions.h"

#include <functional>
#include <string>

namespace corvel
{
    /** What rendering one file gave: its exit status and its report. */
    struct FileResult
    {
        int exitStatus = 0;     // 0 all saved, 1 something not saved, 2 unreadable input
        std::string report;     // the table, or one line of JSON
        std::string problem;    // for standard error; empty when all went well
        std::string warning;    // for standard error: the input was used, but not all of it was there
    };

    /** Reports how far a file has got, 0 to 1; called from the thread rendering it. */
    using ProgressCallback = std::function<void (double)>;

    /** Runs the capture engine over one recording and does the task the options name. */
    FileResult renderFile (const RenderOptions&, const juce::String& inputPath, const ProgressCallback& = {});
}
