#include "engine/capture/SplitSearch.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvel
{
    void SplitSearch::prepare (int maxSamples)
    {
        for (auto* values : { &ping, &pong, &windows })
            values->assign (static_cast<size_t> (juce::jmax (1, maxSamples)), 0.0f);
    }

    int SplitSearch::quietestPoint (const float* levels, int n, int halfWidth) noexcept
    {
        n = juce::jlimit (0, static_cast<int> (windows.size()), n);

        if (n <= 1)
            return 0;

        const auto h = juce::jmax (0, halfWidth);
        auto* window = windows.data();

        // Long spans by doubling; short ones, where every window is clipped, directly.
        if (n >= 2 * (2 * h + 1))
            doubledWindows (levels, n, h, window);
        else
            clippedWindows (levels, n, h, window);

        // The first of the quietest, looked for eight at a time (a loop that vectorises).
        const auto quietest = juce::FloatVectorOperations::findMinimum (window, n);
        auto first = 0;

        for (; first + 8 <= n; first += 8)
        {
            auto found = false;

            for (int i = 0; i < 8; ++i)
                found |= window[first + i] == quietest;

            if (found)
                break;
        }

        while (first < n - 1 && window[first] != quietest)
            ++first;

        return first;
    }

    void SplitSearch::doubledWindows (const float* levels, int n, int h, float* window) noexcept
    {
        // The maxima of q samples from each index, for q = 1, 2, 4 ... up to the largest power
        // of two no longer than a window: two of them, overlapping, cover any window.
        const auto span = 2 * h + 1;
        const float* maxima = levels;
        auto* next = ping.data();
        int q = 1;

        for (; 2 * q <= span; q *= 2)
        {
            juce::FloatVectorOperations::max (next, maxima, maxima + q, n - 2 * q + 1);
            maxima = next;
            next = next == ping.data() ? pong.data() : ping.data();
        }

        // Every window whole: from k - h to k + h.
        juce::FloatVectorOperations::max (window + h, maxima, maxima + (span - q), n - 2 * h);

        // Near the ends the window is clipped to the span: running maxima from either end.
        auto running = 0.0f;

        for (int j = 0; j < h; ++j)
            running = juce::jmax (running, levels[j]);

        for (int k = 0; k < h; ++k)
            window[k] = running = juce::jmax (running, levels[k + h]);

        running = 0.0f;

        for (auto j = n - h; j < n; ++j)
            running = juce::jmax (running, levels[j]);

        for (auto k = n - 1; k >= n - h; --k)
            window[k] = running = juce::jmax (running, levels[k - h]);
    }

    void SplitSearch::clippedWindows (const float* levels, int n, int h, float* window) noexcept
    {
        // Short spans: each window's maximum read as it is (at most a few hundred samples).
        for (int k = 0; k < n; ++k)
        {
            const auto a = juce::jmax (0, k - h), b = juce::jmin (n - 1, k + h);
            window[k] = juce::FloatVectorOperations::findMaximum (levels + a, b - a + 1);
        }
    }
}
