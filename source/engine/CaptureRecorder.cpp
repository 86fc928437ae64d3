// Hit detection and capture on the audio thread.
//
// The decisions are made sample by sample; the work around them is batched (levels per chunk,
// appended samples copied in runs, the pre-roll ring brought up to date lazily). The results are
// those of handling every sample on its own.

#include "engine/CaptureRecorder.h"
#include "engine/StoreDecision.h"

#include <limits>

namespace corvel
{
    namespace
    {
        constexpr float startThreshold = levels::start;
        constexpr float quietThreshold = levels::quiet;
        constexpr float silenceThreshold = levels::silence;
        constexpr float jumpMargin = 0.006f;       // least rise over the envelope for a retrigger
        constexpr float jumpRatio = 1.35f;         // least ratio to the envelope for a retrigger

        void sizeBuffer (juce::AudioBuffer<float>& buffer, int channels, int samples)
        {
            if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
                buffer.setSize (channels, samples, false, true, true);

            buffer.clear();
        }

        void clearIfNeeded (juce::AudioBuffer<float>& buffer) noexcept
        {
            if (! buffer.hasBeenCleared())
                buffer.clear();
        }
    }

    CaptureRecorder::CaptureRecorder (Links linksToUse) : links (linksToUse) {}

    void CaptureRecorder::prepare (const DerivedCounts& newCounts)
    {
        counts = newCounts;
        trimRules = TrimRules::forRate (counts.sampleRate);
        cooldownSamples.store (counts.retriggerCooldownSamples);

        sizeBuffer (preRollBuffer, counts.captureChannels, counts.preRollSamples);
        sizeBuffer (carryBuffer, counts.captureChannels, counts.retriggerSearchSamples);
        peakHistory.prepare (storeDecisionWindow (counts.retriggerSearchSamples, trimRules));
        splitLevels.assign (static_cast<size_t> (counts.retriggerSearchSamples), 0.0f);
        splitWindow.assign (static_cast<size_t> (counts.retriggerSearchSamples), 0);

        onsetDetector.prepare (counts.sampleRate, counts.captureChannels);
        // Trimming looks for the onset from 6 ms before the placed one (an attack masked by a
        // louder note is placed late), and keeps 4 ms before what it finds.
        onsetSearchMargin = atLeastOneSample (0.006, counts.sampleRate);
        clearSearchMargin = atLeastOneSample (0.002, counts.sampleRate);
        onsetLead = onsetSearchMargin + trimRules.keptBeforeOnset + atLeastOneSample (0.001, counts.sampleRate);
        sizeBuffer (historyBuffer, counts.captureChannels,
                    juce::nextPowerOfTwo (onsetDetector.maxDecisionDelay() + onsetLead + 4 * chunkSize + atLeastOneSample (0.03, counts.sampleRate)));

        currentSlot = -1; // the pool is prepared anew with every slot free
        reset();
    }

    void CaptureRecorder::reset() noexcept
    {
        resetCaptureRun (false);
        discarding = false;
        preRollWritePosition = 0;
        clearIfNeeded (preRollBuffer);
        clearIfNeeded (carryBuffer);
        restartStream();
    }

    void CaptureRecorder::restartStream() noexcept
    {
        blockStart = 0;
        blockedUntilQuiet = false;

        // Only the Onset mode reads the detector; switching to it resets it. The history is not
        // cleared: a capture copies only samples of the new stream from it, which are written
        // before they are read. Resets (a stop, a CLEAR, a host's state) stay small.
        if (mode == DetectionMode::onset)
            onsetDetector.reset();
    }

    void CaptureRecorder::clearPreRoll() noexcept
    {
        clearIfNeeded (preRollBuffer);
        preRollWritePosition = 0;

        // The onset mode's history is its pre-roll: listening again starts a new stream.
        if (mode == DetectionMode::onset && ! capturing)
            restartStream();
    }

    void CaptureRecorder::setMode (DetectionMode newMode) noexcept
    {
        if (newMode == mode)
            return;

        mode = newMode;
        reset();
    }

    float* const* CaptureRecorder::captureChannels() noexcept
    {
        return links.pool.slot (currentSlot).audio.getArrayOfWritePointers();
    }

    //==============================================================================
    float CaptureRecorder::process (const float* const* input, int numInputChannels, int numSamples) noexcept
    {
        const BlockInput block { input, juce::jmin (numInputChannels, counts.captureChannels) };

        if (block.numChannels < 1 || numSamples <= 0)
            return 0.0f;

        ringSyncedUpTo = 0;
        pendingAppendLength = 0;
        float blockPeak = 0.0f;

        for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkSize)
        {
            const auto chunkLength = juce::jmin (chunkSize, numSamples - chunkStart);
            auto* chunkLevels = levels.data();

            // The level of a sample is its largest magnitude over the input channels.
            const auto* first = block.channels[0] + chunkStart;

            for (int i = 0; i < chunkLength; ++i)
                chunkLevels[i] = finiteMagnitude (first[i]);

            for (int c = 1; c < block.numChannels; ++c)
            {
                const auto* channel = block.channels[c] + chunkStart;

                for (int i = 0; i < chunkLength; ++i)
                    chunkLevels[i] = juce::jmax (chunkLevels[i], finiteMagnitude (channel[i]));
            }

            blockPeak = juce::jmax (blockPeak, juce::FloatVectorOperations::findMaximum (chunkLevels, chunkLength));

            if (mode == DetectionMode::onset)
            {
                runOnsetChunk (block, chunkStart, chunkLength);
            }
            else
            {
                runChunk (block, chunkStart, chunkLength);
                syncPreRollRing (block, chunkStart + chunkLength);
            }
        }

        blockStart += numSamples;
        capturingFlag.store (capturing, std::memory_order_relaxed);
        return juce::jmax (blockPeak, 0.0f);
    }

    void CaptureRecorder::runChunk (const BlockInput& block, int chunkStart, int chunkLength) noexcept
    {
        const auto cooldown = cooldownSamples.load (std::memory_order_relaxed);

        for (int k = 0; k < chunkLength;)
        {
            if (capturing)
            {
                // Most samples of a capture are simply appended; the run stops at the first
                // sample that needs a decision.
                k = appendRun (block, chunkStart, k, chunkLength, cooldown);

                if (k >= chunkLength || ! capturing)
                    continue;

                const auto x = levels[static_cast<size_t> (k)];
                flushPendingAppends (block);

                if (isRetrigger (x, cooldown))
                    splitCapture (block, chunkStart + k, x);
                else
                    finishCapture (-1); // full length: this sample is not recorded

                ++k;
            }
            else if (blockedUntilQuiet)
            {
                // A capture was cut at full length: the rest of that sound is not a new hit. It
                // has ended once the input stays below the silence level for a quiet gap.
                for (; k < chunkLength && blockedUntilQuiet; ++k)
                {
                    quietSinceCut = levels[static_cast<size_t> (k)] < silenceThreshold ? quietSinceCut + 1 : 0;
                    blockedUntilQuiet = quietSinceCut < counts.quietGapSamples;
                }
            }
            else
            {
                while (k < chunkLength && levels[static_cast<size_t> (k)] < startThreshold)
                    ++k;

                if (k >= chunkLength)
                    break;

                const auto i = chunkStart + k;
                const auto x = levels[static_cast<size_t> (k)];

                if (! links.control.load().full)
                {
                    syncPreRollRing (block, i); // the pre-roll is the input right before this sample
                    beginCapture (-1, 0);
                    captureStart = blockStart + i - captureWritePosition;

                    if (captureWritePosition >= counts.maxCaptureSamples)
                        finishCapture (-1);
                    else
                        appendSample (block, i, x);
                }

                ++k;
            }
        }

        flushPendingAppends (block);
    }

    forcedinline bool CaptureRecorder::isRetrigger (float x, int cooldown) const noexcept
    {
        // Seen with the quiet run and envelope as they were before this sample.
        return captureWritePosition >= cooldown
            && ((x >= startThreshold && quietRunSamples >= counts.quietGapSamples)
                || (x - envelope >= jumpMargin && x >= juce::jmax (jumpRatio * envelope, startThreshold)));
    }

    int CaptureRecorder::appendRun (const BlockInput& block, int chunkStart, int k, int chunkLength, int cooldown) noexcept
    {
        // The append step of every sample up to the first one that retriggers or finds the
        // capture at full length, with the running state held in locals.
        auto w = captureWritePosition;
        auto env = envelope;
        auto quiet = quietRunSamples;
        auto silence = silenceRunSamples;
        auto peak = capturePeak;
        const auto runStart = k;
        auto ended = false;

        for (; k < chunkLength; ++k)
        {
            const auto x = levels[static_cast<size_t> (k)];

            if (w >= cooldown
                && ((x >= startThreshold && quiet >= counts.quietGapSamples)
                    || (x - env >= jumpMargin && x >= juce::jmax (jumpRatio * env, startThreshold))))
                break;

            if (w >= counts.maxCaptureSamples)
                break;

            if (x > peak)
            {
                peak = x;
                peakHistory.note (w, x);
            }

            quiet = x < quietThreshold ? quiet + 1 : 0;
            env = juce::jmax (env * counts.envelopeDecay, x);
            silence = (x < silenceThreshold && w >= counts.minCaptureSamples) ? silence + 1 : 0;
            ++w;

            if (silence >= counts.silenceEndSamples || w >= counts.maxCaptureSamples)
            {
                ended = true;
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

            jassert (pendingAppendStart + pendingAppendLength == chunkStart + runStart);
            pendingAppendLength += k - runStart;
        }

        captureWritePosition = w;
        envelope = env;
        quietRunSamples = quiet;
        silenceRunSamples = silence;
        capturePeak = peak;

        if (ended)
        {
            flushPendingAppends (block);
            finishCapture (-1);
        }

        return k;
    }

    forcedinline void CaptureRecorder::appendSample (const BlockInput& block, int sampleIndex, float level) noexcept
    {
        const auto p = captureWritePosition;

        // Appended samples always follow each other in the block and in the capture; they are
        // copied as one run when something needs the capture, or at the end of the chunk.
        if (pendingAppendLength == 0)
        {
            pendingAppendStart = sampleIndex;
            pendingAppendDestination = p;
        }

        jassert (pendingAppendStart + pendingAppendLength == sampleIndex && pendingAppendDestination + pendingAppendLength == p);
        ++pendingAppendLength;
        captureWritePosition = p + 1;

        if (level > capturePeak)
            notePeak (p, level);

        quietRunSamples = level < quietThreshold ? quietRunSamples + 1 : 0;
        envelope = juce::jmax (envelope * counts.envelopeDecay, level);
        silenceRunSamples = (level < silenceThreshold && p >= counts.minCaptureSamples) ? silenceRunSamples + 1 : 0;

        if (silenceRunSamples >= counts.silenceEndSamples || captureWritePosition >= counts.maxCaptureSamples)
        {
            flushPendingAppends (block);
            finishCapture (-1);
        }
    }

    void CaptureRecorder::flushPendingAppends (const BlockInput& block) noexcept
    {
        if (pendingAppendLength == 0)
            return;

        if (! discarding)
        {
            auto* const* capture = captureChannels();

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                auto* destination = capture[c] + pendingAppendDestination;

                if (c < block.numChannels)
                    copySanitised (destination, block.channels[c] + pendingAppendStart, pendingAppendLength);
                else
                    std::fill (destination, destination + pendingAppendLength, 0.0f);
            }
        }

        pendingAppendLength = 0;
    }

    void CaptureRecorder::syncPreRollRing (const BlockInput& block, int upToSample) noexcept
    {
        const auto from = ringSyncedUpTo;
        ringSyncedUpTo = juce::jmax (from, upToSample);

        const auto ringLength = counts.preRollSamples;

        if (upToSample <= from || ringLength <= 0 || preRollBuffer.getNumSamples() < ringLength)
            return;

        // Writing only the newest ring-length samples, at the positions they would have had,
        // leaves the ring exactly as writing every sample would.
        const auto total = upToSample - from;
        const auto count = juce::jmin (ringLength, total);
        auto position = (preRollWritePosition + (total - count)) % ringLength;
        const auto firstInput = upToSample - count;
        auto* const* ring = preRollBuffer.getArrayOfWritePointers();

        for (int written = 0; written < count;)
        {
            const auto run = juce::jmin (count - written, ringLength - position);

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                if (c < block.numChannels)
                    copySanitised (ring[c] + position, block.channels[c] + firstInput + written, run);
                else
                    std::fill (ring[c] + position, ring[c] + position + run, 0.0f);
            }

            written += run;
            position = (position + run) % ringLength;
        }

        preRollWritePosition = position;
    }

    //==============================================================================
    void CaptureRecorder::notePeak (int index, float level) noexcept
    {
        capturePeak = level;
        peakHistory.note (index, level);
    }

    void CaptureRecorder::notePeaksOfWrittenRange (int from, int to) noexcept
    {
        const auto* const* capture = captureChannels();

        for (int j = from; j < to; ++j)
        {
            const auto level = frameLevel (capture, counts.captureChannels, j);

            if (level > capturePeak)
                notePeak (j, level);
        }
    }

    int CaptureRecorder::findSplitPoint() noexcept
    {
        const auto w = captureWritePosition;

        if (quietRunSamples >= counts.quietGapSamples || discarding)
            return w;

        const auto n = juce::jmin (counts.retriggerSearchSamples, w);

        if (n <= 0)
            return w;

        // The quietest point of the last n samples, judged by the largest level within h samples
        // on either side (clipped to the searched span); ties keep the earlier point. The window
        // maximum slides along with a monotonic queue: each level enters and leaves it once.
        const auto h = counts.splitHalfWidth;
        const auto lo = w - n;
        const auto* const* capture = captureChannels();
        auto* level = splitLevels.data();
        auto* queue = splitWindow.data();

        for (int j = 0; j < n; ++j)
            level[j] = frameLevel (capture, counts.captureChannels, lo + j);

        int queueHead = 0, queueTail = 0, nextIn = 0;
        auto best = std::numeric_limits<float>::max();
        auto split = w;

        for (int k = 0; k < n; ++k)
        {
            for (; nextIn <= juce::jmin (k + h, n - 1); ++nextIn)
            {
                while (queueTail > queueHead && level[queue[queueTail - 1]] <= level[nextIn])
                    --queueTail;

                queue[queueTail++] = nextIn;
            }

            while (queue[queueHead] < k - h)
                ++queueHead;

            const auto windowLevel = level[queue[queueHead]];

            if (windowLevel < best)
            {
                best = windowLevel;
                split = lo + k;
            }
        }

        return juce::jlimit (0, w, split);
    }

    void CaptureRecorder::splitCapture (const BlockInput& block, int sampleIndex, float level) noexcept
    {
        const auto split = findSplitPoint();
        const auto carried = copyRetriggerCarrySamples (split, captureWritePosition);
        const auto nextStart = captureStart + split;

        finishCapture (split);

        // Storing the first part may have filled the matrix or stopped listening.
        if (links.control.load().full || ! links.listening.load())
            return;

        beginCapture (0, 0);
        captureStart = nextStart;

        const auto m = juce::jmin (counts.maxCaptureSamples, carryBuffer.getNumSamples(), carried);

        if (m > 0 && ! discarding)
        {
            auto* const* capture = captureChannels();

            for (int c = 0; c < counts.captureChannels; ++c)
                std::copy (carryBuffer.getReadPointer (c), carryBuffer.getReadPointer (c) + m, capture[c]);

            captureWritePosition = m;
            notePeaksOfWrittenRange (0, m);
        }

        if (captureWritePosition >= counts.maxCaptureSamples)
            finishCapture (-1);
        else
            appendSample (block, sampleIndex, level);
    }

    int CaptureRecorder::copyRetriggerCarrySamples (int from, int to) noexcept
    {
        if (carryBuffer.getNumSamples() == 0 || discarding)
            return 0;

        const auto start = juce::jlimit (0, captureWritePosition, from);
        auto count = start > to ? 0 : juce::jmin (captureWritePosition, to) - start;
        count = juce::jmin (count, carryBuffer.getNumSamples());

        carryBuffer.clear();

        if (count <= 0)
            return 0;

        const auto* const* capture = captureChannels();

        for (int c = 0; c < counts.captureChannels; ++c)
            carryBuffer.copyFrom (c, 0, capture[c] + start, count);

        return count;
    }

    //==============================================================================
    void CaptureRecorder::resetCaptureRun (bool open) noexcept
    {
        capturing = open;
        captureWritePosition = 0;
        silenceRunSamples = 0;
        onsetSearchStart = 0;
        quietRunSamples = 0;
        envelope = 0.0f;
        capturePeak = 0.0f;
        peakHistory.reset();
        capturingFlag.store (open, std::memory_order_relaxed);
    }

    void CaptureRecorder::beginCapture (int preRollCount, int onsetHint) noexcept
    {
        resetCaptureRun (true);
        captureEpoch = links.control.load().epoch;

        if (currentSlot < 0)
            currentSlot = links.pool.acquire();

        // Every slot is still with the worker: the hit is followed to its end but not recorded.
        discarding = currentSlot < 0;

        if (discarding)
        {
            droppedCaptures.fetch_add (1);
            return;
        }

        // Only the part of the slot written by this capture is ever read, so it is not cleared.
        const auto pre = preRollCount < 0 ? counts.preRollSamples : preRollCount;
        const auto count = juce::jmin (counts.preRollSamples, counts.maxCaptureSamples, pre);

        if (pre >= 0 && count > 0)
        {
            const auto ringLength = juce::jmax (1, counts.preRollSamples);
            auto* const* capture = captureChannels();

            // Oldest ring sample first: the write position is where the ring wraps.
            const auto firstPart = juce::jmin (count, ringLength - preRollWritePosition);

            for (int c = 0; c < counts.captureChannels; ++c)
            {
                const auto* ring = preRollBuffer.getReadPointer (c);
                std::copy (ring + preRollWritePosition, ring + preRollWritePosition + firstPart, capture[c]);
                std::copy (ring, ring + (count - firstPart), capture[c] + firstPart);
            }

            captureWritePosition = count;
            notePeaksOfWrittenRange (0, count);
        }

        onsetSearchStart = juce::jlimit (0, juce::jmax (1, counts.maxCaptureSamples) - 1, onsetHint);
    }

    void CaptureRecorder::finishCapture (int endIndex) noexcept
    {
        if (! capturing)
            return;

        const auto length = endIndex < 0 ? captureWritePosition : juce::jmin (endIndex, captureWritePosition);
        const auto hint = onsetSearchStart;
        const auto wasDiscarding = discarding;

        // Level mode: cut at full length while it still sounds (the Onset mode decides this itself).
        if (mode == DetectionMode::level && endIndex < 0 && captureWritePosition >= counts.maxCaptureSamples
            && silenceRunSamples < counts.silenceEndSamples)
        {
            blockedUntilQuiet = true;
            quietSinceCut = 0;
        }

        // Decided before the run is reset: the decision reads the peak history. In the Onset mode
        // every capture begins at a hit louder than the start threshold, which trimming keeps.
        const auto level = mode == DetectionMode::level;
        const auto keep = ! wasDiscarding
                       && length > counts.minCaptureSamples
                       && ! links.resetPending.load()
                       && (! level || trimmingWillStore (links.pool.slot (currentSlot).audio, length, peakHistory, trimRules));
        const auto top = keep && level ? peakHistory.recordBefore (length) : PeakHistory::Record {};

        resetCaptureRun (false);
        discarding = false;

        // A capture that is not kept leaves its slot with the recorder for the next one.
        if (! keep)
            return;

        bool full = false;

        switch (links.control.admit (captureEpoch, full))
        {
            case MatrixControl::Admission::stale:
                return;

            case MatrixControl::Admission::rejected:
                links.listening.store (false);
                return;

            case MatrixControl::Admission::accepted:
                break;
        }

        auto& slot = links.pool.slot (currentSlot);
        slot.length = length;
        slot.onsetSearchStart = hint;
        slot.peak = top.level;
        slot.peakIndex = top.index;
        slot.sampleRate = counts.sampleRate;
        slot.epoch = captureEpoch;
        slot.startSample = captureStart;
        links.pool.submit (currentSlot);
        currentSlot = -1;

        if (full)
            links.listening.store (false);
    }
}
