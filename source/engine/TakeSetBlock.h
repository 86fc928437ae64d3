#pragma once

#include "engine/SampleStore.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

namespace corvel
{
    /**
        Every stored take as one block of bytes, in storing order with each take's saved flag:
        what a host keeps of the takes in its project. Each take is one record of TakeCodec.
    */
    namespace TakeSetBlock
    {
        struct Takes
        {
            std::vector<std::shared_ptr<CapturedSample>> takes; // storing order
            std::vector<bool> saved;                            // beside takes
        };

        /** Whether the bytes at `offset` start like a block of takes (its mark). */
        bool looksLikeBlock (const void* data, size_t size, size_t offset);

        /** Reads a block that runs from `offset` to the end of the data: all of it, or nothing
            (false, with the reason) when any part is damaged, cut short or followed by more. */
        bool read (const void* data, size_t size, size_t offset, Takes& result, juce::String& problem);

        /**
            Writes blocks. Takes never change once stored and hosts ask for their state often, so
            each take's record is made once and kept while the take is stored. Any thread but
            the audio thread; calls may overlap.
        */
        class Writer
        {
        public:
            Writer() = default;

            /** Appends the block of these takes to the stream. */
            void write (juce::OutputStream& out, const std::vector<SampleStore::KeptTake>& takes);

        private:
            std::mutex mutex;
            std::vector<std::pair<std::weak_ptr<const CapturedSample>, std::shared_ptr<const juce::MemoryBlock>>> records;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Writer)
        };
    }
}
