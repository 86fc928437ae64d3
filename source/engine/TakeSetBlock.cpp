// The takes of a host's saved state.

#include "engine/TakeSetBlock.h"
#include "engine/TakeCodec.h"

#include <algorithm>
#include <cstring>

namespace corvel::TakeSetBlock
{
    namespace
    {
        // The block is 4 mark bytes, a 16-bit version and a 16-bit count, then one saved-flag byte
        // per take, then that many TakeCodec records back to back.
        constexpr char mark[4] = { 'C', 'R', 'V', 'S' };
        constexpr int version = 1;
        constexpr size_t headerSize = 8; // mark, version (16 bits), count (16 bits)

        bool refuse (juce::String& problem, const juce::String& why)
        {
            problem = why;
            return false;
        }
    }

    bool looksLikeBlock (const void* data, size_t size, size_t offset)
    {
        // offset is checked against size first, so size - offset cannot wrap.
        return data != nullptr && offset <= size && size - offset >= 4
            && std::memcmp (static_cast<const char*> (data) + offset, mark, 4) == 0;
    }

    bool read (const void* data, size_t size, size_t offset, Takes& result, juce::String& problem)
    {
        if (! looksLikeBlock (data, size, offset))
            return refuse (problem, "not a block of takes");

        const auto* bytes = static_cast<const std::uint8_t*> (data) + offset;

        if (size - offset < headerSize)
            return refuse (problem, "the takes are cut short");

        // Little-endian, as OutputStream::writeShort writes: bytes 01 00 give version 1.
        if ((bytes[4] | (bytes[5] << 8)) != version)
            return refuse (problem, "takes of an unknown version");

        const auto count = static_cast<size_t> (bytes[6] | (bytes[7] << 8));

        if (count > static_cast<size_t> (matrix::maxStoredSamples))
            return refuse (problem, juce::String (count) + " takes, more than the matrix holds");

        // The count is checked against the store's limit, and its flag bytes are checked to be
        // present, before anything is decoded.
        if (size - offset - headerSize < count)
            return refuse (problem, "the takes are cut short");

        Takes decoded;

        for (size_t i = 0; i < count; ++i)
            decoded.saved.push_back ((bytes[headerSize + i] & 1) != 0);

        auto position = offset + headerSize + count;

        for (size_t i = 0; i < count; ++i)
        {
            TakeCodec::Take take;
            juce::String why;

            // Each read advances position past its record; a failure names the take counting from
            // 1.
            if (! TakeCodec::read (data, size, position, take, why))
                return refuse (problem, "take " + juce::String (i + 1) + " of " + juce::String (count) + ": " + why);

            decoded.takes.push_back (std::move (take.sample));
        }

        // The block must end exactly where the data ends.
        if (position != size)
            return refuse (problem, "unknown bytes after the takes");

        // result changes only when every take has been read.
        result = std::move (decoded);
        return true;
    }

    // Encoded records are cached by sample identity under the mutex, so unchanged takes are not
    // encoded again on each save; the stream is written after the lock is released.
    void Writer::write (juce::OutputStream& out, const std::vector<SampleStore::KeptTake>& takes)
    {
        std::vector<std::shared_ptr<const juce::MemoryBlock>> blocks;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            // Records of takes that are gone are dropped with them.
            records.erase (std::remove_if (records.begin(), records.end(), [] (const auto& r) { return r.first.expired(); }),
                           records.end());

            for (const auto& take : takes)
            {
                const auto known = std::find_if (records.begin(), records.end(),
                                                 [&take] (const auto& r) { return r.first.lock() == take.sample; });

                if (known != records.end())
                {
                    blocks.push_back (known->second);
                    continue;
                }

                auto record = std::make_shared<const juce::MemoryBlock> (TakeCodec::encode (*take.sample));
                records.emplace_back (take.sample, record);
                blocks.push_back (std::move (record));
            }
        }

        // Takes past the store's limit are left out, both their flags and their records.
        const auto count = juce::jmin (takes.size(), static_cast<size_t> (matrix::maxStoredSamples));
        out.write (mark, 4);
        out.writeShort (static_cast<short> (version));
        out.writeShort (static_cast<short> (count));

        for (size_t i = 0; i < count; ++i)
            out.writeByte (takes[i].saved ? 1 : 0);

        for (size_t i = 0; i < count; ++i)
            out.write (blocks[i]->getData(), blocks[i]->getSize());
    }
}
