#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // JUCE's Linux message loop step; modal loops are off in this build, so tests pump by hand.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace corvel::test
{
    /** Runs the message loop for the given time. */
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);

        do
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }

            juce::Thread::sleep (1);
        }
        while (juce::Time::getMillisecondCounter() < end);
    }

    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            pumpMessages (5);
        }

        return true;
    }
}
