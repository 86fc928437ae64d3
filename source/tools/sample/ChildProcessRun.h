#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvel
{
    /**
        Runs a program and reads its standard output line by line while it runs; its standard
        error goes to a file. Unlike juce::ChildProcess, it tells an exit from a crash.
    */
    struct ChildProcessRun
    {
        bool started = false;
        bool crashed = false;         // ended by a signal
        int exitStatus = -1;
        juce::String signalName;

        static ChildProcessRun run (const juce::StringArray& arguments, const juce::File& errorLog,
                                    const std::function<void (const juce::String& line)>& onLine);
    };
}
