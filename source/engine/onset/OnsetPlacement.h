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

        The search runs over the blocks between the moment its window has been heard and the
        moment the onset is decided, a bounded number of steps at a time (begin, advance); the
        result is the same as placing it at once. Only the level's test depends on the noise
        floor: when the floor has moved since, that test runs again.

        Real-time safe after prepare; the work is bounded by the search window.
    */
    class OnsetPlacement
    {
    public:
        void prepare (double sampleRate);

        /** The onset near `reported`, looking no later than `limit`, placed at once (or the rest
            of its placement done): -1 when nothing of the window has been heard. */
        juce::int64 place (const AnalysisHistory& history, juce::int64 reported, juce::int64 limit, float noiseFloor) noexcept;

        //==============================================================================
        /** Starts placing the onset near `reported`, dropping any placement under way. */
        void begin (juce::int64 reported, juce::int64 limit) noexcept;

        /** Drops the placement under way (a new stream). */
        void cancel() noexcept;

        /** Whether the placement begun last is the one for these. */
        bool isFor (juce::int64 reported, juce::int64 limit) const noexcept;

        /** Whether every sample of the search window has been heard. */
        bool hasHeardWindow (const AnalysisHistory& history) const noexcept { return history.size() > to; }

        /** Does at most `budget` steps of the placement begun; returns the budget left. */
        int advance (const AnalysisHistory& history, float noiseFloor, int budget) noexcept;

        /** Whether the placement begun is finished for this noise floor. */
        bool isDone (float noiseFloor) const noexcept;

        /** The onset placed (once done): -1 when none. */
        juce::int64 result() const noexcept { return placed; }

        /** Whether the last onset placed came from a clear rise of the level (exact), rather
            than from its attack under a louder sound (a few ms late). */
        bool wasClear() const noexcept { return lastWasClear; }

        int searchAfter() const noexcept { return after; }
        int searchBefore() const noexcept { return before; }
        int backgroundLength() const noexcept { return background; }

        /** How far before a report the search reads the history. */
        int lookBack() const noexcept { return before + background; }

    private:
        // In the order they run: each signal's passes follow each other.
        enum class Stage
        {
            idle,
            copyLevel, levelFromStart, levelToEnd, testLevel,
            copyAttack, attackFromStart, attackToEnd, findAttack,
            done
        };

        /** Hands the next part of [cursor, end) that the budget allows to `stepRange (a, b)`;
            whether the pass is done. */
        template <typename Range>
        bool runPass (int end, int& budget, Range&& stepRange) noexcept;

        void enter (Stage next, int firstIndex = 0) noexcept;
        void startLevelTest (float floorLevel) noexcept;
        void finish (juce::int64 onset, bool clear) noexcept;
        /** The largest of `values`' `background` values before j (or from j on, ahead), from
            their maxima per stretch. */
        float windowMaximum (const std::vector<float>& stretchFromStart, const std::vector<float>& stretchToEnd, int j, bool ahead) const noexcept;
        int step (const AnalysisHistory& history, float floorLevel, int budget) noexcept;

        int before = 0, after = 0, background = 0, riseGuard = 1;

        // The placement under way: its window in the stream, and how far it has come.
        juce::int64 reportedAt = -1, limitAt = -1, from = 0, to = -1, first = 0;
        int count = 0, cursor = 0;
        Stage stage = Stage::idle;
        float testedFloor = 0.0f; // the floor level the level's test runs or ran with
        bool levelTested = false; // ... and it has finished
        bool attackKnown = false;
        int bestAttack = 0;
        float bestAttackRatio = 0.0f;
        juce::int64 placed = -1;
        bool lastWasClear = false;

        // Each signal and its maxima from the start and from the end of each stretch of
        // `background` samples: a window's maximum is read from them when the test needs it,
        // so a test that stops early never works out the rest.
        std::vector<float> level, levelFromStart, levelToEnd, attack, attackFromStart, attackToEnd;
    };
}
