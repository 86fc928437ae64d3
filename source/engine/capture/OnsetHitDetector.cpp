#include "engine/capture/OnsetHitDetector.h"

#include <limits>

namespace corvel
{
    namespace
    {
        // History samples copied into a new capture per sample processed, per channel.
        constexpr int copiesPerSample = 16;
        constexpr int unlimited = std::numeric_limits<int>::max();
    }

    OnsetHitDetector::OnsetHitDetector (CaptureWriter& writerToUse) : writer (writerToUse) {}

    void OnsetHitDetector::prepare (const DerivedCounts& newCounts, const TrimRules& trimRules, int chunkSize)
    {
        counts = newCounts;
        detector.prepare (counts.sampleRate, counts.captureChannels);

        // Trimming looks for the onset from 6 ms before the placed one (an attack masked by a
        // louder note is placed late), and keeps 4 ms before what it finds.
        onsetSearchMargin = atLeastOneSample (0.006, counts.sampleRate);
        clearSearchMargin = atLeastOneSample (0.002, counts.sampleRate);
        onsetLead = onsetSearchMargin + trimRules.keptBeforeOnset + atLeastOneSample (0.001, counts.sampleRate);

        const auto historyLength = juce::nextPowerOfTwo (detector.maxDecisionDelay() + onsetLead + 4 * chunkSize
                                                         + atLeastOneSample (0.03, counts.sampleRate));

        if (historyBuffer.getNumChannels() != counts.captureChannels || historyBuffer.getNumSamples() != historyLength)
            historyBuffer.setSize (counts.captureChannels, historyLength, false, true, true);

        historyBuffer.clear();
        silenceRunSamples = 0;
        blockedUntilQuiet = false;
        copied = copyEnd = 0;
    }

    void OnsetHitDetector::restart() noexcept
    {
        detector.reset();
        silenceRunSamples = 0;
        blockedUntilQuiet = false;
        copied = copyEnd = 0;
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

            k = processRun (block, levels, chunkStart, k, end);

            if (decidesHere && k == end)
            {
                const auto onset = detector.decide();

                if (onset >= 0)
                    startCapture (block, onset, chunkPosition + end - 1);
            }
        }

        writer.flush (block);
    }

    int OnsetHitDetector::processRun (const BlockInput& block, const float* levels, int chunkStart, int k, int end) noexcept
    {
        while (k < end)
        {
            if (writer.isOpen())
            {
                const auto next = appendRun (block, levels, chunkStart, k, end);
                detector.noteLevels (levels + k, next - k, false);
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
        const auto silenceLevel = detector.silenceLevel(); // fixed while a capture is open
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

        // Never before the stream: a hit at its start has only the audio there is before it.
        const auto from = juce::jmax (static_cast<juce::int64> (0), onset - onsetLead);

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

        // Trimming looks for the onset from shortly before a clearly placed one, and from further
        // back for one placed by its attack under a louder sound, which is found late.
        const auto margin = detector.wasPlacedClearly() ? clearSearchMargin : onsetSearchMargin;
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
        copyEnd = juce::jmin (copyEnd, length);
        copyFromHistory (unlimited); // what the capture keeps must all be there
        writer.close (length, writer.mayKeep (length), {}); // every capture begins at a hit trimming keeps
        silenceRunSamples = 0;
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
