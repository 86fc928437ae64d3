#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace corvel
{
    /**
        aubio's onset detector ("default": high-frequency content, log-compressed magnitudes, its
        adaptive peak picker, silence gate and minimum distance), hop by hop. aubio's types stay
        inside: the rest of the engine sees samples and stream positions.

        Real-time safe after prepare.
    */
    class AubioOnsets
    {
    public:
        AubioOnsets();
        ~AubioOnsets();

        /** Makes aubio's objects for hops of `hopSize` samples (a window of two hops). Not real-time. */
        void prepare (int hopSize, double sampleRate);

        bool isPrepared() const noexcept { return objects != nullptr; }

        /** Starts a new stream at sample 0, without allocating. The peak picker is emptied over
            the samples before the first hop (see settle), so that a reset stays small. */
        void reset() noexcept;

        /** Goes on emptying the peak picker after a reset, in proportion to `numSamples` of the
            first hop: done by the time it is full. */
        void settle (int numSamples) noexcept;

        /** The hop to fill before processHop(): hopSize samples of the mono input. */
        float* hopInput() noexcept;

        /** Analyses the filled hop: the stream position of an onset found, or -1. */
        juce::int64 processHop() noexcept;

    private:
        struct Objects;
        std::unique_ptr<Objects> objects;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AubioOnsets)
    };
}
