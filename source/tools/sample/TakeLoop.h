#pragma once

#include "TakeResult.h"
#include "engine/loops/LoopFinder.h"

namespace corvel
{
    /**
        Finds a take's sustain loop between its onset and its note-off, bakes the crossfade into
        `audio` and notes the loop in the result, or in the result why there is none. A crossfade
        changes what the loop's end sounds like: where that moves the span over which the sound
        repeats, the loop follows it (a few times at most). A loop that would click or drift is
        refused.
    */
    void loopTake (TakeResult&, juce::AudioBuffer<float>& audio, double sampleRate, float frequency, int onset, int noteOff,
                   const LoopRules&);
}
