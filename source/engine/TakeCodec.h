#pragma once

#include "engine/SampleStore.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace corvel
{
    /**
        One stored take as bytes, and back: its audio exactly as captured (32-bit float, every bit
        kept) with its rate, levels, pitch and place in the storing order. Used for the takes in a
        host's saved state and for the files of the app's takes folder.

        The audio is made smaller without loss: each channel's float bits, read as numbers in the
        order of their values, are replaced by their difference from a line through the two
        samples before (small numbers for sound that moves smoothly), the bytes are grouped by
        significance, and the result is deflated. A checksum covers the whole record, so a record
        is either read whole and exactly or refused.
    */
    namespace TakeCodec
    {
        /** A take as read back; the sample is mutable until it is handed to the store. */
        struct Take
        {
            std::shared_ptr<CapturedSample> sample;
            std::uint64_t setId = 0; // the take set it belongs to (a takes folder's files); 0 elsewhere
        };

        /** The longest take a record may hold, in seconds: a capture never runs longer. */
        constexpr double longestTakeSeconds = 5.5;

        /** Appends the take's record to the stream. */
        void write (juce::OutputStream& out, const CapturedSample& take, std::uint64_t setId = 0);

        /** The record as one block. */
        juce::MemoryBlock encode (const CapturedSample& take, std::uint64_t setId = 0);

        /** Reads the record starting at `offset` and moves `offset` past it. Anything that is not
            a whole, consistent record (a wrong mark, a value out of range, a checksum that does
            not match, a truncation) gives false and a reason, and allocates nothing large. */
        bool read (const void* data, size_t size, size_t& offset, Take& take, juce::String& problem);

        /** Whether the bytes at `offset` start like a record (its mark). */
        bool looksLikeRecord (const void* data, size_t size, size_t offset);
    }
}
