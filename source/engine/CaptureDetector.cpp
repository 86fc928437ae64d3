// Hit detection and capture: the per-sample detector that runs on the audio thread while listening.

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
}

void VanekoautosamplerAudioProcessor::processRecording (const juce::AudioBuffer<float>& input, int numInputChannels)
{
    const auto numSamples = input.getNumSamples();

    if (numInputChannels < 1 || numSamples <= 0)
        return;

    const auto ins = juce::jmin (numInputChannels, input.getNumChannels());
    const auto* const* in = input.getArrayOfReadPointers();
    float blockPeak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float x = 0.0f;

        for (int c = 0; c < ins; ++c)
            x = juce::jmax (x, std::abs (corvel::sanitise (in[c][i])));

        if (capturing)
        {
            const auto cooldown = retriggerCooldownSamples.load (std::memory_order_relaxed);
            bool retrigger = false;

            if (captureWritePosition >= cooldown)
                retrigger = (x >= startThreshold && quietRunSamples >= quietGapSamples)
                         || (x - envelope >= jumpMargin && x >= juce::jmax (jumpRatio * envelope, startThreshold));

            if (retrigger)
                splitCapture (in, ins, i, x);
            else if (captureWritePosition >= maxCaptureSamples)
                finishCapture (-1);
            else
                appendSample (in, ins, i, x);
        }
        else if (x >= startThreshold && ! matrixFull.load (std::memory_order_relaxed))
        {
            beginCapture (-1, 0);

            if (captureWritePosition >= maxCaptureSamples)
                finishCapture (-1);
            else
                appendSample (in, ins, i, x);
        }

        // The ring always holds the latest input, captures included, so a capture that opens right
        // after another one closed starts with the audio just before its hit, never stale audio.
        writePreRollSample (in, ins, i);

        blockPeak = juce::jmax (blockPeak, x);
    }

    corvel::raiseAtomicMax (inputPeakLevel, juce::jmax (blockPeak, 0.0f));
}

void VanekoautosamplerAudioProcessor::appendSample (const float* const* input, int ins, int sampleIndex, float level)
{
    const auto p = captureWritePosition;
    const auto channels = juce::jmin (captureChannels, captureBuffer.getNumChannels());
    auto* const* capture = captureBuffer.getArrayOfWritePointers();

    for (int c = 0; c < channels; ++c)
        capture[c][p] = c < ins ? corvel::sanitise (input[c][sampleIndex]) : 0.0f;

    captureWritePosition = p + 1;
    quietRunSamples = level < quietThreshold ? quietRunSamples + 1 : 0;
    envelope = juce::jmax (envelope * envelopeDecay, level);
    silenceRunSamples = (level < silenceThreshold && p >= minCaptureSamples) ? silenceRunSamples + 1 : 0;

    if (silenceRunSamples >= silenceEndSamples || captureWritePosition >= maxCaptureSamples)
        finishCapture (-1);
}

void VanekoautosamplerAudioProcessor::writePreRollSample (const float* const* input, int ins, int sampleIndex)
{
    if (preRollSamples <= 0 || preRollBuffer.getNumSamples() == 0)
        return;

    const auto channels = juce::jmin (captureChannels, preRollBuffer.getNumChannels());
    auto* const* ring = preRollBuffer.getArrayOfWritePointers();

    for (int c = 0; c < channels; ++c)
        ring[c][preRollWritePosition] = c < ins ? corvel::sanitise (input[c][sampleIndex]) : 0.0f;

    if (++preRollWritePosition >= preRollSamples)
        preRollWritePosition = 0;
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

void VanekoautosamplerAudioProcessor::splitCapture (const float* const* input, int ins, int sampleIndex, float level)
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
    }

    if (captureWritePosition >= maxCaptureSamples)
        finishCapture (-1);
    else
        appendSample (input, ins, sampleIndex, level);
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

void VanekoautosamplerAudioProcessor::beginCapture (int preRollCount, int onsetHint)
{
    capturing = true;
    silenceRunSamples = 0;
    captureWritePosition = 0;
    onsetSearchStart = 0;
    quietRunSamples = 0;
    envelope = 0.0f;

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
    }

    onsetSearchStart = juce::jlimit (0, juce::jmax (1, captureBuffer.getNumSamples()) - 1, onsetHint);
}

void VanekoautosamplerAudioProcessor::finishCapture (int endIndex)
{
    if (! capturing)
        return;

    const auto length = endIndex < 0 ? captureWritePosition : juce::jmin (endIndex, captureWritePosition);
    const auto hint = onsetSearchStart;

    capturing = false;
    captureWritePosition = 0;
    silenceRunSamples = 0;
    onsetSearchStart = 0;
    quietRunSamples = 0;
    envelope = 0.0f;

    if (length <= minCaptureSamples)
        return;

    // Trimming reads the work buffer directly: it stays untouched until the next capture begins,
    // which saves copying up to 5 s of audio on the audio thread.
    storeFinishedCapture (captureBuffer, length, hint);
}
