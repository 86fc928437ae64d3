#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace corvel
{
    /**
        The recent past of the analysed stream: each sample's level and attack (second
        difference), in rings long enough for the latest decision to look back over its whole
        search window.

        A reset does not clear the rings: only samples written since it are ever read (others
        read as 0), so a reset stays small on the audio thread at any rate.
    */
    class AnalysisHistory
    {
    public:
        /** Rings of at least `samples` samples. Not real-time. */
        void prepare (int samples)
        {
            int length = 1;

            while (length < samples)
                length <<= 1;

            levelRing.assign (static_cast<size_t> (length), 0.0f);
            attackRing.assign (static_cast<size_t> (length), 0.0f);
            written = 0;
        }

        void reset() noexcept { written = 0; }

        /** Appends the next samples of the stream. */
        void append (const float* levels, const float* attack, int numSamples) noexcept
        {
            const auto ringLength = static_cast<int> (levelRing.size());

            for (int done = 0; done < numSamples;)
            {
                const auto position = static_cast<int> ((written + done) & (ringLength - 1));
                const auto run = juce::jmin (numSamples - done, ringLength - position);
                std::copy (levels + done, levels + done + run, levelRing.data() + position);
                std::copy (attack + done, attack + done + run, attackRing.data() + position);
                done += run;
            }

            written += numSamples;
        }

        float levelAt (juce::int64 index) const noexcept { return read (levelRing, index); }
        float attackAt (juce::int64 index) const noexcept { return read (attackRing, index); }

        /** The levels (or attacks) of samples [from, from + count) into `destination`, in runs:
            what levelAt would read for each. */
        void readLevels (juce::int64 from, int count, float* destination) const noexcept { readRun (levelRing, from, count, destination); }
        void readAttacks (juce::int64 from, int count, float* destination) const noexcept { readRun (attackRing, from, count, destination); }

        /** Samples written since the last reset. */
        juce::int64 size() const noexcept { return written; }

    private:
        void readRun (const std::vector<float>& ring, juce::int64 from, int count, float* destination) const noexcept
        {
            const auto mask = static_cast<juce::int64> (ring.size() - 1);

            for (int done = 0; done < count;)
            {
                const auto index = from + done;

                // Before the stream or not written yet: 0, as far as that stretch goes.
                if (index < 0 || index >= written)
                {
                    const auto stretch = static_cast<int> (index < 0 ? juce::jmin (static_cast<juce::int64> (count - done), -index) : count - done);
                    std::fill (destination + done, destination + done + stretch, 0.0f);
                    done += stretch;
                    continue;
                }

                const auto position = static_cast<int> (index & mask);
                const auto run = static_cast<int> (juce::jmin (static_cast<juce::int64> (count - done), written - index,
                                                               static_cast<juce::int64> (ring.size()) - position));
                std::copy (ring.data() + position, ring.data() + position + run, destination + done);
                done += run;
            }
        }

        float read (const std::vector<float>& ring, juce::int64 index) const noexcept
        {
            const auto mask = static_cast<juce::int64> (ring.size() - 1);
            return index >= 0 && index < written ? ring[static_cast<size_t> (index & mask)] : 0.0f;
        }

        std::vector<float> levelRing, attackRing;
        juce::int64 written = 0;
    };
}
