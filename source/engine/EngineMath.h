#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>

namespace corvel
{
    /** Nearest integer with ties to even (the default floating-point rounding mode): 220.5 -> 220. */
    inline int roundTiesToEven (double value)
    {
        return static_cast<int> (std::nearbyint (value));
    }

    /** The retrigger cool-down in samples for a cool-down in milliseconds (clamped to 20..500). */
    inline int cooldownSamples (int milliseconds, double sampleRate)
    {
        const auto ms = juce::jlimit (20, 500, milliseconds);
        return juce::jmax (1, roundTiesToEven (ms * sampleRate / 1000.0));
    }

    /** Input that is NaN or infinite counts as silence for detection and capture. */
    inline float sanitise (float sample) noexcept
    {
        return std::isfinite (sample) ? sample : 0.0f;
    }

    /** Largest finite magnitude of a block; non-finite samples count as 0. */
    inline float blockMagnitude (const float* samples, int numSamples) noexcept
    {
        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, std::abs (sanitise (samples[i])));

        return peak;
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
