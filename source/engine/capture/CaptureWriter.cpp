/*
 * Records captures on the audio thread into slots taken from links.pool, starting each with audio
 * from a pre-roll ring. prepare sizes the ring and the carry buffer. Each block begins with
 * startBlock; syncPreRoll keeps the ring current, open copies pre-roll into a slot, append marks
 * block ranges that flush copies in one pass, and close hands a kept capture to the pool once
 * links.control admits its epoch. When no slot is free, the hit is followed but nothing is
 * recorded (discarding). keepCarry saves a range of the capture that writeCarry later puts at the
 * start of the slot.
 */
#include "engine/capture/CaptureWriter.h"

namespace corvel
{
    namespace
    {
        void sizeBuffer (juce::AudioBuffer<float>& buffer, int channels, int samples)
        {
            // The buffer is reallocated only when its shape changes, and it is cleared every time.
            if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
                buffer.setSize (channels, samples, false, true, true);

            buffer.clear();
        }

        void clearIfNeeded (juce::AudioBuffer<float>& buffer) noexcept
        {
            if (! buffer.hasBeenCleared())
                buffer.clear();
        }
    }

    int writeIntoRing (juce::AudioBuffer<float>& ring, int position, const BlockInput& block, int firstInput, int count) noexcept
    {
        const auto length = ring.getNumSamples();
        auto* const* channels = ring.getArrayOfWritePointers();

        for (int written = 0; written < count;)
        {
            // Example: a ring of 100 samples, position 90, count 25 writes 10 samples at 90..99
            // and then 15 at 0..14, returning 15. Ring channels the block lacks are filled with
            // zeros.
            const auto run = juce::jmin (count - written, length - position);

            for (int c = 0; c < ring.getNumChannels(); ++c)
            {
                if (c < block.numChannels)
                    copySanitised (channels[c] + position, block.channels[c] + firstInput + written, run);
                else
                    std::fill (channels[c] + position, channels[c] + position + run, 0.0f);
            }

            written += run;
            position = (position + run) % length;
        }

        return position;
    }

    CaptureWriter::CaptureWriter (Links linksToUse) : links (linksToUse) {}

    void CaptureWriter::prepare (const DerivedCounts& newCounts)
    {
        counts = newCounts;
        sizeBuffer (preRollBuffer, counts.captureChannels, counts.preRollSamples);
        sizeBuffer (carryBuffer, counts.captureChannels, counts.retriggerSearchSamples);
        // With no slot held, the next open acquires a fresh one.
        currentSlot = -1; // the pool is prepared anew with every slot free
    }

    void CaptureWriter::reset() noexcept
    {
        setOpen (false);
        discarding = false;
        preRollWritePosition = 0;
        clearIfNeeded (preRollBuffer); // the carry is always written before it is read
    }

    void CaptureWriter::clearPreRoll() noexcept
    {
        clearIfNeeded (preRollBuffer);
        preRollWritePosition = 0;
    }

    void CaptureWriter::startBlock() noexcept
    {
        // Both values are sample indices into the current block, so they start again at zero each
        // block.
        ringSyncedUpTo = 0;
        pendingLength = 0;
    }

    void CaptureWriter::setOpen (bool open) noexcept
    {
        capturing = open;
        writePosition = 0;
        onsetSearchStart = 0;
        // The atomic mirrors the plain flag for readers off this thread. Relaxed order publishes
        // only the flag itself.
        capturingFlag.store (open, std::memory_order_relaxed);
    }

    float* const* CaptureWriter::channels() noexcept
    {
        return links.pool.slot (currentSlot).audio.getArrayOfWritePointers();
    }

    const juce::AudioBuffer<float>& CaptureWriter::audio() const noexcept
    {
        return links.pool.slot (currentSlot).audio;
    }

    //==============================================================================
    int CaptureWriter::open (int preRollCount) noexcept
    {
        setOpen (true);
        // The epoch is taken here and checked by admit at close, so a capture begun before the
        // matrix changed can be refused.
        captureEpoch = links.control.load().epoch;

        // A slot left over from a capture that was not kept is reused without acquiring another.
        if (currentSlot < 0)
            currentSlot = links.pool.acquire();

        // Every slot is still with the worker: the hit is followed to its end but not recorded.
        discarding = currentSlot < 0;

        if (discarding)
        {
            droppedCaptures.fetch_add (1);
            return 0;
        }

        // Only the part of the slot written by this capture is ever read, so it is not cleared.
        const auto pre = preRollCount < 0 ? counts.preRollSamples : preRollCount;
        // A negative request means the whole ring. The count is capped by the ring's and the
        // slot's sizes: with a 480-sample ring and preRollCount -1, 480 samples.
        const auto count = juce::jmin (counts.preRollSamples, counts.maxCaptureSamples, pre);
        auto copied = 0;

        if (pre >= 0 && count > 0)
        {
            const auto ringLength = juce::jmax (1, counts.preRollSamples);
            auto* const* capture = channels();

            // Oldest ring sample first: the write position is where the ring wraps.
            const auto firstPart = juce::jmin (count, ringLength - preRollWritePosition);

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                const auto* ring = preRollBuffer.getReadPointer (c);
                std::copy (ring + preRollWritePosition, ring + preRollWritePosition + firstPart, capture[c]);
                std::copy (ring, ring + (count - firstPart), capture[c] + firstPart);
            }

            writePosition = count;
            copied = count;
        }

        return copied;
    }

    bool CaptureWriter::mayKeep (int length, int shortest) const noexcept
    {
        // The length must be strictly longer than the shortest allowed; a pending reset refuses
        // every capture.
        return ! discarding && length > shortest && ! links.resetPending.load();
    }

    void CaptureWriter::close (int length, bool keep, PeakHistory::Record peak) noexcept
    {
        // The hint is read before setOpen zeroes it.
        const auto hint = onsetSearchStart;
        setOpen (false);
        discarding = false;

        // A capture that is not kept leaves its slot with the writer for the next one.
        if (! keep)
            return;

        bool full = false;

        // A stale capture is dropped quietly and its slot stays here. A rejected one also stops
        // listening. An accepted one may report the matrix full, which stops listening after the
        // slot is submitted.
        switch (links.control.admit (captureEpoch, full))
        {
            case MatrixControl::Admission::stale:
                return;

            case MatrixControl::Admission::rejected:
                links.listening.store (false);
                return;

            case MatrixControl::Admission::accepted:
                break;
        }

        auto& slot = links.pool.slot (currentSlot);
        slot.length = length;
        slot.onsetSearchStart = hint;
        slot.peak = peak.level;
        slot.peakIndex = peak.index;
        slot.sampleRate = counts.sampleRate;
        slot.epoch = captureEpoch;
        slot.startSample = captureStart;
        // After submit the slot belongs to the worker, so it is forgotten here.
        links.pool.submit (currentSlot);
        currentSlot = -1;

        if (full)
            links.listening.store (false);
    }

    //==============================================================================
    void CaptureWriter::append (int blockIndex, int count) noexcept
    {
        if (count <= 0)
            return;

        // Appended samples always follow each other in the block and in the capture.
        if (pendingLength == 0)
        {
            pendingStart = blockIndex;
            pendingDestination = writePosition;
        }

        // Runs must join: append(10, 5) then append(15, 3) gives one pending run from 10, 8
        // samples long, copied by flush.
        jassert (pendingStart + pendingLength == blockIndex);
        pendingLength += count;
        writePosition += count;
    }

    void CaptureWriter::flush (const BlockInput& block) noexcept
    {
        if (pendingLength == 0)
            return;

        // A discarded capture still advances its positions but copies nothing.
        if (! discarding)
        {
            auto* const* capture = channels();

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                auto* destination = capture[c] + pendingDestination;

                if (c < block.numChannels)
                    copySanitised (destination, block.channels[c] + pendingStart, pendingLength);
                else
                    std::fill (destination, destination + pendingLength, 0.0f);
            }
        }

        pendingLength = 0;
    }

    void CaptureWriter::syncPreRoll (const BlockInput& block, int upToSample) noexcept
    {
        const auto from = ringSyncedUpTo;
        // Samples before ringSyncedUpTo are already in the ring this block, so a repeated or lower
        // upToSample writes nothing.
        ringSyncedUpTo = juce::jmax (from, upToSample);

        const auto ringLength = counts.preRollSamples;

        if (upToSample <= from || ringLength <= 0 || preRollBuffer.getNumSamples() < ringLength)
            return;

        // Writing only the newest ring-length samples, at the positions they would have had,
        // leaves the ring exactly as writing every sample would.
        const auto total = upToSample - from;
        const auto count = juce::jmin (ringLength, total);
        // Example: a ring of 480 at position 0 and 1024 new samples writes only the last 480,
        // starting at (0 + 544) % 480 = 64. It returns 64, the same as 1024 % 480.
        const auto position = (preRollWritePosition + (total - count)) % ringLength;
        preRollWritePosition = writeIntoRing (preRollBuffer, position, block, upToSample - count, count);
    }

    int CaptureWriter::keepCarry (int from, int to) noexcept
    {
        if (carryBuffer.getNumSamples() == 0 || discarding)
            return 0;

        // The range is clamped to what this capture has written and to the carry's size. Example:
        // writePosition 1000, range 900..1200 and a 256-sample carry copy 100 samples.
        const auto start = juce::jlimit (0, writePosition, from);
        auto count = start > to ? 0 : juce::jmin (writePosition, to) - start;
        count = juce::jmin (count, carryBuffer.getNumSamples());

        // Only what is kept here is ever read back (writeCarry), so the rest is not cleared.
        if (count <= 0)
            return 0;

        const auto* const* capture = channels();

        for (int c = 0; c < counts.captureChannels; ++c)
            carryBuffer.copyFrom (c, 0, capture[c] + start, count);

        return count;
    }

    int CaptureWriter::writeCarry (int count) noexcept
    {
        // count should be what keepCarry returned, since the carry beyond that is stale. Setting
        // writePosition makes later appends follow the carried samples.
        const auto m = juce::jmin (counts.maxCaptureSamples, carryBuffer.getNumSamples(), count);

        if (m <= 0 || discarding)
            return 0;

        auto* const* capture = channels();

        for (int c = 0; c < counts.captureChannels; ++c)
            std::copy (carryBuffer.getReadPointer (c), carryBuffer.getReadPointer (c) + m, capture[c]);

        writePosition = m;
        return m;
    }
}
