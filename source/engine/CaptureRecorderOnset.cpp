// The recorder's Onset mode: a capture opens at each onset the detector accepts, a few
// milliseconds before it, and ends just before the next onset's capture, when the sound has died
// away, or at full length.
//
// The detector decides each onset at a fixed sample some milliseconds after it, so the input of
// the recent past is kept in a history ring and a capture begins with a copy from there. Every
// event happens at a fixed sample of the stream, never at a block boundary, so the captures do
// not depend on the block size.

#include "engine/CaptureRecorder.h"

namespace corvel
{
    void CaptureRecorder::runOnsetChunk (const BlockInput& block, int chunkStart, int chunkLength) noexcept
    {
        const auto chunkPosition = blockStart + chunkStart;
        jassert (onsetDetector.position() == chunkPosition);

        const float* chunkChannels[8] {};

        for (int c = 0; c < juce::jmin (block.numChannels, 8); ++c)
            chunkChannels[c] = block.channels[c] + chunkStart;

        onsetDetector.setMinimumInterval (cooldownSamples.load (std::memory_order_relaxed));
        onsetDetector.analyse (chunkChannels, juce::jmin (block.numChannels, 8), chunkLength, levels.data());
        writeHistory (block, chunkStart, chunkLength);

        for (int k = 0; k < chunkLength;)
        {
            // Everything up to and including the next decision's sample, then the decision.
            const auto decision = onsetDetector.nextDecision();
            const auto decisionIndex = decision - chunkPosition;
            const auto decidesHere = decisionIndex < chunkLength;
            const auto end = decidesHere ? static_cast<int> (juce::jmax (static_cast<juce::int64> (k), decisionIndex)) + 1 : chunkLength;

            k = processOnsetRun (block, chunkStart, k, end);

            if (decidesHere && k == end)
            {
                const auto onset = onsetDetector.decide();

                if (onset >= 0)
                    startOnsetCapture (block, onset, chunkPosition + end - 1);
            }
        }

        flushPendingAppends (block);
    }

    int CaptureRecorder::processOnsetRun (const BlockInput& block, int chunkStart, int k, int end) noexcept
    {
        while (k < end)
        {
            if (capturing)
            {
                const auto next = appendOnsetRun (block, chunkStart, k, end);
                onsetDetector.noteLevels (levels.data() + k, next - k, false);
                k = next;
            }
            else if (blockedUntilQuiet)
            {
                // A capture was cut at full length: the rest of that sound is not a new hit.
                onsetDetector.noteLevels (levels.data() + k, 1, true);
                blockedUntilQuiet = levels[static_cast<size_t> (k)] >= onsetDetector.silenceLevel();
                ++k;
            }
            else
            {
                onsetDetector.noteLevels (levels.data() + k, end - k, true);
                k = end;
            }
        }

        return k;
    }

    int CaptureRecorder::appendOnsetRun (const BlockInput& block, int chunkStart, int k, int end) noexcept
    {
        auto w = captureWritePosition;
        auto silence = silenceRunSamples;
        const auto silenceLevel = onsetDetector.silenceLevel(); // fixed while a capture is open
        const auto runStart = k;
        auto ended = false, cut = false;

        for (; k < end; ++k)
        {
            silence = (levels[static_cast<size_t> (k)] < silenceLevel && w >= counts.minCaptureSamples) ? silence + 1 : 0;
            ++w;

            if (silence >= counts.silenceEndSamples || w >= counts.maxCaptureSamples)
            {
                ended = true;
                cut = silence < counts.silenceEndSamples; // at full length while still sounding
                ++k;
                break;
            }
        }

        if (k > runStart)
        {
            if (pendingAppendLength == 0)
            {
                pendingAppendStart = chunkStart + runStart;
                pendingAppendDestination = captureWritePosition;
            }

            pendingAppendLength += k - runStart;
        }

        captureWritePosition = w;
        silenceRunSamples = silence;

        if (ended)
        {
            flushPendingAppends (block);
            finishCapture (-1);
            blockedUntilQuiet = cut;
        }

        return k;
    }

    void CaptureRecorder::writeHistory (const BlockInput& block, int chunkStart, int chunkLength) noexcept
    {
        const auto length = historyBuffer.getNumSamples();

        if (length == 0)
            return;

        auto position = static_cast<int> ((blockStart + chunkStart) & (length - 1));
        auto* const* history = historyBuffer.getArrayOfWritePointers();

        for (int written = 0; written < chunkLength;)
        {
            const auto run = juce::jmin (chunkLength - written, length - position);

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                if (c < block.numChannels)
                    copySanitised (history[c] + position, block.channels[c] + chunkStart + written, run);
                else
                    std::fill (history[c] + position, history[c] + position + run, 0.0f);
            }

            written += run;
            position = (position + run) & (length - 1);
        }
    }

    void CaptureRecorder::startOnsetCapture (const BlockInput& block, juce::int64 onset, juce::int64 lastSample) noexcept
    {
        if (blockedUntilQuiet || links.control.load().full)
            return;

        const auto from = onset - onsetLead;

        // The open capture ends just before this one begins.
        if (capturing)
        {
            flushPendingAppends (block);
            finishCapture (static_cast<int> (juce::jmax (static_cast<juce::int64> (0), from - captureStart)));

            // Storing it may have filled the matrix or stopped listening.
            if (links.control.load().full || ! links.listening.load())
                return;
        }

        beginCapture (0, 0);
        captureStart = from;

        // Trimming looks for the onset from shortly before a clearly placed one, and from further
        // back for one placed by its attack under a louder sound, which is found late.
        onsetSearchStart = onsetLead - (onsetDetector.wasPlacedClearly() ? clearSearchMargin : onsetSearchMargin);

        if (discarding)
        {
            captureWritePosition = static_cast<int> (lastSample - from + 1);
            return;
        }

        // From the history: the samples from the capture's start up to this one (before the
        // stream began there was silence).
        const auto length = historyBuffer.getNumSamples();
        const auto count = static_cast<int> (lastSample - from + 1);
        jassert (count > 0 && count <= length);
        auto* const* capture = captureChannels();
        const auto silent = static_cast<int> (juce::jlimit (static_cast<juce::int64> (0), static_cast<juce::int64> (count), -from));

        // In at most two runs of the ring each (it wraps once at the most): copies that vectorise.
        for (int c = 0; c < counts.captureChannels; ++c)
        {
            juce::FloatVectorOperations::clear (capture[c], silent);
            const auto* history = historyBuffer.getReadPointer (c);

            for (auto j = silent; j < count;)
            {
                const auto position = static_cast<int> ((from + j) & (length - 1));
                const auto run = juce::jmin (count - j, length - position);
                juce::FloatVectorOperations::copy (capture[c] + j, history + position, run);
                j += run;
            }
        }

        captureWritePosition = count;
    }
}
