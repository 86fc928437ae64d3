#pragma once

#include "engine/EngineConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace corvel
{
    /**
        Finds the hits of the Onset mode: aubio's onset detector, hop by hop, plus what a sampler
        needs on top of it.

        - aubio reports onsets some milliseconds early or late, so each one is placed again at
          sample level, where the level starts to rise above what came before it.
        - Each onset is decided at a fixed sample, a little after it (once the audio that decides
          it has arrived), so the result never depends on the block size.
        - Hits quieter than the Level mode's threshold, or lost in the noise, are ignored: the
          noise floor is measured while no capture is open, and the level at which a sound has
          died away follows it. A DC offset is removed before anything is measured.

        Real-time safe after prepare: aubio's objects and every buffer are made there.
    */
    class OnsetDetector
    {
    public:
        OnsetDetector();
        ~OnsetDetector();

        /** Creates aubio's detector for the rate. Not real-time. */
        void prepare (double sampleRate, int numChannels);

        /** Starts a new stream at absolute sample 0. */
        void reset() noexcept;

        /** The least distance between two onsets (the retrigger cool-down). */
        void setMinimumInterval (int samples) noexcept;

        /** Analyses the next samples of the stream: writes their DC-free levels (largest
            magnitude over the channels) to `levels` and feeds aubio hop by hop. */
        void analyse (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept;

        /** Accounts analysed levels, in stream order, towards the noise floor; `idle` when no
            capture was open at these samples (only such samples count). */
        void noteLevels (const float* levels, int numSamples, bool idle) noexcept;

        /** Absolute index of the sample at which the oldest reported onset is decided. */
        juce::int64 nextDecision() const noexcept;

        /** Call at sample nextDecision(): the onset placed at sample level when it is a hit worth
            capturing, -1 when not. */
        juce::int64 decide() noexcept;

        /** Whether the onset decide() returned last was placed by a clear rise of the level
            (exact), rather than by its attack under a louder sound (placed a few ms late). */
        bool wasPlacedClearly() const noexcept { return lastPlacementWasClear; }

        /** Below this level a sound counts as died away: the silence level, above the noise. */
        float silenceLevel() const noexcept { return currentSilenceLevel; }

        /** Whether a level is loud enough to start a hit over the current noise floor. */
        float hitLevel() const noexcept;

        /** Samples analysed since the last reset. */
        juce::int64 position() const noexcept { return analysed; }

        /** Latest possible decision delay after an onset (for sizing buffers). */
        int maxDecisionDelay() const noexcept;

    private:
        struct Pending
        {
            juce::int64 reported = 0; // where aubio placed it
            juce::int64 decideAt = 0;
        };

        struct Aubio;

        float levelAt (juce::int64 index) const noexcept;
        float attackAt (juce::int64 index) const noexcept;
        juce::int64 refine (juce::int64 reported, juce::int64 limit) noexcept;
        void slidingMaximum (const float* values, int count, float* result, bool ahead) noexcept;
        int placeByLevel (const float* level, int count) noexcept;
        int placeByAttack (const float* attack, int count) noexcept;
        void endNoiseFrame() noexcept;
        void runAubioHop() noexcept;
        void analysePart (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept;
        void endJumpFrame() noexcept;
        void addCandidate (juce::int64 reported, juce::int64 knownAt) noexcept;

        double rate = 44100.0;
        std::unique_ptr<Aubio> aubio;
        int hopSize = 256, hopFill = 0;
        int minimumInterval = 1;

        // DC blocking and the last two inputs (for the second difference), per channel
        float dcCoefficient = 0.999f;
        std::vector<float> dcLastInput, dcLastOutput, previousInput;

        // The recent past: DC-free levels (for gating and the noise floor) and the magnitude of
        // the second difference, which shows an attack even under a louder ringing note (for
        // placing onsets)
        std::vector<float> levelRing, attackRing;
        std::vector<float> attackWindow, attackBackground, attackAhead;
        static constexpr int scratchLength = 256;
        std::vector<float> monoScratch, attackScratch, dcScratch;
        std::vector<float> prefixMaximum, suffixMaximum; // the sliding maximum's work
        juce::int64 analysed = 0;

        // A second source of onsets, for what aubio's spectral view misses (a low thump in
        // broadband noise, a drum over a ringing one): a clear jump of the level over the last
        // 30 ms, in 1 ms frames.
        std::vector<float> jumpPeaks;
        int jumpFrameLength = 48, jumpFill = 0, jumpPosition = 0;
        float jumpPeak = 0.0f;
        juce::int64 lastJump = -1;

        // Reported onsets waiting for their decision, in the order of their decisions
        std::array<Pending, 16> pending {};
        int pendingHead = 0, pendingCount = 0;
        juce::int64 lastAccepted = -1;
        bool lastPlacementWasClear = false;
        int intervalTolerance = 1;

        // Noise floor: the quietest 10 ms frame of the last few seconds without a capture
        std::vector<float> framePeaks;
        int frameLength = 480, frameFill = 0, framePosition = 0, framesSeen = 0;
        float framePeak = 0.0f;
        bool frameIdle = true;
        float noiseFloor = 0.0f;
        float currentSilenceLevel = levels::silence;

        // Fixed timings in samples, from the rate
        int searchBefore = 0, searchAfter = 0, gateLength = 0, backgroundLength = 0, riseGuard = 1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnsetDetector)
    };
}
