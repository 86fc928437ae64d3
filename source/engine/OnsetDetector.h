#pragma once

#include "engine/onset/AnalysisHistory.h"
#include "engine/onset/AubioOnsets.h"
#include "engine/onset/BandNovelty.h"
#include "engine/onset/InputAnalysis.h"
#include "engine/onset/LevelJumps.h"
#include "engine/onset/OnsetGate.h"
#include "engine/onset/NoiseFloor.h"
#include "engine/onset/OnsetPlacement.h"
#include "engine/onset/OnsetQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace corvel
{
    /**
        Finds the hits of the Onset mode: aubio's onset detector, hop by hop, plus what a sampler
        needs on top of it. This class only wires the parts in engine/onset:

        - the input is analysed (InputAnalysis) and kept for a while (AnalysisHistory);
        - onsets are reported by aubio (AubioOnsets), by clear jumps of the level
          (LevelJumps) and by energy new in some bands under a ringing sound (BandNovelty),
          and wait in an OnsetQueue;
        - each is decided at a fixed sample a little after it (once the audio that decides it
          has arrived), so the result never depends on the block size: placed at sample level
          (OnsetPlacement), then kept when it is a hit (OnsetGate). Both are worked out over
          the blocks before the decision, a bounded amount per sample analysed, so the block
          that decides has little left to do;
        - hits quieter than the Level mode's threshold, or lost in the noise, are ignored: the
          NoiseFloor is measured while nothing is captured or being decided, and the level at
          which a sound has died away follows it.

        Real-time safe after prepare: aubio's objects and every buffer are made there. reset()
        and every call do work bounded by the samples they are given.
    */
    class OnsetDetector
    {
    public:
        OnsetDetector() = default;

        /** Creates aubio's detector for the rate. Not real-time. */
        void prepare (double sampleRate, int numChannels);

        /** Starts a new stream at absolute sample 0. */
        void reset() noexcept;

        /** The retrigger cool-down: closer to the last hit, only the stroke of a roll, with an
            attack of its own, is a hit (and never under 28 ms after it: a flam is one hit). */
        void setMinimumInterval (int samples) noexcept;

        /** Analyses the next samples of the stream: writes their DC-free levels (largest
            magnitude over the channels) to `levels` and feeds aubio hop by hop. */
        void analyse (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept;

        /** Accounts analysed levels, in stream order, towards the noise floor; `idle` when no
            capture was open at these samples (only such samples count). */
        void noteLevels (const float* levels, int numSamples, bool idle) noexcept { noise.process (levels, numSamples, idle); }

        /** A frame's peak known to be the input's noise: what a capture taken for a hit held. */
        void noteQuietFrame (float peak) noexcept { noise.addMeasuredFrame (peak); }

        /** Absolute index of the sample at which the oldest reported onset is decided. */
        juce::int64 nextDecision() const noexcept { return queue.nextDecision(); }

        /** Call at sample nextDecision(): the onset placed at sample level when it is a hit worth
            capturing, -1 when not. */
        juce::int64 decide() noexcept;

        /** Whether the onset decide() returned last was placed by a clear rise of the level
            (exact), rather than by its attack under a louder sound (placed a few ms late). */
        bool wasPlacedClearly() const noexcept { return placement.wasClear(); }

        /** Whether the onset decide() returned last was heard only by its new bands: a note
            under a louder one, whose attack the placement finds later still. */
        bool wasHeardInBands() const noexcept { return lastInBands; }

        /** Whether the onset decide() returned last came at the stream's very start, before any
            noise was measured: a hit only if it then stands over what follows it as a hit
            stands over the noise (steady noise at the start of a stream looks like a hit
            starting at once). */
        bool wasProvisional() const noexcept { return lastProvisional; }

        /** The loudest level over the gate of the onset decide() returned last. */
        float acceptedPeak() const noexcept { return lastPeak; }

        /** The span after an onset over which its peak is taken. */
        int gateSamples() const noexcept { return gateLength; }

        /** The analysed level at a stream position still in the history (0 elsewhere). */
        float levelAt (juce::int64 position) const noexcept { return history.levelAt (position); }

        /** Below this level a sound counts as died away: the silence level, above the noise. */
        float silenceLevel() const noexcept { return noise.silenceLevel(); }

        /** Whether a level is loud enough to start a hit over the current noise floor. */
        float hitLevel() const noexcept { return noise.hitLevel(); }

        /** Samples analysed since the last reset. */
        juce::int64 position() const noexcept { return history.size(); }

        /** Latest possible decision delay after an onset (for sizing buffers). */
        int maxDecisionDelay() const noexcept;

    private:
        void analysePart (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept;
        void addCandidate (juce::int64 reported, juce::int64 knownAt, bool newInBands = false) noexcept;
        bool isSecondReport (const OnsetQueue::Entry&) const noexcept;
        void prepareNextDecision (int budget) noexcept;
        int reportDelay() const noexcept;
        juce::int64 closestHits() const noexcept;

        int hopSize = 256, hopFill = 0;
        int minimumInterval = 1, intervalTolerance = 1, gateLength = 0, leastRollGap = 1;
        juce::int64 lastAccepted = -1;
        bool lastProvisional = false, lastInBands = false;
        float lastPeak = 0.0f;

        AubioOnsets aubio;
        InputAnalysis input;
        AnalysisHistory history;
        LevelJumps jumps;
        BandNovelty bands;
        OnsetQueue queue;
        OnsetPlacement placement;
        OnsetGate gate;
        NoiseFloor noise;
        std::vector<float> monoScratch, attackScratch;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnsetDetector)
    };
}
