#pragma once

#include "SamplingPlan.h"
#include "TakeResult.h"
#include "engine/loops/LoopFinder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/**
    A slicing run's journal: a header line of what the run shares with any run that resumes it,
    then one line a finished take, flushed as each is written.
*/
namespace corvel::SliceJournal
{
    /** The header: the plan, the recording, the name, the gain and the loop settings. */
    juce::String header (const SamplingPlan&, juce::AudioFormatReader& recording, const juce::String& name, float gainDb,
                         const std::optional<LoopRules>& loops);

    /** The takes a journal lists as done, and its text up to them (`kept`); a line cut by a
        kill and what follows it are dropped. Fails for another run's journal. */
    juce::Result read (const juce::File& journal, const juce::String& header, std::vector<TakeResult>& done, juce::String& kept);

    /** Appends one line and flushes it. */
    bool append (const juce::File& file, const juce::String& line);
}
