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
        void prepare (int gateSamples, int backgroundSamples, int attackGuardSamples) noexcept
        {
            gateLength = gateSamples;
            background = backgroundSamples;
            guard = attackGuardSamples;
            cancel();
        }

        /** Starts measuring for an onset decided at `decideAt`, dropping any measure under way. */
        void begin (juce::int64 onset, juce::int64 decideAt) noexcept
        {
            onsetAt = onset;
            decidedAt = decideAt;
            beforeNext = onset - background - guard;
            peakNext = onset;
            peakLast = juce::jmin (onset + gateLength, decideAt);
            peakLevel = beforeLevel = beforeAttackLevel = 0.0f;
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

            // Before the onset: the background just before it, and the background before the
            // guard (what sounded before an attack that was placed a little late).
            {
                const auto stop = juce::jmin (onsetAt - 1, history.size() - 1, beforeNext + budget - 1);

                for (; beforeNext <= stop; ++beforeNext, --budget)
                {
                    const auto level = history.levelAt (beforeNext);

                    if (beforeNext >= onsetAt - background)
                        beforeLevel = juce::jmax (beforeLevel, level);

                    if (beforeNext < onsetAt - guard)
                        beforeAttackLevel = juce::jmax (beforeAttackLevel, level);
                }
            }

            const auto stop = juce::jmin (peakLast, history.size() - 1, peakNext + budget - 1);

            for (; peakNext <= stop; ++peakNext, --budget)
                peakLevel = juce::jmax (peakLevel, history.levelAt (peakNext));

            return budget;
        }

        /** The loudest level from the onset over the gate. */
        float peak() const noexcept { return peakLevel; }

        /** The loudest level over the background before the onset. */
        float before() const noexcept { return beforeLevel; }

        /** The loudest level over the background before the guard before the onset. */
        float beforeAttack() const noexcept { return beforeAttackLevel; }

    private:
        int gateLength = 0, background = 0, guard = 0;
        juce::int64 onsetAt = -1, decidedAt = -1, beforeNext = 0, peakNext = 0, peakLast = -1;
        float peakLevel = 0.0f, beforeLevel = 0.0f, beforeAttackLevel = 0.0f;
    };
}
