#pragma once

#include "engine/capture/CaptureWriter.h"
#include "engine/capture/LevelHitDetector.h"
#include "engine/capture/OnsetHitDetector.h"
#include "engine/CaptureTrimmer.h"
#include "engine/EngineConstants.h"

#include <array>
#include <atomic>

namespace corvel
{
    /**
        Capture on the audio thread: finds each hit, records it from a few milliseconds before,
        follows it until it has died away, splits it when a new hit arrives, and hands each
        finished capture that trimming will keep to the worker. It wires the parts in capture/:
        a CaptureWriter (slot, appends, pre-roll and carry rings, admission and hand-over)
        shared by the LevelHitDetector and the OnsetHitDetector, one of which runs.

        It works through each block in chunks, measuring every sample's level once. Real-time
        safe after prepare: no allocation, no lock, work bounded by the block size plus a
        constant per capture end.
    */
    class CaptureRecorder
    {
    public:
        using Links = CaptureWriter::Links;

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

        bool isCapturing() const noexcept { return writer.isCapturing(); }
        int getCaptureWritePosition() const noexcept { return writer.length(); }

        /** Captures lost because the worker still held every slot. */
        int getDroppedCaptures() const noexcept { return writer.getDroppedCaptures(); }

    private:
        void restartStream() noexcept;

        DerivedCounts counts;
        DetectionMode mode = DetectionMode::level;
        std::atomic<int> cooldownSamples { 1 };
        juce::int64 blockStart = 0; // stream position of the block's first sample

        CaptureWriter writer;
        LevelHitDetector levelDetector { writer };
        OnsetHitDetector onsetDetector { writer };

        // Each sample's level (its largest magnitude over the channels) is measured once, a
        // chunk at a time.
        static constexpr int chunkSize = 256;
        std::array<float, chunkSize> levels {};

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureRecorder)
    };
}
