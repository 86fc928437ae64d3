#pragma once

#include "engine/capture/CaptureWriter.h"
#include "engine/capture/SplitSearch.h"
#include "engine/CaptureTrimmer.h"
#include "engine/PeakHistory.h"

#include <vector>

namespace corvel
{
    /**
        The Level mode's hit finder, sample by sample: a capture opens, with its pre-roll, at the
        first sample at or above the start level; it ends after a long enough near-silence or at
        full length; a new hit while it sounds (a jump over its envelope, or a start after a quiet
        gap) splits it at the quietest point just before. A capture cut at full length blocks new
        hits until the input has been quiet for a gap.

        It decides at the end of each capture whether trimming will keep it (from the peaks
        noted as it was recorded), so only captures worth storing reach the worker. Real-time
        safe after prepare; work bounded by the samples given plus a constant per capture end.
    */
    class LevelHitDetector
    {
    public:
        explicit LevelHitDetector (CaptureWriter&);

        void prepare (const DerivedCounts&, const TrimRules&);

        /** Forgets the open capture's state and any block after a cut. */
        void reset() noexcept;

        /** Runs over one chunk of a block: `levels` are its samples' largest magnitudes over the
            channels, `chunkStart` its first sample's index in the block, `blockStart` the
            block's stream position. */
        void process (const BlockInput&, const float* levels, int chunkStart, int chunkLength,
                      juce::int64 blockStart, int cooldown) noexcept;

    private:
        int appendRun (const BlockInput&, const float* levels, int chunkStart, int k, int chunkLength, int cooldown) noexcept;
        void appendSample (const BlockInput&, int sampleIndex, float level) noexcept;
        bool isRetrigger (float level, int cooldown) const noexcept;
        void split (const BlockInput&, int sampleIndex, float level) noexcept;
        int findSplitPoint() noexcept;
        void open (int preRollCount) noexcept;
        void finish (int endIndex) noexcept;
        void resetRun() noexcept;
        void notePeak (int index, float level) noexcept;
        void notePeaksOfWrittenRange (int from, int to) noexcept;
        void notePeaksOf (const float* levels, int firstIndex, int count) noexcept;

        CaptureWriter& writer;
        DerivedCounts counts;
        TrimRules trimRules;

        // The open capture's running state
        int silenceRunSamples = 0;
        int quietRunSamples = 0;
        float envelope = 0.0f;
        float capturePeak = 0.0f;   // newest record of the peak history, cached
        PeakHistory peakHistory;

        // After a capture cut at full length: the rest of that sound is not a new hit
        bool blockedUntilQuiet = false;
        int quietSinceCut = 0;

        // The split search, the levels it searched (from capture index splitLevelsFrom on), and
        // room for the levels of the samples whose peaks are noted
        SplitSearch search;
        std::vector<float> splitLevels, peakLevels;
        int splitLevelsFrom = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelHitDetector)
    };
}
