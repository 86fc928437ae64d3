#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        A second source of onsets, for what aubio's spectral view misses (a low thump in
        broadband noise, a drum over a ringing one): a clear jump of the level over the loudest
        of the last 30 ms, in 1 ms frames. One report per jump: a rise over several frames is
        one attack.

        Real-time safe after prepare.
    */
    class LevelJumps
    {
    public:
        void prepare (double sampleRate);
        void reset() noexcept;

        /** Samples still to add before the current frame ends. */
        int samplesToFrameEnd() const noexcept { return frameLength - fill; }

        /** Adds levels, no more than samplesToFrameEnd(); `end` is the stream position just
            after them. When they end a frame with a jump: where it was heard (the frame's
            start); otherwise -1. */
        juce::int64 add (const float* levels, int numSamples, juce::int64 end) noexcept;

    private:
        juce::int64 endFrame (juce::int64 end) noexcept;

        std::vector<float> framePeaks;
        int frameLength = 48, fill = 0, position = 0;
        float peak = 0.0f;
        juce::int64 lastJump = -1;
    };
}
