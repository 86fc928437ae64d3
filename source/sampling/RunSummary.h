#pragma once

#include "SliceRun.h"

namespace corvel::RunSummary
{
    /** The report's flags in plain words, a line for each kind, with the notes it names:
        "OFF PITCH: C4 v64, D#4 v127". Empty when every take is sound. */
    juce::StringArray flagLines (const SliceReport&);

    /** "C4 v64 rr1, 23 of 96": the take a run is on. */
    juce::String takeLine (const SamplingPlan&, int takeIndex);

    /** "12 min 30 s", "45 s". */
    juce::String duration (double seconds);
}
