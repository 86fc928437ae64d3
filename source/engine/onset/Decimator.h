#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        Lowers a stream's sample rate by a power of two for an analysis that needs only its low
        band: a cascade of linear-phase half-band low-passes (Kaiser-windowed sincs), each
        halving the rate and evaluated only at the samples it keeps. Everything below
        `passEdge` comes through at unit gain; everything that would fold back below it is at
        least 70 dB down.

        Real-time safe after prepare.
    */
    class Decimator
    {
    public:
        Decimator() = default;

        /** The largest power-of-two factor whose lower rate still holds `passEdge` and a
            transition band above it (1 when the rate is already that low). */
        static int factorFor (double sampleRate, double passEdge) noexcept;

        /** Designs the stages for the factor (a power of two). Not real-time. */
        void prepare (double sampleRate, int factorToUse, double passEdge);

        /** Starts a new stream: silence before it, the next sample is the first of a group. */
        void reset() noexcept;

        /** Filters `numSamples` samples; each one that completes a group of factor() writes a
            sample to `out`. Returns how many were written. */
        int process (const float* in, int numSamples, float* out) noexcept;

        int factor() const noexcept { return 1 << static_cast<int> (stages.size()); }

        /** How many input samples the filters delay what they pass. */
        int delay() const noexcept;

    private:
        /** One halving, a block at a time. Of each pair of samples, the second ones meet the
            filter's taps at even distances and the first ones only its centre (the others are
            zero in a half-band filter): each output is a dot product over second samples plus
            half of one first sample. Outputs are worked out a tap at a time across the block,
            which vectorises without sums across lanes. */
        struct HalfBand
        {
            void design (double rate, double passEdge, int maxInput);
            void reset() noexcept;
            int process (const float* in, int numSamples, float* out) noexcept; // at most maxInput

            std::vector<float> taps;     // for the second samples, oldest first
            std::vector<float> seconds;  // the taps.size() - 1 before this block's, then this block's
            std::vector<float> firsts;   // the `back` before this block's pairs, then this block's
            int back = 0, centre = 0;    // back: how many pairs behind its second sample a pair's centre lies
            int pendingFirst = 0;        // 1 when the last block ended between the samples of a pair
        };

        static constexpr int maxBlock = 1024;
        std::vector<HalfBand> stages;
        std::vector<float> scratch[2];   // one stage's output, the next one's input

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Decimator)
    };
}
