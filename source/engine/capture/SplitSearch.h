#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        Where a capture is split when a new hit comes while it sounds: the quietest point of the
        samples searched, judged by the largest level within a few samples on either side (the
        window clipped to the span searched); ties keep the earlier point.

        The split happens in one audio block, so the search runs in passes that vectorise: the
        windows' maxima by doubling (the maximum of 2q samples from two of q), then the least
        of them. Real-time safe after prepare.
    */
    class SplitSearch
    {
    public:
        /** Room for spans of up to `maxSamples`. Not real-time. */
        void prepare (int maxSamples);

        /** The index in [0, n) of the quietest point of `levels`, judged over `halfWidth` samples
            on either side; n must be at least 1 and at most the prepared size. */
        int quietestPoint (const float* levels, int n, int halfWidth) noexcept;

    private:
        void clippedWindows (const float* levels, int n, int halfWidth, float* window) noexcept;
        void doubledWindows (const float* levels, int n, int halfWidth, float* window) noexcept;

        std::vector<float> ping, pong, windows;
    };
}
