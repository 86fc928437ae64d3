#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace corvel
{
    /**
        The peaks of a stretch of levels in frames, from a stream position on, and the quietest
        of those that end by a given position: a sound's own quietest moment, to set against
        what the noise under it would allow.

        Real-time safe after prepare: frames past the capacity are not kept.
    */
    class QuietestFrame
    {
    public:
        void prepare (int frameSamples, int maxFrames)
        {
            frameLength = juce::jmax (1, frameSamples);
            peaks.assign (static_cast<size_t> (juce::jmax (1, maxFrames)), 0.0f);
            start (0);
        }

        /** Frames start anew at this stream position. */
        void start (juce::int64 position) noexcept
        {
            first = position;
            fill = frames = 0;
            peak = 0.0f;
        }

        /** The next levels of the stream. */
        void add (const float* levels, int numSamples) noexcept
        {
            for (int i = 0; i < numSamples && frames < static_cast<int> (peaks.size());)
            {
                const auto run = juce::jmin (numSamples - i, frameLength - fill);
                peak = juce::jmax (peak, juce::FloatVectorOperations::findMaximum (levels + i, run));
                fill += run;
                i += run;

                if (fill == frameLength)
                {
                    peaks[static_cast<size_t> (frames++)] = peak;
                    fill = 0;
                    peak = 0.0f;
                }
            }
        }

        /** How many whole frames end by `position`. */
        int framesEndingBy (juce::int64 position) const noexcept
        {
            return static_cast<int> (juce::jlimit (static_cast<juce::int64> (0), static_cast<juce::int64> (frames),
                                                   (position - first) / frameLength));
        }

        /** The quietest peak of the whole frames that end by `position`; 0 when there is none. */
        float quietestEndingBy (juce::int64 position) const noexcept
        {
            const auto count = framesEndingBy (position);
            return count > 0 ? *std::min_element (peaks.begin(), peaks.begin() + count) : 0.0f;
        }

    private:
        std::vector<float> peaks;
        juce::int64 first = 0;
        int frameLength = 1, fill = 0, frames = 0;
        float peak = 0.0f;
    };
}
