#pragma once

#include "engine/CaptureSlotPool.h"
#include "engine/DerivedCounts.h"
#include "engine/MatrixControl.h"
#include "engine/PeakHistory.h"
#include "engine/CaptureTrimmer.h"
#include "engine/OnsetDetector.h"

#include <array>
#include <atomic>
#include <vector>

namespace corvel
{
    /**
        The per-sample hit detector of the audio thread: finds each hit, records it from a few
        milliseconds before, follows it until it has died away, splits it when a new hit arrives,
        and hands each finished capture that trimming will keep to the worker.

        It records into the pool's preallocated slots and decides at the end of each capture
        whether it will be stored and whether that fills the matrix, so listening stops at the
        same sample as if the capture had been stored at once. Real-time safe after prepare: no
        allocation, no lock, work bounded by the block size plus a constant per capture end.
    */
    class CaptureRecorder
    {
    public:
        /** The engine state the recorder reads and changes. */
        struct Links
        {
            CaptureSlotPool& pool;
            MatrixControl& control;
            std::atomic<bool>& listening;       // cleared when a capture fills the matrix
            const std::atomic<bool>& resetPending; // captures that end meanwhile are discarded
        };

        explicit CaptureRecorder (Links);

        /** Sizes the work buffers for the counts. Not real-time. Leaves the detector idle. */
        void prepare (const DerivedCounts&);

        /** Drops an open capture unstored, empties the pre-roll ring and starts the stream
            position anew at 0. */
        void reset() noexcept;

        /** Switches how hits are found; an open capture is dropped. */
        void setMode (DetectionMode) noexcept;
        DetectionMode getMode() const noexcept { return mode; }

        /** Empties the pre-roll ring (listening starts again without old audio). */
        void clearPreRoll() noexcept;

        /** Runs the detector over one block of the given input channels (those beyond the
            capture channels are ignored). Returns the block's largest level. */
        float process (const float* const* input, int numInputChannels, int numSamples) noexcept;

        /** The retrigger cool-down; may be changed from any thread. */
        void setCooldownSamples (int samples) noexcept { cooldownSamples.store (samples, std::memory_order_relaxed); }
        int getCooldownSamples() const noexcept { return cooldownSamples.load (std::memory_order_relaxed); }

        bool isCapturing() const noexcept { return capturingFlag.load (std::memory_order_relaxed); }
        int getCaptureWritePosition() const noexcept { return captureWritePosition; }

        /** Captures lost because the worker still held every slot. */
        int getDroppedCaptures() const noexcept { return droppedCaptures.load(); }

    private:
        struct BlockInput { const float* const* channels; int numChannels; };

        void runChunk (const BlockInput&, int chunkStart, int chunkLength) noexcept;
        void appendSample (const BlockInput&, int sampleIndex, float level) noexcept;
        int appendRun (const BlockInput&, int chunkStart, int k, int chunkLength, int cooldown) noexcept;
        bool isRetrigger (float level, int cooldown) const noexcept;
        void flushPendingAppends (const BlockInput&) noexcept;
        void syncPreRollRing (const BlockInput&, int upToSample) noexcept;
        void splitCapture (const BlockInput&, int sampleIndex, float level) noexcept;
        int findSplitPoint() noexcept;
        int copyRetriggerCarrySamples (int from, int to) noexcept;
        void beginCapture (int preRollCount, int onsetHint) noexcept;
        void finishCapture (int endIndex) noexcept;
        void resetCaptureRun (bool open) noexcept;
        void notePeaksOfWrittenRange (int from, int to) noexcept;
        void notePeak (int index, float level) noexcept;
        void restartStream() noexcept;
        float* const* captureChannels() noexcept;

        // Onset mode
        void runOnsetChunk (const BlockInput&, int chunkStart, int chunkLength) noexcept;
        int processOnsetRun (const BlockInput&, int chunkStart, int k, int end) noexcept;
        int appendOnsetRun (const BlockInput&, int chunkStart, int k, int end) noexcept;
        void writeHistory (const BlockInput&, int chunkStart, int chunkLength) noexcept;
        void startOnsetCapture (const BlockInput&, juce::int64 onset, juce::int64 lastSample) noexcept;

        Links links;
        DerivedCounts counts;
        TrimRules trimRules;
        DetectionMode mode = DetectionMode::level;
        std::atomic<int> cooldownSamples { 1 };

        // Detector running state
        bool capturing = false;
        bool discarding = false;    // an open capture that got no slot: followed, not recorded
        int currentSlot = -1;       // the slot being recorded into; kept while nothing is stored
        std::uint32_t captureEpoch = 0;
        int captureWritePosition = 0;
        int preRollWritePosition = 0;
        int silenceRunSamples = 0;
        int quietRunSamples = 0;
        int onsetSearchStart = 0;
        float envelope = 0.0f;
        float capturePeak = 0.0f;   // newest record of the peak history, cached
        PeakHistory peakHistory;
        juce::int64 blockStart = 0;      // stream position of the block's first sample
        juce::int64 captureStart = 0;    // stream position of the open capture's first sample
        juce::AudioBuffer<float> preRollBuffer;
        juce::AudioBuffer<float> carryBuffer;
        std::atomic<bool> capturingFlag { false };
        std::atomic<int> droppedCaptures { 0 };

        // The decisions are made sample by sample; the work around them is batched: levels are
        // computed for a chunk at once, appended samples are copied in runs, and the ring is
        // brought up to date only when a capture opens and at the end of each chunk.
        static constexpr int chunkSize = 256;
        std::array<float, chunkSize> levels {};
        int pendingAppendStart = 0;
        int pendingAppendLength = 0;
        int pendingAppendDestination = 0;
        int ringSyncedUpTo = 0;

        // Split search work arrays (retriggerSearchSamples each)
        std::vector<float> splitLevels;
        std::vector<int> splitWindow;

        // Onset mode: the detector and the input of the recent past (a capture starts there, before
        // the onset that was found late). Both modes: whether a capture cut at full length still
        // sounds, and (Level mode) for how long the input has been below the silence level since.
        OnsetDetector onsetDetector;
        juce::AudioBuffer<float> historyBuffer;
        int onsetLead = 1;          // a capture starts this long before its onset
        int onsetSearchMargin = 1;  // trimming looks for the onset from this long before it
        int clearSearchMargin = 1;  // ... or this long, when the onset was placed exactly
        bool blockedUntilQuiet = false;
        int quietSinceCut = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureRecorder)
    };
}
