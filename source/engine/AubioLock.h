#pragma once

#include <mutex>

namespace corvel
{
    /** aubio plans its transforms with FFTW, whose planner is not thread-safe, and tools run many
        engines at once: aubio objects are made and freed under this lock. */
    inline std::mutex& aubioCreation()
    {
        static std::mutex mutex;
        return mutex;
    }
}
