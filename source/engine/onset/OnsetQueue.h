#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <limits>

namespace corvel
{
    /**
        Reported onsets waiting for the sample at which each is decided, in the order of their
        decisions (the reporters report with different delays). Fixed capacity, room for the
        reports of a fast roll's strokes over the longest wait: a report that finds it full is
        dropped, as one more report of a burst already queued.
    */
    class OnsetQueue
    {
    public:
        struct Entry
        {
            juce::int64 reported = 0; // where the reporter placed it
            juce::int64 decideAt = 0;
            bool newInBands = false;  // reported for energy new in some bands, not for a rise of the whole
        };

        void clear() noexcept { head = count = 0; }

        void add (Entry entry) noexcept
        {
            if (count >= capacity)
                return;

            // Stable: an entry decided at the same sample as queued ones goes after them.
            auto slot = count;

            while (slot > 0 && at (slot - 1).decideAt > entry.decideAt)
            {
                at (slot) = at (slot - 1);
                --slot;
            }

            at (slot) = entry;
            ++count;
        }

        /** The sample at which the oldest entry is decided (the largest value when none is queued). */
        juce::int64 nextDecision() const noexcept
        {
            return count > 0 ? entries[static_cast<size_t> (head)].decideAt : std::numeric_limits<juce::int64>::max();
        }

        bool isEmpty() const noexcept { return count == 0; }
        int size() const noexcept { return count; }

        /** The entry decided `offset` places after the oldest; call only for offset < size(). */
        const Entry& peek (int offset) const noexcept { return entries[static_cast<size_t> ((head + offset) % capacity)]; }

        /** Removes and returns the oldest entry; call only when not empty. */
        Entry pop() noexcept
        {
            const auto entry = entries[static_cast<size_t> (head)];
            head = (head + 1) % capacity;
            --count;
            return entry;
        }

        static constexpr int capacity = 32;

    private:
        Entry& at (int offset) noexcept { return entries[static_cast<size_t> ((head + offset) % capacity)]; }

        std::array<Entry, static_cast<size_t> (capacity)> entries {};
        int head = 0, count = 0;
    };
}
