#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace corvel
{
    /**
        corvel-sample's plug-in player, run as a process of its own from a thread of its own: it
        plays a plan into an instrument plug-in offline, faster than real time, into a recording.
        A plug-in that crashes takes only that process down. Progress and the outcome are read
        from any thread.
    */
    class PluginPlayerProcess : private juce::Thread
    {
    public:
        PluginPlayerProcess (juce::File tool, juce::String plugin, juce::File plan, juce::File recording, double sampleRate);
        ~PluginPlayerProcess() override;

        void start() { startThread(); }

        /** Stops the player (the recording is left unfinished). */
        void cancel();

        double progress() const noexcept { return fraction.load(); }
        bool isFinished() const noexcept { return finished.load(); }

        /** Once finished: ok, or why not in words. */
        juce::Result result() const;

        /** Where corvel-sample is: CORVEL_SAMPLE, beside the app, in the build tree the app was
            built in, or on the PATH. A missing file when it is nowhere. */
        static juce::File findTool();

        /** The lines the player marks as its own. */
        static constexpr const char* tag = "corvel-player:";

    private:
        void run() override;
        bool startProcess();

        const juce::File tool, plan, recording;
        const juce::String plugin;
        const double rate;
        juce::ChildProcess process;
        juce::CriticalSection processLock;   // start and kill, from two threads
        bool started = false, exited = false; // under the lock: a process reaped is never killed
        std::atomic<double> fraction { 0.0 };
        std::atomic<bool> finished { false };
        juce::String error;   // written by the thread before `finished`

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPlayerProcess)
    };
}
