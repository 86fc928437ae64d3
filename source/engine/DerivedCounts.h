#pragma once

#include "engine/EngineMath.h"

#include <cmath>

namespace corvel
{
    /** Every duration the engine works with, as sample counts at one sample rate. Derived when the
        engine is prepared; a non-positive rate counts as 44100 Hz. */
    struct DerivedCounts
    {
        double sampleRate = 44100.0;
        int captureChannels = 2;
        int maxCaptureSamples = 0;      // 5 s: the longest capture
        int preRollSamples = 0;         // 5 ms of input before a hit
        int silenceEndSamples = 0;      // 350 ms of near-silence end a capture
        int minCaptureSamples = 0;      // 30 ms: shorter captures are dropped
        int quietGapSamples = 0;        // 10 ms of quiet make a clean retrigger
        int retriggerSearchSamples = 0; // 12 ms: split search span and carry length
        int retriggerCooldownSamples = 0;
        int splitHalfWidth = 1;         // 0.35 ms: half-width of the split search's level window
        float envelopeDecay = 0.995f;   // a 12 ms release

        static DerivedCounts derive (double rate, int channels, int cooldownMs)
        {
            DerivedCounts counts;
            counts.sampleRate = rate > 0.0 ? rate : 44100.0;
            counts.captureChannels = juce::jmax (1, channels);

            const auto r = counts.sampleRate;
            counts.maxCaptureSamples = roundTiesToEven (5.0 * r);
            counts.preRollSamples = atLeastOneSample (0.005, r);
            counts.silenceEndSamples = atLeastOneSample (0.35, r);
            counts.minCaptureSamples = atLeastOneSample (0.03, r);
            counts.quietGapSamples = atLeastOneSample (0.01, r);
            counts.retriggerSearchSamples = atLeastOneSample (0.012, r);
            counts.retriggerCooldownSamples = cooldownSamples (cooldownMs, r);
            counts.splitHalfWidth = atLeastOneSample (0.00035, r);
            counts.envelopeDecay = std::exp (-1.0f / (0.012f * static_cast<float> (r)));
            return counts;
        }
    };
}
