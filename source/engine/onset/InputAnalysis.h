#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        The first step of onset finding, per sample: the input without its DC offset (a 10 Hz
        high-pass), its level (the largest magnitude over the channels), the mono mix aubio
        hears, and the magnitude of the second difference, which shows an attack even under a
        louder ringing note. NaN and infinity count as silence.

        Real-time safe after prepare; reset and process do work bounded by their sample count.
    */
    class InputAnalysis
    {
    public:
        void prepare (double sampleRate, int numChannels);
        void reset() noexcept;

        /** Analyses the next samples of the stream (at most maxChannels channels count). */
        void process (const float* const* channels, int numChannels, int numSamples,
                      float* levels, float* mono, float* attack) noexcept;

        /** Scratch for one channel's DC-free samples: process() takes at most this many at once. */
        static constexpr int maxSamples = 256;
        static constexpr int maxChannels = 8;

    private:
        void filterOne (int channel, const float* in, int numSamples, float* dcFree, float* attack) noexcept;
        void filterPair (int channel, const float* inA, const float* inB, int numSamples,
                         float* dcFreeA, float* dcFreeB, float* attack) noexcept;

        float dcCoefficient = 0.999f;
        std::vector<float> dcLastInput, dcLastOutput, previousInput; // per channel; the last two inputs
        std::vector<float> dcScratch;
    };
}
