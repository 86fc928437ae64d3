// Hit detection and capture: the per-sample detector that runs on the audio thread while listening.
//
// The decisions are made sample by sample; the work around them is batched: levels are computed
// for a chunk of the block at once, appended samples are copied in runs, and the pre-roll ring
// is brought up to date only when a capture opens and at the end of each chunk. The results are
// those of handling every sample on its own.

#include "engine/PluginProcessor.h"
#include "engine/EngineMath.h"

#include <limits>

namespace
{
    constexpr float startThreshold = 0.02f;
    constexpr float quietThreshold = 0.012f;
    constexpr float silenceThreshold = 0.0032f;
    constexpr float jumpMargin = 0.006f;
    constexpr float jumpRatio = 1.35f;

    // Non-finite input counts as silence. Written so that it vectorises: NaN fails the comparison.
    inline float finiteMagnitude (float v) noexcept
    {
        const auto a = std::abs (v);
        return a <= std::numeric_limits<float>::max() ? a : 0.0f;
    }

    void copySanitised (float* destination, const float* source, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            destination[i] = std::abs (source[i]) <= std::numeric_limits<float>::max() ? source[i] : 0.0f;
    }
}

void VanekoautosamplerAudioProcessor::processRecording (const juce::AudioBuffer<float>& input, int numInputChannels)
{
    const auto numSamples = input.getNumSamples();

    if (numInputChannels < 1 || numSamples <= 0)
        return;

    const BlockInput block { input.getArrayOfReadPointers(), juce::jmin (numInputChannels, input.getNumChannels()) };
    ringSyncedUpTo = 0;
    pendingAppendLength = 0;
    levelsMatchCapture = block.numChannels <= captureChannels;
    float blockPeak = 0.0f;

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += detectorChunkSize)
    {
        const auto chunkLength = juce::jmin (detectorChunkSize, numSamples - chunkStart);
        auto* levels = detectorLevels.data();

        // The level of a sample is its largest magnitude over the input channels.
        if (block.numChannels > 0)
        {
            const auto* first = block.channels[0] + chunkStart;

            for (int i = 0; i < chunkLength; ++i)
                levels[i] = finiteMagnitude (first[i]);

            for (int c = 1; c < block.numChannels; ++c)
            {
                const auto* channel = block.channels[c] + chunkStart;

                for (int i = 0; i < chunkLength; ++i)
                    levels[i] = juce::jmax (levels[i], finiteMagnitude (channel[i]));
            }

            blockPeak = juce::jmax (blockPeak, juce::FloatVectorOperations::findMaximum (levels, chunkLength));
        }
        else
        {
            std::fill (levels, levels + chunkLength, 0.0f);
        }

        runDetectorChunk (block, chunkStart, chunkLength);
        syncPreRollRing (block, chunkStart + chunkLength);
    }

    corvel::raiseAtomicMax (inputPeakLevel, juce::jmax (blockPeak, 0.0f));
}

forcedinline void VanekoautosamplerAudioProcessor::appendSample (const BlockInput& block, int sampleIndex, float level)
{
    const auto p = captureWritePosition;

    // Appended samples always follow each other in the block and in the capture; they are copied
    // as one run when something needs the capture buffer, or at the end of the chunk.
    if (pendingAppendLength == 0)
    {
        pendingAppendStart = sampleIndex;
        pendingAppendDestination = p;
    }

    jassert (pendingAppendStart + pendingAppendLength == sampleIndex && pendingAppendDestination + pendingAppendLength == p);
    ++pendingAppendLength;

    captureWritePosition = p + 1;

    if (! levelsMatchCapture)
        capturePeakValid = false;

    if (level > capturePeak)
    {
        capturePeak = level;
        capturePeakIndex = p;
    }

    quietRunSamples = level < quietThreshold ? quietRunSamples + 1 : 0;
    envelope = juce::jmax (envelope * envelopeDecay, level);
    silenceRunSamples = (level < silenceThreshold && p >= minCaptureSamples) ? silenceRunSamples + 1 : 0;

    if (silenceRunSamples >= silenceEndSamples || captureWritePosition >= maxCaptureSamples)
    {
        flushPendingAppends (block);
        finishCapture (-1);
    }
}

void VanekoautosamplerAudioProcessor::runDetectorChunk (const BlockInput& block, int chunkStart, int chunkLength)
{
    const auto cooldown = retriggerCooldownSamples.load (std::memory_order_relaxed);

    for (int k = 0; k < chunkLength; ++k)
    {
        const auto i = chunkStart + k;
        const auto x = detectorLevels[static_cast<size_t> (k)];

        if (capturing)
        {
            // The retrigger test sees the quiet run and envelope as they were before this sample.
            const auto retrigger = captureWritePosition >= cooldown
                                && ((x >= startThreshold && quietRunSamples >= quietGapSamples)
                                    || (x - envelope >= jumpMargin && x >= juce::jmax (jumpRatio * envelope, startThreshold)));

            if (retrigger)
            {
                flushPendingAppends (block);
                splitCapture (block, i, x);
            }
            else if (captureWritePosition >= maxCaptureSamples)
            {
                flushPendingAppends (block);
                finishCapture (-1);
            }
            else
            {
                appendSample (block, i, x);
            }
        }
        else if (x >= startThreshold && ! matrixFull.load (std::memory_order_relaxed))
        {
            syncPreRollRing (block, i); // the pre-roll is the input right before this sample
            beginCapture (-1, 0);

            if (captureWritePosition >= maxCaptureSamples)
                finishCapture (-1);
            else
                appendSample (block, i, x);
        }
    }

    flushPendingAppends (block);
}

void VanekoautosamplerAudioProcessor::flushPendingAppends (const BlockInput& block)
{
    if (pendingAppendLength == 0)
        return;

    const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels());
    auto* const* capture = captureBuffer.getArrayOfWritePointers();

    for (int c = 0; c < channels; ++c)
    {
        auto* destination = capture[c] + pendingAppendDestination;

        if (c < block.numChannels)
            copySanitised (destination, block.channels[c] + pendingAppendStart, pendingAppendLength);
        else
            std::fill (destination, destination + pendingAppendLength, 0.0f);
    }

    pendingAppendLength = 0;
}

void VanekoautosamplerAudioProcessor::syncPreRollRing (const BlockInput& block, int upToSample)
{
    const auto from = ringSyncedUpTo;
    ringSyncedUpTo = juce::jmax (from, upToSample);

    const auto ringLength = preRollSamples;

    if (upToSample <= from || ringLength <= 0 || preRollBuffer.getNumSamples() < ringLength)
        return;

    // Writing only the newest ring-length samples, at the positions they would have had, leaves
    // the ring exactly as writing every sample would.
    const auto total = upToSample - from;
    const auto count = juce::jmin (ringLength, total);
    auto position = (preRollWritePosition + (total - count)) % ringLength;
    const auto firstInput = upToSample - count;
    const auto channels = juce::jmin (captureChannels, preRollBuffer.getNumChannels());
    auto* const* ring = preRollBuffer.getArrayOfWritePointers();

    for (int written = 0; written < count;)
    {
        const auto run = juce::jmin (count - written, ringLength - position);

        for (int c = 0; c < channels; ++c)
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

void VanekoautosamplerAudioProcessor::notePeakOfWrittenRange (int from, int to)
{
    const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels());

    for (int j = from; j < to; ++j)
    {
        float level = 0.0f;

        for (int c = 0; c < channels; ++c)
            level = juce::jmax (level, std::abs (captureBuffer.getSample (c, j)));

        if (level > capturePeak)
        {
            capturePeak = level;
            capturePeakIndex = j;
        }
    }
}

int VanekoautosamplerAudioProcessor::findSplitPoint() const
{
    const auto w = captureWritePosition;

    if (quietRunSamples >= quietGapSamples)
        return w;

    const auto n = juce::jmin (retriggerSearchSamples, w);

    if (n <= 0)
        return w;

    const auto h = juce::jmax (1, roundToSampleCount (0.00035 * currentSampleRate));
    const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels());
    const auto lo = w - n;
    auto best = std::numeric_limits<float>::max();
    auto split = w;

    for (int k = lo; k < w; ++k)
    {
        const auto a = juce::jmax (lo, k - h);
        const auto b = juce::jmin (k + h, w - 1);
        float level = 0.0f;

        for (int c = 0; c < channels; ++c)
        {
            const auto* data = captureBuffer.getReadPointer (c);

            for (int j = a; j <= b; ++j)
                level = juce::jmax (level, std::abs (data[j]));
        }

        if (level < best)
        {
            best = level;
            split = k;
        }
    }

    return juce::jlimit (0, w, split);
}

void VanekoautosamplerAudioProcessor::splitCapture (const BlockInput& block, int sampleIndex, float level)
{
    const auto split = findSplitPoint();
    const auto carried = copyRetriggerCarrySamples (split, captureWritePosition);

    finishCapture (split);

    // Storing the first part may have filled the matrix or stopped listening.
    if (matrixFull.load() || ! listening.load())
        return;

    beginCapture (0, 0);

    const auto m = juce::jmin (captureBuffer.getNumSamples(), carryBuffer.getNumSamples(), carried);

    if (m > 0)
    {
        const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels(), carryBuffer.getNumChannels());

        for (int c = 0; c < channels; ++c)
            captureBuffer.copyFrom (c, 0, carryBuffer, c, 0, m);

        captureWritePosition = m;
        notePeakOfWrittenRange (0, m);
    }

    if (captureWritePosition >= maxCaptureSamples)
        finishCapture (-1);
    else
        appendSample (block, sampleIndex, level);
}

int VanekoautosamplerAudioProcessor::copyRetriggerCarrySamples (int from, int to)
{
    if (carryBuffer.getNumSamples() == 0)
        return 0;

    const auto start = juce::jlimit (0, captureWritePosition, from);
    auto count = start > to ? 0 : juce::jmin (captureWritePosition, to) - start;
    count = juce::jmin (count, carryBuffer.getNumSamples());

    carryBuffer.clear();

    if (count <= 0)
        return 0;

    const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels(), carryBuffer.getNumChannels());

    for (int c = 0; c < channels; ++c)
        carryBuffer.copyFrom (c, 0, captureBuffer, c, start, count);

    return count;
}

void VanekoautosamplerAudioProcessor::resetCaptureRun (bool open)
{
    capturing = open;
    captureWritePosition = 0;
    silenceRunSamples = 0;
    onsetSearchStart = 0;
    quietRunSamples = 0;
    envelope = 0.0f;
    capturePeak = 0.0f;
    capturePeakIndex = -1;
    capturePeakValid = true;
}

void VanekoautosamplerAudioProcessor::beginCapture (int preRollCount, int onsetHint)
{
    resetCaptureRun (true);

    // Only the part of the buffer written by this capture is ever read (split search, carry,
    // trimming), so the 5 s buffer is not cleared for every hit.
    if (captureBuffer.getNumChannels() != captureChannels || captureBuffer.getNumSamples() != maxCaptureSamples)
    {
        captureBuffer.setSize (captureChannels, maxCaptureSamples, false, true, true);
        captureBuffer.clear();
    }

    const auto pre = preRollCount < 0 ? preRollSamples : preRollCount;
    const auto count = juce::jmin (preRollSamples, captureBuffer.getNumSamples(), pre);

    if (pre >= 0 && count > 0)
    {
        const auto ringLength = juce::jmax (1, preRollSamples);
        const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels(), preRollBuffer.getNumChannels());

        // Oldest ring sample first: the write position is where the ring wraps.
        const auto firstPart = juce::jmin (count, ringLength - preRollWritePosition);

        for (int c = 0; c < channels; ++c)
        {
            captureBuffer.copyFrom (c, 0, preRollBuffer, c, preRollWritePosition, firstPart);

            if (count > firstPart)
                captureBuffer.copyFrom (c, firstPart, preRollBuffer, c, 0, count - firstPart);
        }

        captureWritePosition = count;
        notePeakOfWrittenRange (0, count);
    }

    onsetSearchStart = juce::jlimit (0, juce::jmax (1, captureBuffer.getNumSamples()) - 1, onsetHint);
}

void VanekoautosamplerAudioProcessor::finishCapture (int endIndex)
{
    if (! capturing)
        return;

    const auto length = endIndex < 0 ? captureWritePosition : juce::jmin (endIndex, captureWritePosition);
    const auto hint = onsetSearchStart;

    // The tracked peak holds for the stored part only when it was reached inside that part.
    const auto peakKnown = capturePeakValid && capturePeakIndex >= 0 && capturePeakIndex < length;
    const auto peak = capturePeak;
    const auto peakIndex = capturePeakIndex;

    resetCaptureRun (false);

    if (length <= minCaptureSamples)
        return;

    // Trimming reads the work buffer directly: it stays untouched until the next capture begins,
    // which saves copying up to 5 s of audio on the audio thread.
    storeFinishedCapture (captureBuffer, length, hint, peak, peakKnown ? peakIndex : -1);
}
