/*
 * Turns SIGTERM into a call on the message thread: the handler only sets an atomic flag, which a
 * 100 ms timer clears and acts on.
 */
#include "app/TerminationWatcher.h"

#include <atomic>
#include <csignal>
#include <utility>

namespace corvel
{
    namespace
    {
        std::atomic<bool> terminationRequested { false };

        void requestTermination (int) { terminationRequested.store (true); }
    }

    TerminationWatcher::TerminationWatcher (std::function<void()> onTermination) : quit (std::move (onTermination))
    {
        struct sigaction action {};
        action.sa_handler = requestTermination;
        sigemptyset (&action.sa_mask);
        sigaction (SIGTERM, &action, nullptr);
        startTimer (100);
    }

    TerminationWatcher::~TerminationWatcher() { stopTimer(); }

    void TerminationWatcher::timerCallback()
    {
        // exchange clears the flag as it reads it, so several signals arriving between two ticks
        // give one quit.
        if (terminationRequested.exchange (false) && quit != nullptr)
            quit();
    }
}
