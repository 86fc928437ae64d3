/*
 * Estimates the noise floor from 10 ms frame peaks. process() cuts the levels into frames, and
 * endFrame() queues each ended frame in `waiting`. A frame is committed only once commitDelay
 * samples have passed its end, so an exclude() that arrives that late can still strike it.
 * commit() keeps the peaks of idle, unexcluded frames in the framePeaks ring and sets the floor to
 * their minimum, from which the silence and hit levels follow. prepare() sizes the rings and must
 * come before the other calls.
 */
#include "engine/onset/NoiseFloor.h"
#include "engine/EngineMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvel
{
    namespace
    {
        constexpr float silenceOverNoise = 2.0f; // +6 dB over the noise floor's peaks
        constexpr float hitOverNoise = 2.5f;     // +8 dB over them
        constexpr double frameSeconds = 0.01;
        constexpr double memorySeconds = 3.0;

        // Spans remembered: more than the reports that can fall within one commit delay.
        constexpr size_t spansRemembered = 64;
    }

    void NoiseFloor::prepare (double sampleRate, int commitDelaySamples)
    {
        frameLength = atLeastOneSample (frameSeconds, sampleRate);
        commitDelay = juce::jmax (0, commitDelaySamples);
        // Three seconds of 10 ms frames: 300 peaks.
        framePeaks.assign (static_cast<size_t> (roundTiesToEven (memorySeconds / frameSeconds)), 0.0f);
        // The ends of the waiting frames lie within commitDelay of the newest, one frameLength
        // apart, so at most commitDelay / frameLength + 1 wait; the +2 leaves room for the next.
        // With a commitDelay of 4800 and a frameLength of 480 this gives 12 slots.
        waiting.assign (static_cast<size_t> (commitDelay / frameLength + 2), {});
        excluded.assign (spansRemembered, {});
        reset();
    }

    void NoiseFloor::reset() noexcept
    {
        frameFill = framePosition = framesSeen = 0;
        waitingFirst = waitingCount = nextExcluded = 0;
        std::fill (excluded.begin(), excluded.end(), Span {});
        position = 0;
        framePeak = 0.0f;
        frameIdle = true;
        noiseFloor = 0.0f;
        currentSilenceLevel = levels::silence;
    }

    float NoiseFloor::hitLevelOver (float floorLevel) noexcept
    {
        // A floor of 0.01 gives 0.025, unless levels::start is higher.
        return juce::jmax (levels::start, hitOverNoise * floorLevel);
    }

    void NoiseFloor::exclude (juce::int64 from, juce::int64 to) noexcept
    {
        // An empty or reversed span excludes nothing; the 65th span overwrites the oldest.
        if (excluded.empty() || to <= from)
            return;

        excluded[static_cast<size_t> (nextExcluded)] = { from, to };
        nextExcluded = (nextExcluded + 1) % static_cast<int> (excluded.size());
    }

    void NoiseFloor::process (const float* levels, int numSamples, bool idle) noexcept
    {
        for (int i = 0; i < numSamples;)
        {
            // Runs stop at frame boundaries, so each frame holds exactly frameLength samples and
            // `position` is its end when it closes.
            const auto run = juce::jmin (numSamples - i, frameLength - frameFill);

            if (run > 0)
                framePeak = juce::jmax (framePeak, juce::FloatVectorOperations::findMaximum (levels + i, run));

            // A frame is idle only if every call that fed it was idle.
            frameIdle = frameIdle && idle;
            frameFill += run;
            position += run;
            i += run;

            if (frameFill >= frameLength)
                endFrame();
        }
    }

    void NoiseFloor::endFrame() noexcept
    {
        const auto size = static_cast<int> (waiting.size());

        // The oldest waiting frame makes room, counted early, should the ring be full (it is
        // sized so that it never is).
        if (waitingCount == size)
            commitOldest();

        waiting[static_cast<size_t> ((waitingFirst + waitingCount) % size)] = { position, framePeak, frameIdle };
        ++waitingCount;

        // Frames commit in stream order; with a commitDelay of 0, the frame that just ended
        // commits at once.
        while (waitingCount > 0 && waiting[static_cast<size_t> (waitingFirst)].end + commitDelay <= position)
            commitOldest();

        frameFill = 0;
        framePeak = 0.0f;
        frameIdle = true;
    }

    void NoiseFloor::commitOldest() noexcept
    {
        commit (waiting[static_cast<size_t> (waitingFirst)]);
        waitingFirst = (waitingFirst + 1) % static_cast<int> (waiting.size());
        --waitingCount;
    }

    bool NoiseFloor::isExcluded (const Frame& frame) const noexcept
    {
        // The frame covers [end − frameLength, end) and meets [from, to) when each starts before
        // the other ends: [960, 1440) meets [1400, 2000). The zeroed spans left by reset meet no
        // frame from process(), whose start is never below 0.
        const auto start = frame.end - frameLength;

        for (const auto& span : excluded)
            if (span.from < frame.end && start < span.to)
                return true;

        return false;
    }

    void NoiseFloor::commit (const Frame& frame, bool mayBeExcluded) noexcept
    {
        // Only frames in which nothing was played say what the input sounds like.
        if (! frame.idle || framePeaks.empty() || (mayBeExcluded && isExcluded (frame)))
            return;

        framePeaks[static_cast<size_t> (framePosition)] = frame.peak;
        framePosition = (framePosition + 1) % static_cast<int> (framePeaks.size());
        framesSeen = juce::jmin (framesSeen + 1, static_cast<int> (framePeaks.size()));

        // framePosition starts at 0, so until the ring wraps, the counted peaks are exactly its
        // first framesSeen slots.
        auto quietest = framePeaks[0];

        for (int f = 1; f < framesSeen; ++f)
            quietest = juce::jmin (quietest, framePeaks[static_cast<size_t> (f)]);

        noiseFloor = quietest;
        // A floor of 0.01 gives a silence level of 0.02, never below levels::silence.
        currentSilenceLevel = juce::jmax (levels::silence, silenceOverNoise * noiseFloor);
    }
}
