#pragma once

#include "RenderOptions.h"

#include <iosfwd>

namespace corvel
{
    /** Runs the capture engine over a recording and exports the matrix. Returns the exit status:
        0 all saved, 1 nothing or not everything saved, 2 unreadable input. */
    int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, bool showProgress);
}
