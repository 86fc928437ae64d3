#pragma once

#include "engine/CaptureSlotPool.h"
#include "engine/SampleStore.h"
#include "engine/TakeKeeper.h"

#include <juce_core/juce_core.h>

namespace corvel
{
    /**
        The engine's one thread of its own: it takes each finished capture from the pool, trims
        and measures it, stores it (which re-sorts the matrix and publishes a new snapshot) and
        gives the slot back to the audio thread.
    */
    class CaptureWorker : private juce::Thread
    {
    public:
        /** While `listening` is set the worker looks for finished captures every few
            milliseconds; otherwise it sleeps longer (a wake ends the sleep early). */
        CaptureWorker (CaptureSlotPool&, SampleStore&, MatrixControl&, const std::atomic<bool>& listening);
        ~CaptureWorker() override;

        void start();
        void stop();

        /** Finishes every capture handed over so far, on the calling thread if the worker is not
            already at it. Not for the audio thread, except in an offline render. */
        void waitUntilIdle();

        /** Ends the worker's sleep (it then polls at the listening pace). */
        void wake() { pool.wakeWorker(); }

        /** Finishes whatever is pending on the calling thread (when the worker is not running). */
        void finishPendingHere();

        /** After every change of the store the worker hands its contents to this keeper (null:
            none). Waits for a keep under way to end, so a keeper may go once this returns. */
        void setKeeper (TakeKeeper* keeperToUse);

        /** Waits until the keeper holds the store's latest contents (true), its last keep failed,
            or the time is up (false). For quitting, tools and tests. */
        bool waitUntilKept (int timeoutMs);

        /** Whether the keeper holds every change of the store so far (true without a keeper). */
        bool isKept() const;

    private:
        void run() override;
        void finishOne (int slotIndex);
        void keepIfChanged();

        CaptureSlotPool& pool;
        SampleStore& store;
        MatrixControl& control;
        const std::atomic<bool>& listening;
        std::mutex finishing; // one finisher at a time: the worker, or a caller while it is stopped

        mutable std::mutex keeping; // the keeper is not changed during a keep
        TakeKeeper* keeper = nullptr;
        std::atomic<std::uint64_t> keptGeneration { 0 };
        std::atomic<bool> keepFailed { false };
        std::uint64_t failedGeneration = 0;
        juce::uint32 retryAt = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureWorker)
    };
}
