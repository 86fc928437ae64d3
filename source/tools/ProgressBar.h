/*
 * Draws a text progress bar on standard error for several parts worked on in parallel; each part
 * reports its own fraction and the bar shows their mean. A mutex serialises update and finish so
 * threads do not interleave output. The line is redrawn in place with a carriage return and an
 * erase-to-end-of-line escape, and only when the percentage or label changes. finish, which the
 * destructor also runs, wipes the line if anything was drawn.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <mutex>
#include <vector>

namespace corvel
{
    /** A progress bar on standard error for the command-line tools, over one or several parts
        of work done in parallel. Drawn only when enabled (on a terminal), and wiped at the end. */
    class ProgressBar
    {
    public:
        /* parts is raised to at least 1, so fractions is never empty and the mean in update never
           divides by zero. */
        ProgressBar (juce::String programName, bool enabled, int parts = 1, juce::String partsName = {})
            : program (std::move (programName)), unit (std::move (partsName)), active (enabled),
              fractions (static_cast<size_t> (std::max (1, parts)), 0.0)
        {
        }

        ~ProgressBar() { finish(); }

        void update (size_t part, double fraction, const juce::String& label = {})
        {
            if (! active)
                return;

            const std::lock_guard<std::mutex> lock (mutex);
            /* part indexes fractions directly, so it must be below the part count given at
               construction. */
            fractions[part] = fraction;
            double done = 0.0;

            for (auto f : fractions)
                done += f;

            /* Two parts at 0.5 and 1.0 give 75 %. */
            const auto percent = juce::jlimit (0, 100, static_cast<int> (100.0 * done / static_cast<double> (fractions.size())));

            if (percent == lastPercent && label == lastLabel)
                return;

            lastPercent = percent;
            lastLabel = label;
            /* 25 cells of 4 % each: 75 % draws 18 '#' and 7 '.'. */
            const auto filled = percent / 4;
            std::cerr << "\r" << program << " [" << std::string (static_cast<size_t> (filled), '#')
                      << std::string (static_cast<size_t> (25 - filled), '.') << "] " << percent << " %";

            if (fractions.size() > 1)
                std::cerr << " of " << fractions.size() << " " << unit;

            if (label.isNotEmpty())
                std::cerr << " " << label;

            std::cerr << "\x1b[K" << std::flush;
        }

        void finish()
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (active && lastPercent >= 0)
                std::cerr << "\r\x1b[K" << std::flush;

            /* Reset to -1 so a second finish, such as the destructor's after an explicit call,
               prints nothing. */
            lastPercent = -1;
        }

    private:
        juce::String program, unit;
        bool active;
        std::mutex mutex;
        std::vector<double> fractions;
        int lastPercent = -1;
        juce::String lastLabel;

        JUCE_DECLARE_NON_COPYABLE (ProgressBar)
    };
}
