#pragma once

#include "engine/EngineConstants.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        The input's noise floor: the quietest 10 ms frame of the last few seconds in which
        nothing was played. From it follow the level a hit must reach and the level at which a
        sound has died away; neither goes below the Level mode's.

        A frame counts only when no capture was open during it and no reported onset was being
        decided over it: otherwise a hit's own first frames, before its capture opens, would be
        taken for the noise (at the stream's start, the only frames there are). As onsets are
        reported some time after they happen, a frame is counted only once `commitDelay` samples
        have passed its end; a report must come no later than that after the start of the span
        it excludes.

        Real-time safe after prepare.
    */
    class NoiseFloor
    {
    public:
        void prepare (double sampleRate, int commitDelaySamples);
        void reset() noexcept;

        /** Frames overlapping [from, to) of the stream do not count. */
        void exclude (juce::int64 from, juce::int64 to) noexcept;

        /** Accounts levels, in stream order from the reset on; `idle` when no capture was open at
            these samples. */
        void process (const float* levels, int numSamples, bool idle) noexcept;

        /** Counts a frame's peak known to be noise, now. */
        void addMeasuredFrame (float peak) noexcept { commit ({ position, peak, true }, false); }

        float floor() const noexcept { return noiseFloor; }

        /** Whether any frame has counted since the reset. */
        bool isMeasured() const noexcept { return framesSeen > 0; }

        /** Whether a level is loud enough to start a hit over this floor. */
        float hitLevel() const noexcept { return hitLevelOver (noiseFloor); }

        /** The level a hit must reach over a floor. */
        static float hitLevelOver (float floorLevel) noexcept;

        /** Below this level a sound counts as died away. */
        float silenceLevel() const noexcept { return currentSilenceLevel; }

    private:
        struct Frame
        {
            juce::int64 end = 0;
            float peak = 0.0f;
            bool idle = false;
        };

        struct Span
        {
            juce::int64 from = 0, to = 0;
        };

        void endFrame() noexcept;
        void commitOldest() noexcept;
        void commit (const Frame&, bool mayBeExcluded = true) noexcept;
        bool isExcluded (const Frame&) const noexcept;

        std::vector<float> framePeaks;
        std::vector<Frame> waiting; // ended, not yet counted: a ring in stream order
        std::vector<Span> excluded; // a ring of the latest spans
        int frameLength = 480, frameFill = 0, framePosition = 0, framesSeen = 0;
        int waitingFirst = 0, waitingCount = 0, nextExcluded = 0;
        juce::int64 position = 0, commitDelay = 0;
        float framePeak = 0.0f;
        bool frameIdle = true;
        float noiseFloor = 0.0f;
        float currentSilenceLevel = levels::silence;
    };
}
