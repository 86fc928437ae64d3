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

        for (auto* values : { &level, &levelFromStart, &levelToEnd, &attack, &attackFromStart, &attackToEnd })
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
        levelTested = false;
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
        // At the stream's start nothing was heard before it: its first sample may be the onset.
        enter (Stage::testLevel, from == 0 ? background : background + riseGuard);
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

    template <typename Range>
    bool OnsetPlacement::runPass (int end, int& budget, Range&& stepRange) noexcept
    {
        const auto start = cursor;
        const auto stop = static_cast<int> (juce::jmin (static_cast<juce::int64> (end), static_cast<juce::int64> (cursor) + budget));

        if (stop > start)
        {
            stepRange (start, stop);
            cursor = stop;
            budget -= stop - start;
        }

        return cursor >= end;
    }

    float OnsetPlacement::windowMaximum (const std::vector<float>& fromStart, const std::vector<float>& toEnd, int j, bool ahead) const noexcept
    {
        // The largest of the `background` values before j (or from it on, ahead; 0 where there
        // are none), by van Herk and Gil-Werman: the maxima from the start and from the end of
        // each stretch of that length give any window's maximum in one comparison.
        // A whole window spans two stretches, or is one (then both maxima are its maximum); only
        // windows clipped by the ends of the search need more.
        const auto length = juce::jmax (1, background);
        const auto at = [] (const std::vector<float>& values, int index) { return values[static_cast<size_t> (index)]; };

        if (! ahead)
        {
            if (j >= length)
                return juce::jmax (at (toEnd, j - length), at (fromStart, j - 1));

            return j > 0 ? at (fromStart, j - 1) : 0.0f; // from the first stretch's start
        }

        if (j + length <= count)
            return juce::jmax (at (toEnd, j), at (fromStart, j + length - 1));

        // To the end of the last stretch, from this one or the one before it.
        return j / length == (count - 1) / length ? at (toEnd, j) : juce::jmax (at (toEnd, j), at (fromStart, count - 1));
    }

    int OnsetPlacement::step (const AnalysisHistory& history, float floorLevel, int budget) noexcept
    {
        const auto length = juce::jmax (1, background);
        const auto at = [] (std::vector<float>& values, int index) -> float& { return values[static_cast<size_t> (index)]; };

        // The same passes over the level and over the attack: read from the history, then the
        // maxima from the start and from the end of each stretch (for windowMaximum). Returns
        // whether the pass is done.
        const auto signalPass = [&] (int pass, bool ofAttack) -> bool
        {
            auto& values = ofAttack ? attack : level;
            auto& fromStart = ofAttack ? attackFromStart : levelFromStart;
            auto& toEnd = ofAttack ? attackToEnd : levelToEnd;

            switch (pass)
            {
                case 0:
                    return runPass (count, budget, [&] (int a, int b)
                                    {
                                        if (ofAttack)
                                            history.readAttacks (first + a, b - a, values.data() + a);
                                        else
                                            history.readLevels (first + a, b - a, values.data() + a);
                                    });

                case 1:
                    return runPass (count, budget, [&] (int a, int b)
                                    {
                                        for (auto n = a, inStretch = a % length; n < b; ++n, inStretch = inStretch + 1 == length ? 0 : inStretch + 1)
                                            at (fromStart, n) = inStretch == 0 ? at (values, n) : juce::jmax (at (fromStart, n - 1), at (values, n));
                                    });

                default:
                    // Downwards from the last sample; a stretch ends where the next one starts.
                    return runPass (count, budget, [&] (int a, int b)
                                    {
                                        auto n = count - 1 - a;

                                        for (auto inStretch = n % length; n > count - 1 - b; --n, inStretch = inStretch == 0 ? length - 1 : inStretch - 1)
                                            at (toEnd, n) = (n == count - 1 || inStretch == length - 1) ? at (values, n) : juce::jmax (at (toEnd, n + 1), at (values, n));
                                    });
            }
        };

        switch (stage)
        {
            case Stage::copyLevel:
            case Stage::levelFromStart:
            case Stage::levelToEnd:
                if (signalPass (static_cast<int> (stage) - static_cast<int> (Stage::copyLevel), false))
                {
                    if (stage == Stage::levelToEnd)
                        startLevelTest (floorLevel);
                    else
                        enter (static_cast<Stage> (static_cast<int> (stage) + 1));
                }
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
                    const auto behind = windowMaximum (levelFromStart, levelToEnd, cursor - riseGuard, false);
                    const auto ahead = windowMaximum (levelFromStart, levelToEnd, cursor, true);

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
                if (signalPass (static_cast<int> (stage) - static_cast<int> (Stage::copyAttack), true))
                {
                    if (stage == Stage::attackToEnd)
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
                if (runPass (count, budget, [&] (int a, int b)
                             {
                                 for (auto j = a; j < b; ++j)
                                 {
                                     const auto ratio = at (attack, j) / (windowMaximum (attackFromStart, attackToEnd, j, false) + 1.0e-5f);

                                     if (ratio > bestAttackRatio)
                                     {
                                         bestAttackRatio = ratio;
                                         bestAttack = j;
                                     }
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
