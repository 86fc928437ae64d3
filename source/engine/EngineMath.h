#pragma once

#include "engine/EngineConstants.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace corvel
{
    /** Nearest integer with ties to even (the default floating-point rounding mode): 220.5 -> 220. */
    inline int roundTiesToEven (double value)
    {
        return static_cast<int> (std::nearbyint (value));
    }

    /** A duration in seconds as a sample count of at least one. */
    inline int atLeastOneSample (double seconds, double sampleRate)
    {
        return juce::jmax (1, roundTiesToEven (seconds * sampleRate));
    }

    /** The retrigger cool-down in samples for a cool-down in milliseconds (clamped to its limits). */
    inline int cooldownSamples (int milliseconds, double sampleRate)
    {
        const auto ms = juce::jlimit (cooldown::minMs, cooldown::maxMs, milliseconds);
        return juce::jmax (1, roundTiesToEven (ms * sampleRate / 1000.0));
    }

    /** Magnitude of a sample; NaN and infinity count as silence. Written so that it vectorises:
        NaN fails the comparison. */
    inline float finiteMagnitude (float v) noexcept
    {
        const auto a = std::abs (v);
        return a <= std::numeric_limits<float>::max() ? a : 0.0f;
    }

    /** Copies samples, replacing NaN and infinity with 0. */
    inline void copySanitised (float* destination, const float* source, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            destination[i] = std::abs (source[i]) <= std::numeric_limits<float>::max() ? source[i] : 0.0f;
    }

    /** Largest finite magnitude of a block; non-finite samples count as 0. */
    inline float blockMagnitude (const float* samples, int numSamples) noexcept
    {
        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, finiteMagnitude (samples[i]));

        return peak;
    }

    /** The level of one frame: its largest magnitude over the channels. */
    inline float frameLevel (const float* const* channels, int numChannels, int index) noexcept
    {
        float level = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            level = juce::jmax (level, std::abs (channels[c][index]));

        return level;
    }

    /** frameLevel of `count` frames from `first` on, into `levels`: in passes that vectorise. */
    inline void frameLevels (const float* const* channels, int numChannels, int first, int count, float* levels) noexcept
    {
        std::fill (levels, levels + count, 0.0f);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* samples = channels[c] + first;

            for (int j = 0; j < count; ++j)
                levels[j] = juce::jmax (levels[j], std::abs (samples[j]));
        }
    }

    /** Raises an atomic to value when value is larger; never lowers it. */
    inline void raiseAtomicMax (std::atomic<float>& target, float value) noexcept
    {
        auto current = target.load();

        while (value > current && ! target.compare_exchange_weak (current, value))
        {
        }
    }
}
