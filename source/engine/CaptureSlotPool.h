#pragma once

#include "engine/WakeSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace corvel
{
    /** One finished capture on its way from the audio thread to the worker, in a buffer that was
        allocated when the engine was prepared. */
    struct CaptureSlot
    {
        juce::AudioBuffer<float> audio; // captureChannels x the longest capture
        int length = 0;                 // samples that belong to the capture
        int onsetSearchStart = 0;
        float peak = 0.0f;              // largest level over the capture, tracked while recording
        int peakIndex = -1;             // where it is first reached
        double sampleRate = 44100.0;
        std::uint32_t epoch = 0;        // the take it belongs to
        juce::int64 startSample = 0;    // stream position of capture sample 0 (since the recorder's reset)
    };

    /**
        The capture slots and the two lock-free queues between the audio thread and the worker:
        finished captures go to the worker, emptied slots come back. The audio thread never waits
        for a slot: when none is free it is told so.

        Single producer and single consumer on each queue: only the audio thread acquires and
        submits, only the worker takes and recycles.
    */
    class CaptureSlotPool
    {
    public:
        /** One slot is being recorded into while the others wait for the worker. */
        static constexpr int slotCount = 4;

        CaptureSlotPool() = default;

        /** Sizes every slot and marks all of them free. Not real-time; nothing may use the pool
            meanwhile. */
        void prepare (int channels, int samples)
        {
            for (auto& slot : slots)
            {
                if (slot.audio.getNumChannels() != channels || slot.audio.getNumSamples() != samples)
                {
                    slot.audio.setSize (channels, samples, false, true, true);
                    slot.audio.clear();
                }

                slot.length = 0;
            }

            freeFifo.reset();
            submittedFifo.reset();

            for (int i = 0; i < slotCount; ++i)
                push (freeFifo, freeIndices, i);
        }

        CaptureSlot& slot (int index) noexcept { return slots[static_cast<size_t> (index)]; }

        // Audio thread ---------------------------------------------------------------------
        /** A free slot, or -1 when the worker still holds all of them. */
        int acquire() noexcept { return pop (freeFifo, freeIndices); }

        /** Hands a filled slot to the worker. The worker looks for work every few milliseconds
            while listening, so the audio thread needs no system call to wake it. */
        void submit (int index) noexcept
        {
            push (submittedFifo, submittedIndices, index);
            submittedCount.fetch_add (1);
        }

        // Worker ----------------------------------------------------------------------------
        /** The oldest submitted slot, or -1. */
        int takeSubmitted() noexcept { return pop (submittedFifo, submittedIndices); }

        /** Gives an emptied slot back to the audio thread. */
        void recycle (int index) noexcept
        {
            push (freeFifo, freeIndices, index);
            finishedCount.fetch_add (1);
        }

        bool waitForWork (int timeoutMs) noexcept { return wake.wait (timeoutMs); }
        void wakeWorker() noexcept { wake.post(); }

        /** Captures handed to the worker that it has not finished. */
        int pendingCount() const noexcept { return submittedCount.load() - finishedCount.load(); }

    private:
        using IndexArray = std::array<int, slotCount + 1>;

        static void push (juce::AbstractFifo& fifo, IndexArray& indices, int value) noexcept
        {
            const auto scope = fifo.write (1);
            jassert (scope.blockSize1 == 1); // never more slots in a queue than exist

            if (scope.blockSize1 > 0)
                indices[static_cast<size_t> (scope.startIndex1)] = value;
        }

        static int pop (juce::AbstractFifo& fifo, const IndexArray& indices) noexcept
        {
            const auto scope = fifo.read (1);
            return scope.blockSize1 > 0 ? indices[static_cast<size_t> (scope.startIndex1)] : -1;
        }

        std::array<CaptureSlot, slotCount> slots;
        juce::AbstractFifo freeFifo { slotCount + 1 }, submittedFifo { slotCount + 1 };
        IndexArray freeIndices {}, submittedIndices {};
        std::atomic<int> submittedCount { 0 }, finishedCount { 0 };
        WakeSignal wake;

        JUCE_DECLARE_NON_COPYABLE (CaptureSlotPool)
    };
}
