#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        The running peak of a capture being recorded, kept so that the largest level before any
        recent point can be read back: the level and first index of the largest sample before
        index m, for every m from (newest index - window) on.

        Only new records (a level above every earlier one) are noted, so recording costs nothing
        for ordinary samples. The records of the last `window` samples are kept in a ring sized
        when prepared, plus the newest record before them. Real-time safe after prepare.
    */
    class PeakHistory
    {
    public:
        struct Record
        {
            int index = -1;
            float level = 0.0f;
        };

        PeakHistory() { prepare (1); }

        void prepare (int windowToKeep)
        {
            window = juce::jmax (1, windowToKeep);
            ring.assign (static_cast<size_t> (juce::nextPowerOfTwo (window + 2)), Record {}); // positions by mask
            mask = static_cast<int> (ring.size()) - 1;
            reset();
        }

        void reset() noexcept
        {
            head = 0;
            count = 0;
            beforeWindow = {};
        }

        /** The largest level noted so far (0 when none). */
        float peak() const noexcept { return count > 0 ? at (count - 1).level : beforeWindow.level; }

        /** Notes sample `index` (increasing) whose level exceeds every earlier one. */
        void note (int index, float level) noexcept
        {
            while (count > 0 && at (0).index < index - window)
            {
                beforeWindow = at (0);
                head = (head + 1) & mask;
                --count;
            }

            jassert (count < static_cast<int> (ring.size()));
            ring[static_cast<size_t> ((head + count) & mask)] = { index, level };
            ++count;
        }

        /** The largest sample before index m and where it is first reached ({-1, 0} when none).
            m must not lie more than `window` before the newest noted index. */
        Record recordBefore (int m) const noexcept
        {
            for (int i = count - 1; i >= 0; --i)
                if (at (i).index < m)
                    return at (i);

            jassert (beforeWindow.index < m);
            return beforeWindow;
        }

    private:
        const Record& at (int i) const noexcept { return ring[static_cast<size_t> ((head + i) & mask)]; }

        std::vector<Record> ring;
        int window = 1, mask = 0, head = 0, count = 0;
        Record beforeWindow;
    };
}
