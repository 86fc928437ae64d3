#pragma once

#include "engine/capture/CaptureWriter.h"
#include "engine/CaptureTrimmer.h"
#include "engine/OnsetDetector.h"
#include "engine/onset/QuietestFrame.h"

namespace corvel
{
    /**
        The Onset mode's hit finder: a capture opens at each onset the OnsetDetector accepts, a
        few milliseconds before it, and ends just before the next onset's capture, when the sound
        has died away, or at full length.

        The detector decides each onset at a fixed sample some milliseconds after it, so the input
        of the recent past is kept in a history ring and a capture begins with a copy from there,
        made over the blocks that follow (a bounded amount per sample, faster than the ring is
        overwritten) and finished at once only should the capture end before.
        Every event happens at a fixed sample of the stream, never at a block boundary, so the
        captures do not depend on the block size. Real-time safe after prepare; work bounded by
        the samples given plus a constant per onset (what of its decision and of its copy the
        blocks before have not done).
    */
    class OnsetHitDetector
    {
    public:
        explicit OnsetHitDetector (CaptureWriter&);

        /** `chunkSize`: the most samples process() is given at once. */
        void prepare (const DerivedCounts&, const TrimRules&, int chunkSize);

        /** A new stream from position 0. The history is not cleared: a capture copies only
            samples of the new stream from it, which are written before they are read. */
        void restart() noexcept;

        /** Runs over one chunk of a block at stream position `chunkPosition`: `levels` receives
            the chunk's DC-free levels. */
        void process (const BlockInput&, float* levels, int chunkStart, int chunkLength,
                      juce::int64 chunkPosition, int cooldown) noexcept;

    private:
        int processRun (const BlockInput&, const float* levels, int chunkStart, int k, int end, juce::int64 chunkPosition) noexcept;
        bool provisionalStandsOut (juce::int64 endingBy) const noexcept;
        void judgeProvisional (const BlockInput&, juce::int64 endingBy) noexcept;
        int appendRun (const BlockInput&, const float* levels, int chunkStart, int k, int end) noexcept;
        void writeHistory (const BlockInput&, int chunkStart, int chunkLength, juce::int64 chunkPosition) noexcept;
        void startCapture (const BlockInput&, juce::int64 onset, juce::int64 lastSample) noexcept;
        void closeCapture (int length) noexcept;
        void copyFromHistory (int budget) noexcept;

        CaptureWriter& writer;
        DerivedCounts counts;
        OnsetDetector detector;
        juce::AudioBuffer<float> historyBuffer;
        int onsetLead = 1;          // a capture starts at most this long before its onset
        int leadBeyondMargin = 1;   // ... this long before where trimming looks for it
        int onsetSearchMargin = 1;  // trimming looks for the onset from this long before it
        int clearSearchMargin = 1;  // ... or this long, when the onset was placed exactly
        int bandSearchMargin = 1;   // ... or this long, for a note heard only in its new bands
        int silenceRunSamples = 0, shortestCapture = 1;
        float captureSilenceLevel = 0.0f;
        bool blockedUntilQuiet = false; // after a capture cut at full length, until it dies away

        // A capture opened at the stream's very start is kept only if its hit stands over the
        // quietest of what follows it (for up to provisionalSamples after its onset) as a hit
        // stands over the noise: steady noise there is not a hit.
        bool provisional = false;
        float provisionalPeak = 0.0f;
        juce::int64 provisionalUntil = 0;
        int provisionalSamples = 0;
        QuietestFrame followingFrames;

        // The open capture's first samples still to be copied from the history: [copied, copyEnd).
        int copied = 0, copyEnd = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnsetHitDetector)
    };
}
