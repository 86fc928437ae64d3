#pragma once

#include "engine/CaptureSlotPool.h"
#include "engine/SampleStore.h"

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

    private:
        void run() override;
        void finishOne (int slotIndex);

        CaptureSlotPool& pool;
        SampleStore& store;
        MatrixControl& control;
        const std::atomic<bool>& listening;
        std::mutex finishing; // one finisher at a time: the worker, or a caller while it is stopped

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureWorker)
    };
}
