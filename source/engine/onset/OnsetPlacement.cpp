#include "engine/onset/OnsetPlacement.h"
#include "engine/EngineMath.h"

#include <limits>

namespace corvel
{
    namespace
    {
        constexpr float departure = 1.5f;      // a level this far over the 10 ms before departs from it
        constexpr float clearLevelRise = 3.0f; // ... and this far within 10 ms is a clear rise
        constexpr float exactRise = 8.0f;      // ... and this far is one out of silence or noise
        constexpr float leastFloor = 1.0e-5f;  // the level's test never assumes a quieter floor
    }

    void OnsetPlacement::prepare (double sampleRate)
    {
        before = atLeastOneSample (0.025, sampleRate);
        after = atLeastOneSample (0.015, sampleRate);
        background = atLeastOneSample (0.01, sampleRate);
        riseGuard = atLeastOneSample (0.002, sampleRate);

        const auto length = static_cast<size_t> (background + before + after + 1);

        for (auto* values : { &level, &levelBehind, &levelAheadOf, &attack, &attackBehind, &fromStart, &toEnd })
            values->assign (length, 0.0f);

        cancel();
    }

    juce::int64 OnsetPlacement::place (const AnalysisHistory& history, juce::int64 reported, juce::int64 limit, float noiseFloor) noexcept
    {
        begin (reported, limit);
        advance (history, noiseFloor, std::numeric_limits<int>::max());
        return placed;
    }

    //==============================================================================
    void OnsetPlacement::begin (juce::int64 reported, juce::int64 limit) noexcept
    {
        reportedAt = reported;
        limitAt = limit;
        from = juce::jmax (static_cast<juce::int64> (0), reported - before);
        to = juce::jmin (reported + after, limit);
        first = from - background;
        levelTested = attackKnown = false;
        lastWasClear = false;

        if (to <= from)
        {
            finish (-1, false);
            return;
        }

        const auto windowLength = to - first + 1;

        if (windowLength > static_cast<juce::int64> (level.size()))
        {
            finish (juce::jlimit (from, to, reported), false);
            return;
        }

        count = static_cast<int> (windowLength);
        enter (Stage::copyLevel);
    }

    void OnsetPlacement::cancel() noexcept
    {
        stage = Stage::idle;
        reportedAt = limitAt = -1;
        to = std::numeric_limits<juce::int64>::max(); // nothing is heard "past" it
    }

    bool OnsetPlacement::isFor (juce::int64 reported, juce::int64 limit) const noexcept
    {
        return stage != Stage::idle && reportedAt == reported && limitAt == limit;
    }

    bool OnsetPlacement::isDone (float noiseFloor) const noexcept
    {
        return stage == Stage::done && (! levelTested || juce::jmax (leastFloor, noiseFloor) == testedFloor);
    }

    void OnsetPlacement::enter (Stage next, int firstIndex) noexcept
    {
        stage = next;
        cursor = firstIndex;
    }

    void OnsetPlacement::startLevelTest (float floorLevel) noexcept
    {
        testedFloor = floorLevel;
        levelTested = false;
        lastWasClear = false;
        enter (Stage::testLevel, background + riseGuard);
    }

    void OnsetPlacement::finish (juce::int64 onset, bool clear) noexcept
    {
        placed = onset;
        lastWasClear = clear;
        stage = Stage::done;
    }

    int OnsetPlacement::advance (const AnalysisHistory& history, float noiseFloor, int budget) noexcept
    {
        const auto floorLevel = juce::jmax (leastFloor, noiseFloor);

        // The level's test depends on the floor: when it has moved since the test began, the
        // test runs again (the window's maxima and the attack's result stay).
        if ((levelTested || stage == Stage::testLevel) && floorLevel != testedFloor)
            startLevelTest (floorLevel);

        while (budget > 0 && stage != Stage::done && stage != Stage::idle)
            budget = step (history, floorLevel, budget);

        return budget;
    }

    template <typename Step>
    bool OnsetPlacement::runPass (int end, int& budget, Step&& stepAt) noexcept
    {
        const auto start = cursor;
        const auto stop = static_cast<int> (juce::jmin (static_cast<juce::int64> (end), static_cast<juce::int64> (cursor) + budget));

        for (; cursor < stop; ++cursor)
            stepAt (cursor);

        budget -= juce::jmax (0, stop - start);
        return cursor >= end;
    }

    float OnsetPlacement::windowMaximum (int j, bool ahead) const noexcept
    {
        // The largest of the `background` values before j (or from it on, ahead; 0 where there
        // are none), by van Herk and Gil-Werman: the maxima from the start and from the end of
        // each stretch of that length give any window's maximum in one comparison.
        const auto length = juce::jmax (1, background);
        const auto firstIndex = ahead ? j : juce::jmax (0, j - length);
        const auto lastIndex = ahead ? juce::jmin (count - 1, j + length - 1) : j - 1;

        if (lastIndex < firstIndex)
            return 0.0f;

        if (firstIndex / length != lastIndex / length)
            return juce::jmax (toEnd[static_cast<size_t> (firstIndex)], fromStart[static_cast<size_t> (lastIndex)]);

        // A window that starts a stretch, or ends the last
        return firstIndex % length == 0 ? fromStart[static_cast<size_t> (lastIndex)] : toEnd[static_cast<size_t> (firstIndex)];
    }

    int OnsetPlacement::step (const AnalysisHistory& history, float floorLevel, int budget) noexcept
    {
        const auto length = juce::jmax (1, background);
        const auto at = [] (std::vector<float>& values, int index) -> float& { return values[static_cast<size_t> (index)]; };

        // The same passes over the level and over the attack: read from the history, the maxima
        // from the start and from the end of each stretch (for windowMaximum), and each sample's
        // maximum over the background before it. Returns whether the pass is done.
        const auto signalPass = [&] (int pass, bool ofAttack) -> bool
        {
            auto& values = ofAttack ? attack : level;

            switch (pass)
            {
                case 0:
                    return runPass (count, budget, [&] (int j) { at (values, j) = ofAttack ? history.attackAt (first + j) : history.levelAt (first + j); });

                case 1:
                    return runPass (count, budget, [&] (int n) { at (fromStart, n) = n % length == 0 ? at (values, n) : juce::jmax (at (fromStart, n - 1), at (values, n)); });

                case 2:
                    return runPass (count, budget, [&] (int k)
                                    {
                                        const auto n = count - 1 - k;
                                        at (toEnd, n) = (n == count - 1 || (n + 1) % length == 0) ? at (values, n) : juce::jmax (at (toEnd, n + 1), at (values, n));
                                    });

                default:
                    return runPass (count, budget, [&] (int j) { at (ofAttack ? attackBehind : levelBehind, j) = windowMaximum (j, false); });
            }
        };

        switch (stage)
        {
            case Stage::copyLevel:
            case Stage::levelFromStart:
            case Stage::levelToEnd:
            case Stage::levelBefore:
                if (signalPass (static_cast<int> (stage) - static_cast<int> (Stage::copyLevel), false))
                    enter (static_cast<Stage> (static_cast<int> (stage) + 1));
                break;

            case Stage::levelAhead:
                if (runPass (count, budget, [&] (int j) { at (levelAheadOf, j) = windowMaximum (j, true); }))
                    startLevelTest (floorLevel);
                break;

            case Stage::testLevel:
            {
                // The first sample that departs from the level of the 10 ms before it and is
                // followed, within 10 ms, by a clear rise over that background. The background
                // is taken a little before each sample, so that the first samples of a rise are
                // measured against what came before the rise, not against the rise itself.
                const auto start = cursor;
                const auto stop = static_cast<int> (juce::jmin (static_cast<juce::int64> (count), static_cast<juce::int64> (cursor) + budget));

                for (; cursor < stop; ++cursor)
                {
                    const auto behind = at (levelBehind, cursor - riseGuard);
                    const auto ahead = at (levelAheadOf, cursor);

                    if (at (level, cursor) > departure * behind + floorLevel && ahead >= clearLevelRise * behind + floorLevel)
                    {
                        budget -= cursor - start + 1;
                        levelTested = true;

                        // Out of silence (or noise) the departure is the onset itself; over a
                        // louder sound it comes a few milliseconds late.
                        finish (first + cursor, ahead >= exactRise * (behind + floorLevel));
                        return budget;
                    }
                }

                budget -= juce::jmax (0, stop - start);

                if (cursor >= count)
                {
                    levelTested = true;

                    if (attackKnown)
                        finish (first + bestAttack, false);
                    else
                        enter (Stage::copyAttack);
                }

                break;
            }

            case Stage::copyAttack:
            case Stage::attackFromStart:
            case Stage::attackToEnd:
            case Stage::attackBefore:
                if (signalPass (static_cast<int> (stage) - static_cast<int> (Stage::copyAttack), true))
                {
                    if (stage == Stage::attackBefore)
                    {
                        bestAttack = background;
                        bestAttackRatio = 0.0f;
                        enter (Stage::findAttack, background);
                    }
                    else
                    {
                        enter (static_cast<Stage> (static_cast<int> (stage) + 1));
                    }
                }
                break;

            case Stage::findAttack:
                // The sample where the second difference rises most over its loudest value of
                // the 10 ms before it: the click of an attack.
                if (runPass (count, budget, [&] (int j)
                             {
                                 const auto ratio = at (attack, j) / (at (attackBehind, j) + 1.0e-5f);

                                 if (ratio > bestAttackRatio)
                                 {
                                     bestAttackRatio = ratio;
                                     bestAttack = j;
                                 }
                             }))
                {
                    attackKnown = true;
                    finish (first + bestAttack, false);
                }
                break;

            case Stage::idle:
            case Stage::done:
                break;
        }

        return budget;
    }
}
