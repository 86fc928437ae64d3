// Finishing captures off the audio thread.

#include "engine/CaptureWorker.h"
#include "engine/NoteFinder.h"

namespace corvel
{
    namespace
    {
        constexpr int listeningPollMs = 5; // how late a finished capture may reach the matrix
        constexpr int idlePollMs = 100;
        constexpr juce::uint32 keepRetryMs = 2000; // after a failed keep (a full disk), the next try
    }

    CaptureWorker::CaptureWorker (CaptureSlotPool& poolToUse, SampleStore& storeToUse, MatrixControl& controlToUse,
                                  const std::atomic<bool>& listeningFlag)
        : juce::Thread ("Corvel capture worker"), pool (poolToUse), store (storeToUse), control (controlToUse),
          listening (listeningFlag)
    {
    }

    CaptureWorker::~CaptureWorker()
    {
        stop();
    }

    void CaptureWorker::start()
    {
        if (! isThreadRunning())
            startThread();
    }

    void CaptureWorker::stop()
    {
        signalThreadShouldExit();
        pool.wakeWorker();
        stopThread (10000);
    }

    void CaptureWorker::run()
    {
        while (! threadShouldExit())
        {
            pool.waitForWork (listening.load() ? listeningPollMs : idlePollMs);
            finishPendingHere();
            keepIfChanged();
        }

        finishPendingHere();
        keepIfChanged();
    }

    void CaptureWorker::setKeeper (TakeKeeper* keeperToUse)
    {
        {
            const std::lock_guard<std::mutex> lock (keeping);
            keeper = keeperToUse;
            keptGeneration.store (0);
            keepFailed.store (false);
        }

        pool.wakeWorker();
    }

    void CaptureWorker::keepIfChanged()
    {
        const std::lock_guard<std::mutex> lock (keeping);

        if (keeper == nullptr)
            return;

        const auto generation = store.getGeneration();

        if (generation == keptGeneration.load())
            return;

        // A failure is tried again with the next change, or after a while.
        if (keepFailed.load() && generation == failedGeneration && juce::Time::getMillisecondCounter() < retryAt)
            return;

        const auto contents = store.getContents();

        if (keeper->keep (contents))
        {
            keptGeneration.store (contents.generation);
            keepFailed.store (false);
        }
        else
        {
            failedGeneration = contents.generation;
            retryAt = juce::Time::getMillisecondCounter() + keepRetryMs;
            keepFailed.store (true);
        }
    }

    bool CaptureWorker::isKept() const
    {
        {
            const std::lock_guard<std::mutex> lock (keeping);

            if (keeper == nullptr)
                return true;
        }

        return ! keepFailed.load() && keptGeneration.load() == store.getGeneration();
    }

    bool CaptureWorker::waitUntilKept (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
        pool.wakeWorker();

        for (;;)
        {
            if (isKept())
                return true;

            if (keepFailed.load() || juce::Time::getMillisecondCounter() >= deadline)
                return false;

            // Not running (stopped, or not yet started): keep here.
            if (! isThreadRunning())
                keepIfChanged();
            else
                juce::Thread::sleep (2);
        }
    }

    void CaptureWorker::finishPendingHere()
    {
        const std::lock_guard<std::mutex> lock (finishing);

        for (auto index = pool.takeSubmitted(); index >= 0; index = pool.takeSubmitted())
            finishOne (index);
    }

    void CaptureWorker::finishOne (int slotIndex)
    {
        const auto& slot = pool.slot (slotIndex);
        auto trimmed = trimSlot (slot);

        // The audio thread accepted the capture because trimming keeps it; should the two ever
        // disagree, the acceptance is undone rather than the matrix left a capture short.
        if (! trimmed.isWorthStoring())
        {
            jassertfalse;
            control.withdraw (slot.epoch);
        }
        else
        {
            const auto pitch = NoteFinder::findPitch (trimmed.audio, slot.sampleRate);
            store.add (std::move (trimmed), slot.sampleRate, slot.epoch, pitch); // false: cleared meanwhile
        }

        pool.recycle (slotIndex);
    }

    void CaptureWorker::waitUntilIdle()
    {
        // Whoever holds the lock finishes; a capture the worker has taken is finished when it
        // lets go of the lock.
        while (pool.pendingCount() > 0)
            finishPendingHere();
    }
}
