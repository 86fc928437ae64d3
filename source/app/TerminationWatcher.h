#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace corvel
{
    /** A termination request from outside (logout, kill, a service manager) becomes an ordinary
        quit, so the state is stored as when the user quits. The signal handler only sets a flag;
        the message thread looks at it. One watcher at a time. */
    class TerminationWatcher : private juce::Timer
    {
    public:
        explicit TerminationWatcher (std::function<void()> onTermination);
        ~TerminationWatcher() override;

    private:
        void timerCallback() override;

        std::function<void()> quit;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TerminationWatcher)
    };
}
