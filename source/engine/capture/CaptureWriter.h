#pragma once

#include "engine/CaptureSlotPool.h"
#include "engine/DerivedCounts.h"
#include "engine/MatrixControl.h"
#include "engine/PeakHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace corvel
{
    /** The input channels of one block, as the hit detectors see them. */
    struct BlockInput
    {
        const float* const* channels;
        int numChannels;
    };

    /** Writes `count` samples of the block, from its sample `firstInput` on, into a ring (the
        buffer's length) from `position`, wrapping at its end: NaN and infinity as 0, channels
        the block lacks silent. Returns the position after them. */
    int writeIntoRing (juce::AudioBuffer<float>& ring, int position, const BlockInput&, int firstInput, int count) noexcept;

    /**
        Writes the capture a hit detector opened, on the audio thread: into a slot of the pool
        (none free: the capture is followed but not recorded, and counted as dropped), from the
        pre-roll ring or the carry of a split, then in runs of the block's samples. When the
        capture is closed as worth keeping, it is admitted to the matrix and handed to the worker;
        a capture that fills the matrix stops listening.

        The detectors decide sample by sample; the writer batches the work around them: appended
        samples are copied as one run when the capture is next needed, and the pre-roll ring is
        brought up to date only when a capture opens and at the end of each chunk.

        Real-time safe after prepare: no allocation, no lock, work bounded by the samples given.
    */
    class CaptureWriter
    {
    public:
        /** The engine state the writer reads and changes. */
        struct Links
        {
            CaptureSlotPool& pool;
            MatrixControl& control;
            std::atomic<bool>& listening;          // cleared when a capture fills the matrix
            const std::atomic<bool>& resetPending; // captures that end meanwhile are discarded
        };

        explicit CaptureWriter (Links);

        /** Sizes the rings. Not real-time. The pool is prepared anew: no slot is held. */
        void prepare (const DerivedCounts&);

        /** Drops an open capture unstored and empties the rings. */
        void reset() noexcept;

        /** Empties the pre-roll ring (listening starts again without old audio). */
        void clearPreRoll() noexcept;

        /** A new block: nothing of it is pending or in the ring yet. */
        void startBlock() noexcept;

        //==============================================================================
        /** Opens a capture: `preRollCount` samples from the pre-roll ring first (-1: all of it).
            Returns how many were copied. Trimming looks for the onset from its start unless
            told otherwise (setOnsetSearchStart). */
        int open (int preRollCount) noexcept;

        /** Whether a capture closed at `length` could be stored: it was recorded, it is longer
            than the shortest capture (or than `shortest`), and no reset is pending. */
        bool mayKeep (int length) const noexcept { return mayKeep (length, counts.minCaptureSamples); }
        bool mayKeep (int length, int shortest) const noexcept;

        /** Closes the open capture; when `keep`, its first `length` samples are admitted to the
            matrix and handed to the worker, with the peak found before `length`. */
        void close (int length, bool keep, PeakHistory::Record peak) noexcept;

        bool isOpen() const noexcept { return capturing; }
        bool isDiscarding() const noexcept { return discarding; }

        /** Samples written to the open capture, pending ones included. */
        int length() const noexcept { return writePosition; }
        void setLength (int samples) noexcept { writePosition = samples; }

        /** The stream position of the open capture's first sample. */
        juce::int64 startSample() const noexcept { return captureStart; }
        void setStartSample (juce::int64 position) noexcept { captureStart = position; }

        /** Where trimming starts to look for the onset. */
        void setOnsetSearchStart (int index) noexcept { onsetSearchStart = index; }

        /** The open capture's audio (never for a capture being discarded). */
        float* const* channels() noexcept;
        const juce::AudioBuffer<float>& audio() const noexcept;

        //==============================================================================
        /** Samples [blockIndex, blockIndex + count) of the block are the capture's next ones. */
        void append (int blockIndex, int count) noexcept;

        /** Copies the pending samples into the capture. */
        void flush (const BlockInput&) noexcept;

        /** Brings the pre-roll ring up to the block's sample `upToSample`. */
        void syncPreRoll (const BlockInput&, int upToSample) noexcept;

        /** Keeps samples [from, to) of the capture as the start of the next (a split). Returns
            how many. */
        int keepCarry (int from, int to) noexcept;

        /** Writes up to `count` kept samples as the open capture's first. Returns how many. */
        int writeCarry (int count) noexcept;

        //==============================================================================
        bool matrixIsFull() const noexcept { return links.control.load().full; }
        bool isListening() const noexcept { return links.listening.load(); }

        /** Whether a capture is open, for any thread. */
        bool isCapturing() const noexcept { return capturingFlag.load (std::memory_order_relaxed); }
        void publishCapturing() noexcept { capturingFlag.store (capturing, std::memory_order_relaxed); }

        /** Captures lost because the worker still held every slot. */
        int getDroppedCaptures() const noexcept { return droppedCaptures.load(); }

    private:
        void setOpen (bool open) noexcept;

        Links links;
        DerivedCounts counts;

        bool capturing = false;
        bool discarding = false;    // an open capture that got no slot: followed, not recorded
        int currentSlot = -1;       // the slot being recorded into; kept while nothing is stored
        std::uint32_t captureEpoch = 0;
        int writePosition = 0;
        int onsetSearchStart = 0;
        juce::int64 captureStart = 0;

        juce::AudioBuffer<float> preRollBuffer;
        int preRollWritePosition = 0;
        int ringSyncedUpTo = 0;
        juce::AudioBuffer<float> carryBuffer;

        int pendingStart = 0, pendingLength = 0, pendingDestination = 0;

        std::atomic<bool> capturingFlag { false };
        std::atomic<int> droppedCaptures { 0 };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureWriter)
    };
}
