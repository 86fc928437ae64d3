#include "engine/capture/OnsetHitDetector.h"

#include <limits>

namespace corvel
{
    namespace
    {
        // History samples copied into a new capture per sample processed, per channel.
        constexpr int copiesPerSample = 16;
        constexpr int unlimited = std::numeric_limits<int>::max();

        // How long a capture at the stream's start waits for its sound to fall below its hit:
        // a cymbal one-shot falls 8 dB within about a second, steady noise never does.
        constexpr double provisionalSeconds = 1.0;
        constexpr double quietFrameSeconds = 0.01;
        constexpr int leastEvidenceFrames = 10; // 100 ms: less, and it is kept
        constexpr double shortestStrokeSeconds = 0.02;
    }

    OnsetHitDetector::OnsetHitDetector (CaptureWriter& writerToUse) : writer (writerToUse) {}

    void OnsetHitDetector::prepare (const DerivedCounts& newCounts, const TrimRules& trimRules, int chunkSize)
    {
        counts = newCounts;
        detector.prepare (counts.sampleRate, counts.captureChannels);

        // Trimming looks for the onset from 6 ms before the placed one (an attack masked by a
        // louder note is placed late; 12 ms for a note heard only in its new bands), and keeps
        // 4 ms before what it finds.
        onsetSearchMargin = atLeastOneSample (0.006, counts.sampleRate);
        clearSearchMargin = atLeastOneSample (0.002, counts.sampleRate);
        bandSearchMargin = atLeastOneSample (0.012, counts.sampleRate);
        leadBeyondMargin = trimRules.keptBeforeOnset + atLeastOneSample (0.001, counts.sampleRate);
        onsetLead = bandSearchMargin + leadBeyondMargin;

        const auto historyLength = juce::nextPowerOfTwo (detector.maxDecisionDelay() + onsetLead + 4 * chunkSize
                                                         + atLeastOneSample (0.03, counts.sampleRate));

        if (historyBuffer.getNumChannels() != counts.captureChannels || historyBuffer.getNumSamples() != historyLength)
            historyBuffer.setSize (counts.captureChannels, historyLength, false, true, true);

        historyBuffer.clear();
        silenceRunSamples = 0;
        blockedUntilQuiet = false;
        copied = copyEnd = 0;

        // A stroke of a roll, cut by the next, may be shorter than the shortest capture elsewhere;
        // every capture here begins at a hit.
        shortestCapture = juce::jmin (counts.minCaptureSamples, atLeastOneSample (shortestStrokeSeconds, counts.sampleRate));
        provisionalSamples = atLeastOneSample (provisionalSeconds, counts.sampleRate);
        const auto frame = atLeastOneSample (quietFrameSeconds, counts.sampleRate);
        followingFrames.prepare (frame, provisionalSamples / frame + 1);
        provisional = false;
    }

    void OnsetHitDetector::restart() noexcept
    {
        detector.reset();
        silenceRunSamples = 0;
        blockedUntilQuiet = false;
        copied = copyEnd = 0;
        provisional = false;
    }

    //==============================================================================
    void OnsetHitDetector::process (const BlockInput& block, float* levels, int chunkStart, int chunkLength,
                                    juce::int64 chunkPosition, int cooldown) noexcept
    {
        jassert (detector.position() == chunkPosition);

        const float* chunkChannels[InputAnalysis::maxChannels] {};
        const auto channelsUsed = juce::jmin (block.numChannels, InputAnalysis::maxChannels);

        for (int c = 0; c < channelsUsed; ++c)
            chunkChannels[c] = block.channels[c] + chunkStart;

        // Before this chunk's samples overwrite the oldest of the ring.
        copyFromHistory (copiesPerSample * chunkLength);

        detector.setMinimumInterval (cooldown);
        detector.analyse (chunkChannels, channelsUsed, chunkLength, levels);
        writeHistory (block, chunkStart, chunkLength, chunkPosition);

        for (int k = 0; k < chunkLength;)
        {
            // Everything up to and including the next decision's sample, then the decision.
            const auto decision = detector.nextDecision();
            const auto decisionIndex = decision - chunkPosition;
            const auto decidesHere = decisionIndex < chunkLength;
            const auto end = decidesHere ? static_cast<int> (juce::jmax (static_cast<juce::int64> (k), decisionIndex)) + 1 : chunkLength;

            k = processRun (block, levels, chunkStart, k, end, chunkPosition);

            if (decidesHere && k == end)
            {
                const auto onset = detector.decide();

                if (onset >= 0)
                    startCapture (block, onset, chunkPosition + end - 1);
            }
        }

        writer.flush (block);
    }

    int OnsetHitDetector::processRun (const BlockInput& block, const float* levels, int chunkStart, int k, int end,
                                      juce::int64 chunkPosition) noexcept
    {
        while (k < end)
        {
            if (writer.isOpen())
            {
                // A provisional capture is judged at its deadline, if it lasts that long.
                const auto runEnd = provisional ? static_cast<int> (juce::jlimit (static_cast<juce::int64> (k) + 1, static_cast<juce::int64> (end),
                                                                                   provisionalUntil - chunkPosition))
                                                : end;
                const auto next = appendRun (block, levels, chunkStart, k, runEnd);
                detector.noteLevels (levels + k, next - k, false);

                if (provisional && chunkPosition + next >= provisionalUntil)
                    judgeProvisional (block, provisionalUntil);

                k = next;
            }
            else if (blockedUntilQuiet)
            {
                // A capture was cut at full length: the rest of that sound is not a new hit.
                detector.noteLevels (levels + k, 1, true);
                blockedUntilQuiet = levels[k] >= detector.silenceLevel();
                ++k;
            }
            else
            {
                detector.noteLevels (levels + k, end - k, true);
                k = end;
            }
        }

        return k;
    }

    int OnsetHitDetector::appendRun (const BlockInput& block, const float* levels, int chunkStart, int k, int end) noexcept
    {
        const auto start = writer.length();
        auto w = start;
        auto silence = silenceRunSamples;
        const auto silenceLevel = captureSilenceLevel;
        const auto runStart = k;
        auto ended = false, cut = false;

        for (; k < end; ++k)
        {
            silence = (levels[k] < silenceLevel && w >= counts.minCaptureSamples) ? silence + 1 : 0;
            ++w;

            if (silence >= counts.silenceEndSamples || w >= counts.maxCaptureSamples)
            {
                ended = true;
                cut = silence < counts.silenceEndSamples; // at full length while still sounding
                ++k;
                break;
            }
        }

        writer.append (chunkStart + runStart, w - start);
        silenceRunSamples = silence;

        if (provisional)
            followingFrames.add (levels + runStart, k - runStart);

        if (ended)
        {
            writer.flush (block);
            closeCapture (writer.length());
            blockedUntilQuiet = cut;
        }

        return k;
    }

    void OnsetHitDetector::writeHistory (const BlockInput& block, int chunkStart, int chunkLength, juce::int64 chunkPosition) noexcept
    {
        const auto length = historyBuffer.getNumSamples();

        if (length > 0) // a power of two: the stream position's low bits are the ring's position
            writeIntoRing (historyBuffer, static_cast<int> (chunkPosition & (length - 1)), block, chunkStart, chunkLength);
    }

    void OnsetHitDetector::startCapture (const BlockInput& block, juce::int64 onset, juce::int64 lastSample) noexcept
    {
        if (blockedUntilQuiet || writer.matrixIsFull())
            return;

        // Trimming looks for the onset from shortly before a clearly placed one, and from further
        // back for one placed by its attack under a louder sound, which is found late (later
        // still for one heard only in its new bands).
        const auto margin = detector.wasPlacedClearly() ? clearSearchMargin : detector.wasHeardInBands() ? bandSearchMargin : onsetSearchMargin;
        const auto lead = juce::jmax (onsetSearchMargin, margin) + leadBeyondMargin;

        // Never before the stream: a hit at its start has only the audio there is before it.
        const auto from = juce::jmax (static_cast<juce::int64> (0), onset - lead);

        // The open capture ends just before this one begins.
        if (writer.isOpen())
        {
            writer.flush (block);
            closeCapture (juce::jmin (static_cast<int> (juce::jmax (static_cast<juce::int64> (0), from - writer.startSample())),
                                      writer.length()));

            // Storing it may have filled the matrix or stopped listening.
            if (writer.matrixIsFull() || ! writer.isListening())
                return;
        }

        silenceRunSamples = 0;
        writer.open (0);
        writer.setStartSample (from);

        // Fixed while the capture is open: the floor may still take in frames from before it.
        captureSilenceLevel = detector.silenceLevel();

        provisional = detector.wasProvisional();

        if (provisional)
        {
            // What follows the hit's gate, from the history up to here, then as it comes.
            provisionalPeak = detector.acceptedPeak();
            provisionalUntil = onset + provisionalSamples;
            followingFrames.start (onset + detector.gateSamples());

            for (auto i = onset + detector.gateSamples(); i <= lastSample; ++i)
            {
                const auto level = detector.levelAt (i);
                followingFrames.add (&level, 1);
            }
        }

        writer.setOnsetSearchStart (static_cast<int> (juce::jmax (static_cast<juce::int64> (0), onset - from - margin)));

        const auto count = static_cast<int> (lastSample - from + 1);

        if (writer.isDiscarding())
        {
            copied = copyEnd = 0;
            writer.setLength (count);
            return;
        }

        // From the history, over the next blocks: the samples from the capture's start up to
        // this one. The samples that follow are appended after them meanwhile.
        jassert (count > 0 && count <= historyBuffer.getNumSamples());
        copied = 0;
        copyEnd = count;
        writer.setLength (count);
    }

    void OnsetHitDetector::closeCapture (int length) noexcept
    {
        // Every capture begins at a hit trimming keeps; a provisional one only when its hit
        // stood out from what followed.
        const auto wasProvisional = provisional;
        const auto keep = writer.mayKeep (length, shortestCapture) && (! provisional || provisionalStandsOut (writer.startSample() + length));
        provisional = false;
        copyEnd = juce::jmin (copyEnd, length);

        if (keep)
        {
            copyFromHistory (unlimited); // what the capture keeps must all be there
        }
        else
        {
            copied = copyEnd = 0;

            // What was taken for a hit at the stream's start was the noise: now it is measured.
            if (wasProvisional)
                detector.noteQuietFrame (followingFrames.quietestEndingBy (writer.startSample() + length));
        }

        writer.close (length, keep, {});
        silenceRunSamples = 0;
    }

    bool OnsetHitDetector::provisionalStandsOut (juce::int64 endingBy) const noexcept
    {
        // Too little heard of it before the next hit ended it to tell: kept, as any hit.
        return followingFrames.framesEndingBy (endingBy) < leastEvidenceFrames
            || provisionalPeak >= NoiseFloor::hitLevelOver (followingFrames.quietestEndingBy (endingBy));
    }

    void OnsetHitDetector::judgeProvisional (const BlockInput& block, juce::int64 endingBy) noexcept
    {
        if (provisionalStandsOut (endingBy))
        {
            provisional = false; // a hit: the capture goes on as any other
            return;
        }

        // Steady noise from the stream's start: dropped, and the noise is measured from here.
        writer.flush (block);
        closeCapture (writer.length());
    }

    void OnsetHitDetector::copyFromHistory (int budget) noexcept
    {
        if (copied >= copyEnd)
            return;

        // A reset dropped the capture; one being discarded has no audio.
        if (! writer.isOpen() || writer.isDiscarding())
        {
            copied = copyEnd = 0;
            return;
        }

        const auto from = writer.startSample(); // never before the stream
        const auto end = static_cast<int> (juce::jmin (static_cast<juce::int64> (copyEnd), static_cast<juce::int64> (copied) + budget));
        const auto length = historyBuffer.getNumSamples();
        auto* const* capture = writer.channels();

        // In at most two runs of the ring each (it wraps once at the most): copies that vectorise.
        for (int c = 0; c < counts.captureChannels; ++c)
        {
            const auto* history = historyBuffer.getReadPointer (c);

            for (auto j = copied; j < end;)
            {
                const auto position = static_cast<int> ((from + j) & (length - 1));
                const auto run = juce::jmin (end - j, length - position);
                juce::FloatVectorOperations::copy (capture[c] + j, history + position, run);
                j += run;
            }
        }

        copied = end;
    }
}
