#pragma once

#include "engine/onset/AnalysisHistory.h"

#include <juce_core/juce_core.h>

namespace corvel
{
    /**
        The levels that say whether a placed onset is a hit: the loudest from the onset over the
        gate after it (up to the sample at which it is decided), and the loudest over the
        background before it. Measured as the history arrives, a bounded number of samples at a
        time, so that the block deciding the onset has little left to read.

        Real-time safe; no allocation.
    */
    class OnsetGate
    {
    public:
        void prepare (int gateSamples, int backgroundSamples) noexcept
        {
            gateLength = gateSamples;
            background = backgroundSamples;
            cancel();
        }

        /** Starts measuring for an onset decided at `decideAt`, dropping any measure under way. */
        void begin (juce::int64 onset, juce::int64 decideAt) noexcept
        {
            onsetAt = onset;
            decidedAt = decideAt;
            beforeNext = onset - background;
            peakNext = onset;
            peakLast = juce::jmin (onset + gateLength, decideAt);
            peakLevel = beforeLevel = 0.0f;
        }

        /** Drops the measure under way (a new stream). */
        void cancel() noexcept { onsetAt = decidedAt = -1; }

        bool isFor (juce::int64 onset, juce::int64 decideAt) const noexcept
        {
            return onsetAt >= 0 && onsetAt == onset && decidedAt == decideAt;
        }

        /** Reads at most `budget` samples of those heard; returns the budget left. */
        int advance (const AnalysisHistory& history, int budget) noexcept
        {
            if (onsetAt < 0)
                return budget;

            const auto read = [&history, &budget] (juce::int64& next, juce::int64 last, float& level)
            {
                const auto stop = juce::jmin (last, history.size() - 1, next + budget - 1);

                for (; next <= stop; ++next, --budget)
                    level = juce::jmax (level, history.levelAt (next));
            };

            read (beforeNext, onsetAt - 1, beforeLevel);
            read (peakNext, peakLast, peakLevel);
            return budget;
        }

        /** The loudest level from the onset over the gate. */
        float peak() const noexcept { return peakLevel; }

        /** The loudest level over the background before the onset. */
        float before() const noexcept { return beforeLevel; }

    private:
        int gateLength = 0, background = 0;
        juce::int64 onsetAt = -1, decidedAt = -1, beforeNext = 0, peakNext = 0, peakLast = -1;
        float peakLevel = 0.0f, beforeLevel = 0.0f;
    };
}
