#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
 #include <ctime>
#endif

namespace corvel
{
    /**
        Wakes a worker from the audio thread. Posting must never block or allocate, so on Linux
        this is a POSIX semaphore (sem_post is a lock-free atomic plus a futex wake). Elsewhere it
        falls back to JUCE's event, whose signal takes a short lock.
    */
    class WakeSignal
    {
    public:
       #if JUCE_LINUX || JUCE_BSD
        WakeSignal()  { sem_init (&semaphore, 0, 0); }
        ~WakeSignal() { sem_destroy (&semaphore); }

        void post() noexcept { sem_post (&semaphore); }

        /** Waits until posted or until the timeout; true when posted. */
        bool wait (int timeoutMs) noexcept
        {
            timespec deadline {};
            clock_gettime (CLOCK_REALTIME, &deadline);
            deadline.tv_sec += timeoutMs / 1000;
            deadline.tv_nsec += static_cast<long> (timeoutMs % 1000) * 1000000L;

            if (deadline.tv_nsec >= 1000000000L)
            {
                ++deadline.tv_sec;
                deadline.tv_nsec -= 1000000000L;
            }

            while (sem_timedwait (&semaphore, &deadline) != 0)
                if (errno != EINTR)
                    return false;

            return true;
        }

    private:
        sem_t semaphore {};
       #else
        void post() noexcept { event.signal(); }
        bool wait (int timeoutMs) noexcept { return event.wait (timeoutMs); }

    private:
        juce::WaitableEvent event;
       #endif

        JUCE_DECLARE_NON_COPYABLE (WakeSignal)
    };
}
