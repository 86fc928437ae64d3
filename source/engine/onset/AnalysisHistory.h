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

        /** Samples written since the last reset. */
        juce::int64 size() const noexcept { return written; }

    private:
        float read (const std::vector<float>& ring, juce::int64 index) const noexcept
        {
            const auto mask = static_cast<juce::int64> (ring.size() - 1);
            return index >= 0 && index < written ? ring[static_cast<size_t> (index & mask)] : 0.0f;
        }

        std::vector<float> levelRing, attackRing;
        juce::int64 written = 0;
    };
}
