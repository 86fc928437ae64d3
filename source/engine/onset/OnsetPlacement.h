#pragma once

#include "engine/onset/AnalysisHistory.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        Places a reported onset at sample level. Its reporters are some milliseconds early or
        late, so the onset is searched for from 25 ms before to 15 ms after the report: where
        the level departs from the 10 ms before it and then rises clearly; when it does not (a
        note starting under a louder ringing one), where the second difference does, the click
        of an attack, which stands out even there.

        Real-time safe after prepare; the work is bounded by the search window.
    */
    class OnsetPlacement
    {
    public:
        void prepare (double sampleRate);

        /** The onset near `reported`, looking no later than `limit`: -1 when nothing of the
            window has been heard. */
        juce::int64 place (const AnalysisHistory& history, juce::int64 reported, juce::int64 limit, float noiseFloor) noexcept;

        /** Whether the last onset placed came from a clear rise of the level (exact), rather
            than from its attack under a louder sound (a few ms late). */
        bool wasClear() const noexcept { return lastWasClear; }

        int searchAfter() const noexcept { return after; }
        int backgroundLength() const noexcept { return background; }

        /** How far before a report the search reads the history. */
        int lookBack() const noexcept { return before + background; }

    private:
        void slidingMaximum (const float* values, int count, float* result, bool ahead) noexcept;
        int placeByLevel (const float* level, int count, float noiseFloor) noexcept;
        int placeByAttack (const float* attack, int count) noexcept;

        int before = 0, after = 0, background = 0, riseGuard = 1;
        std::vector<float> window, windowBefore, windowAhead, prefixMaximum, suffixMaximum;
        bool lastWasClear = false;
    };
}
