#include "engine/onset/OnsetPlacement.h"
#include "engine/EngineMath.h"

namespace corvel
{
    namespace
    {
        constexpr float departure = 1.5f;      // a level this far over the 10 ms before departs from it
        constexpr float clearLevelRise = 3.0f; // ... and this far within 10 ms is a clear rise
        constexpr float exactRise = 8.0f;      // ... and this far is one out of silence or noise
    }

    void OnsetPlacement::prepare (double sampleRate)
    {
        before = atLeastOneSample (0.025, sampleRate);
        after = atLeastOneSample (0.015, sampleRate);
        background = atLeastOneSample (0.01, sampleRate);
        riseGuard = atLeastOneSample (0.002, sampleRate);

        const auto length = static_cast<size_t> (background + before + after + 1);
        window.assign (length, 0.0f);
        windowBefore.assign (length, 0.0f);
        windowAhead.assign (length, 0.0f);
        prefixMaximum.assign (length, 0.0f);
        suffixMaximum.assign (length, 0.0f);
    }

    juce::int64 OnsetPlacement::place (const AnalysisHistory& history, juce::int64 reported, juce::int64 limit, float noiseFloor) noexcept
    {
        const auto from = juce::jmax (static_cast<juce::int64> (0), reported - before);
        const auto to = juce::jmin (reported + after, limit);

        if (to <= from)
            return -1;

        const auto first = from - background;
        const auto count = static_cast<int> (to - first + 1);

        if (count > static_cast<int> (window.size()))
            return juce::jlimit (from, to, reported);

        auto* values = window.data();

        for (int j = 0; j < count; ++j)
            values[j] = history.levelAt (first + j);

        lastWasClear = false;

        if (const auto byLevel = placeByLevel (values, count, noiseFloor); byLevel >= 0)
            return first + byLevel;

        for (int j = 0; j < count; ++j)
            values[j] = history.attackAt (first + j);

        return first + placeByAttack (values, count);
    }

    void OnsetPlacement::slidingMaximum (const float* values, int count, float* result, bool ahead) noexcept
    {
        // The largest of the `background` values before each one (or from it on, ahead; 0
        // where there are none), by van Herk and Gil-Werman: the maxima from the start and from
        // the end of each stretch of that length give any window's maximum in one comparison.
        // The work is a few passes that vectorise, whatever the window.
        const auto length = juce::jmax (1, background);
        auto* fromStart = prefixMaximum.data();
        auto* toEnd = suffixMaximum.data();

        for (int blockStart = 0; blockStart < count; blockStart += length)
        {
            const auto blockEnd = juce::jmin (count, blockStart + length) - 1;
            fromStart[blockStart] = values[blockStart];

            for (int n = blockStart + 1; n <= blockEnd; ++n)
                fromStart[n] = juce::jmax (fromStart[n - 1], values[n]);

            toEnd[blockEnd] = values[blockEnd];

            for (int n = blockEnd - 1; n >= blockStart; --n)
                toEnd[n] = juce::jmax (toEnd[n + 1], values[n]);
        }

        const auto sameStretch = [length] (int a, int b) { return a / length == b / length; };

        for (int j = 0; j < count; ++j)
        {
            const auto firstIndex = ahead ? j : juce::jmax (0, j - length);
            const auto lastIndex = ahead ? juce::jmin (count - 1, j + length - 1) : j - 1;

            if (lastIndex < firstIndex)
                result[j] = 0.0f;
            else if (! sameStretch (firstIndex, lastIndex))
                result[j] = juce::jmax (toEnd[firstIndex], fromStart[lastIndex]);
            else
                result[j] = firstIndex % length == 0 ? fromStart[lastIndex] : toEnd[firstIndex]; // a window that starts a stretch, or ends the last
        }
    }

    int OnsetPlacement::placeByLevel (const float* level, int count, float noiseFloor) noexcept
    {
        // The first sample that departs from the level of the 10 ms before it and is followed,
        // within 10 ms, by a clear rise over that background: -1 when there is none.
        auto* levelBefore = windowBefore.data();
        auto* levelAhead = windowAhead.data();
        slidingMaximum (level, count, levelBefore, false);
        slidingMaximum (level, count, levelAhead, true);
        const auto floorLevel = juce::jmax (1.0e-5f, noiseFloor);

        // The background is taken a little before each sample, so that the first samples of a rise
        // are measured against what came before the rise, not against the rise itself.
        for (int j = background + riseGuard; j < count; ++j)
        {
            const auto levelBehind = levelBefore[j - riseGuard];

            if (level[j] > departure * levelBehind + floorLevel && levelAhead[j] >= clearLevelRise * levelBehind + floorLevel)
            {
                // Out of silence (or noise) the departure is the onset itself; over a louder
                // sound it comes a few milliseconds late.
                lastWasClear = levelAhead[j] >= exactRise * (levelBehind + floorLevel);
                return j;
            }
        }

        return -1;
    }

    int OnsetPlacement::placeByAttack (const float* attack, int count) noexcept
    {
        // The sample where the second difference rises most over its loudest value of the 10 ms
        // before it: the click of an attack.
        auto* attackBefore = windowBefore.data();
        slidingMaximum (attack, count, attackBefore, false);
        auto best = background;
        auto bestRatio = 0.0f;

        for (int j = background; j < count; ++j)
        {
            const auto ratio = attack[j] / (attackBefore[j] + 1.0e-5f);

            if (ratio > bestRatio)
            {
                bestRatio = ratio;
                best = j;
            }
        }

        return best;
    }
}
