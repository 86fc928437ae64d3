/*
 * Runs corvel-sample's player-child as a separate process from a thread of its own, reading its
 * output for tagged lines that become progress, a recorded flag and an error. The process handle
 * is shared by this thread, which starts it, and by cancel, which may kill it from another thread.
 * processLock, together with started and exited, makes a kill happen only after a start and before
 * the process is reaped. error is written before finished is set, so result is read once
 * isFinished is true.
 */
#include "PluginPlayerProcess.h"

namespace corvel
{
    PluginPlayerProcess::PluginPlayerProcess (juce::File t, juce::String p, juce::File pl, juce::File r, double sampleRate)
        : juce::Thread ("Corvel plug-in player"), tool (std::move (t)), plan (std::move (pl)), recording (std::move (r)),
          plugin (std::move (p)), rate (sampleRate)
    {
    }

    PluginPlayerProcess::~PluginPlayerProcess()
    {
        // The thread must stop before the members it uses are destroyed.
        cancel();
    }

    void PluginPlayerProcess::cancel()
    {
        // The flag is set before the lock is taken, so a startProcess that comes later starts
        // nothing.
        signalThreadShouldExit();

        {
            const juce::ScopedLock hold (processLock);

            // Only a process that was started and not yet marked exited is killed.
            if (started && ! exited)
                process.kill();
        }

        // A killed process ends its output, so the read loop finds it no longer running and the
        // thread returns.
        stopThread (5000);
    }

    juce::Result PluginPlayerProcess::result() const
    {
        return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
    }

    juce::File PluginPlayerProcess::findTool()
    {
        // Only an absolute path is taken; an empty or relative value falls through to the searches
        // below.
        if (const auto given = juce::SystemStats::getEnvironmentVariable ("CORVEL_SAMPLE", {}); juce::File::isAbsolutePath (given))
            return juce::File (given);

        // For a build tree, three getParentDirectory calls reach Corvel_artefacts:
        // build/Corvel_artefacts/Release/Standalone/Corvel gives build/corvel-sample.
        const auto app = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

        // Installed beside the app; in a build tree, the app is Corvel_artefacts/<config>/Standalone/Corvel.
        for (const auto& candidate : { app.getSiblingFile ("corvel-sample"),
                                       app.getParentDirectory().getParentDirectory().getParentDirectory().getSiblingFile ("corvel-sample") })
            if (candidate.existsAsFile())
                return candidate;

        // PATH is split on colons, and relative entries are skipped.
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile ("corvel-sample").existsAsFile())
                return juce::File (folder).getChildFile ("corvel-sample");

        // When nothing is found, the returned path does not exist, and run reports that the tool
        // is not installed.
        return app.getSiblingFile ("corvel-sample");
    }

    bool PluginPlayerProcess::startProcess()
    {
        const juce::ScopedLock hold (processLock);

        // A cancel that came first starts nothing.
        if (threadShouldExit())
            return false;

        // started is written under the lock, so cancel either sees no process or kills the started
        // one.
        started = process.start (juce::StringArray { tool.getFullPathName(), "player-child", plugin, plan.getFullPathName(),
                                                     recording.getFullPathName(), "--rate", juce::String (rate) });
        return started;
    }

    void PluginPlayerProcess::run()
    {
        if (! tool.existsAsFile())
        {
            error = "CORVEL-SAMPLE IS NOT INSTALLED BESIDE THE APP: PLUG-INS CANNOT BE PLAYED";
        }
        else if (! startProcess())
        {
            error = threadShouldExit() ? "CANCELLED" : "THE PLUG-IN PLAYER DID NOT START";
        }
        else
        {
            juce::String pending, pluginError;
            auto recorded = false;
            char byte = 0;

            while (! threadShouldExit())
            {
                // A byte at a time: a larger read waits for the whole of it, and the progress
                // lines would come in bursts.
                if (process.readProcessOutput (&byte, 1) <= 0)
                {
                    // When a read brings nothing, the loop ends only once the process has ended;
                    // otherwise it reads again.
                    if (! process.isRunning())
                        break;

                    continue;
                }

                pending += juce::String::fromUTF8 (&byte, 1);

                while (pending.containsChar ('\n'))
                {
                    // trim also drops a carriage return before the newline.
                    const auto line = pending.upToFirstOccurrenceOf ("\n", false, false).trim();
                    pending = pending.fromFirstOccurrenceOf ("\n", false, false);

                    // Output without the tag is ignored.
                    if (! line.startsWith (tag))
                        continue;

                    const auto message = line.fromFirstOccurrenceOf (tag, false, false).trim();

                    if (message.startsWith ("progress "))
                        fraction.store (message.fromFirstOccurrenceOf ("progress ", false, false).getDoubleValue());
                    else if (message == "recorded")
                        recorded = true;
                    else if (message.startsWith ("error "))
                        pluginError = message.fromFirstOccurrenceOf ("error ", false, false);
                }
            }

            {
                const juce::ScopedLock hold (processLock);
                // Marked exited early when it already ended, so a cancel during the wait below
                // kills only a process that is still running.
                exited = ! process.isRunning();
            }

            process.waitForProcessToFinish (5000);

            {
                const juce::ScopedLock hold (processLock);
                // After the wait the process counts as exited either way, so no later cancel kills
                // it.
                exited = true;
            }

            // A plug-in that crashes as it is unloaded, after the whole plan, loses nothing.
            if (threadShouldExit())
                error = "CANCELLED";
            else if (! recorded)
                error = pluginError.isNotEmpty() ? pluginError.toUpperCase() : juce::String ("THE PLUG-IN STOPPED BEFORE THE END OF THE PLAN");
        }

        // Set last, so a reader that sees finished also sees error.
        finished.store (true);
    }
}
