#pragma once

#include "SamplingPlan.h"
#include "engine/loops/LoopFinder.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace corvel
{
    /** What a corvel-sample command line asks for. */
    struct SampleOptions
    {
        enum class Command { plan, slice, play, instruments, playerChild };
        Command command = Command::plan;

        // plan
        std::string low = "C2", high = "C7", velocities = "6", curve = "linear";
        int step = 3, roundRobins = 2, channel = 1, program = 0;
        double hold = 3.0, maxTail = 8.0, gap = 0.3;
        std::string planOut = "plan.json", midiOut = "plan.mid";
        bool dryRun = false, releaseSamples = false;

        // slice and play
        std::string planFile, recording, plugin, outDir, name = "instrument", instruments = "sfz,dspreset";
        std::optional<float> gainDb, normalizeDb;
        bool resume = false, keepRecording = false;
        std::string loop = "auto";
        double crossfadeMs = LoopRules {}.crossfadeSeconds * 1000.0;

        // play, and the estimate of a plan
        double sampleRate = 48000.0;
        int blockSize = 256;
        int channels = 2;

        bool json = false;
    };

    /** Fills the options from the command line. Returns -1 to go on, or the exit status when
        the command line was handled already (help, or a usage error: 2). */
    int parseSampleOptions (int argc, const char* const* argv, SampleOptions&, std::ostream& out, std::ostream& err);

    /** The plan the plan options describe, or why they describe none. */
    std::optional<SamplingPlan> planFromOptions (const SampleOptions&, juce::String& error);
}
