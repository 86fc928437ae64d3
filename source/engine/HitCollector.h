#pragma once

#include "engine/CaptureRecorder.h"
#include "engine/EngineSettings.h"

#include <vector>

namespace corvel
{
    /**
        The recorder over a whole recording with no matrix limit: every capture that trimming
        keeps, in time order, with where it begins in the stream. In Level mode these are exactly
        the captures the engine would store one after another if its store had no limit.

        For tools on a thread of their own: the captures are finished on the calling thread.
    */
    class HitCollector
    {
    public:
        struct Hit
        {
            juce::int64 startSample = 0; // stream index of the first kept sample (in Level mode it may be negative: its pre-roll before the stream is silence)
            TrimmedCapture capture;
        };

        HitCollector (const EngineSettings&, double sampleRate, int numChannels);

        /** The next block of the stream (every channel is an input). */
        void process (const juce::AudioBuffer<float>& block);

        /** The hits finished so far, oldest first; they are handed over once. */
        std::vector<Hit> takeHits();

        double getSampleRate() const noexcept { return counts.sampleRate; }

    private:
        void finishSubmitted();

        DerivedCounts counts;
        MatrixControl control;
        CaptureSlotPool pool;
        std::atomic<bool> listening { true }, resetPending { false };
        CaptureRecorder recorder { { pool, control, listening, resetPending } };
        std::vector<Hit> hits;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HitCollector)
    };
}
