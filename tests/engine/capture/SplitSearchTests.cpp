// The split search against the plain reading of its rule, over spans long and short.

#include "engine/capture/SplitSearch.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace corvel;

namespace
{
    /** The rule as written: each point's loudest level within h samples on either side, clipped
        to the span; the first point where that is least. */
    int quietestByTheRule (const std::vector<float>& levels, int h)
    {
        const auto n = static_cast<int> (levels.size());
        auto best = std::numeric_limits<float>::max();
        auto at = 0;

        for (int k = 0; k < n; ++k)
        {
            auto loudest = 0.0f;

            for (auto j = juce::jmax (0, k - h); j <= juce::jmin (n - 1, k + h); ++j)
                loudest = juce::jmax (loudest, levels[static_cast<size_t> (j)]);

            if (loudest < best)
            {
                best = loudest;
                at = k;
            }
        }

        return at;
    }
}

TEST (SplitSearch, FindsThePointTheRuleNamesAtEveryLengthAndWidth)
{
    SplitSearch search;
    search.prepare (2400);
    juce::Random random (11);

    // Half widths of 48 to 192 kHz and odd ones; spans long (by doubling) and short (read
    // directly), a single sample included; levels coarse enough to tie often.
    for (const auto h : { 1, 17, 34, 67, 100 })
    {
        for (const auto n : { 1, 2, 3 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3, 577, 2304 })
        {
            std::vector<float> levels (static_cast<size_t> (n));

            for (int trial = 0; trial < 4; ++trial)
            {
                for (auto& level : levels)
                    level = static_cast<float> (random.nextInt (trial < 2 ? 8 : 1000)) / 8.0f;

                EXPECT_EQ (search.quietestPoint (levels.data(), n, h), quietestByTheRule (levels, h))
                    << "n " << n << ", h " << h << ", trial " << trial;
            }
        }
    }

    // A dip between two sounds, in silence at both ends, and a steady sound: the earliest of
    // the quietest points.
    std::vector<float> levels (600, 0.5f);
    EXPECT_EQ (search.quietestPoint (levels.data(), 600, 17), 0);
    std::fill (levels.begin(), levels.begin() + 50, 0.0f);
    std::fill (levels.begin() + 300, levels.begin() + 320, 0.01f);
    EXPECT_EQ (search.quietestPoint (levels.data(), 600, 17), 0);
    std::fill (levels.begin(), levels.begin() + 50, 0.5f);
    EXPECT_EQ (search.quietestPoint (levels.data(), 600, 5), 305);
}
