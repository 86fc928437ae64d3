#pragma once

#include "engine/EngineConstants.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        The input's noise floor: the quietest 10 ms frame of the last few seconds without a
        capture. From it follow the level a hit must reach and the level at which a sound has
        died away; neither goes below the Level mode's.

        Real-time safe after prepare.
    */
    class NoiseFloor
    {
    public:
        void prepare (double sampleRate);
        void reset() noexcept;

        /** Accounts levels, in stream order; `idle` when no capture was open at these samples
            (only frames wholly idle count). */
        void process (const float* levels, int numSamples, bool idle) noexcept;

        float floor() const noexcept { return noiseFloor; }

        /** Whether a level is loud enough to start a hit over this floor. */
        float hitLevel() const noexcept;

        /** Below this level a sound counts as died away. */
        float silenceLevel() const noexcept { return currentSilenceLevel; }

    private:
        void endFrame() noexcept;

        std::vector<float> framePeaks;
        int frameLength = 480, frameFill = 0, framePosition = 0, framesSeen = 0;
        float framePeak = 0.0f;
        bool frameIdle = true;
        float noiseFloor = 0.0f;
        float currentSilenceLevel = levels::silence;
    };
}
