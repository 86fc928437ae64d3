// Capture on the audio thread: each block in chunks, each sample's level measured once, and
// the chunk handed to the detector of the current mode.

#include "engine/CaptureRecorder.h"

namespace corvel
{
    CaptureRecorder::CaptureRecorder (Links links) : writer (links) {}

    void CaptureRecorder::prepare (const DerivedCounts& newCounts)
    {
        counts = newCounts;
        const auto trimRules = TrimRules::forRate (counts.sampleRate);
        cooldownSamples.store (counts.retriggerCooldownSamples);

        writer.prepare (counts);
        levelDetector.prepare (counts, trimRules);
        onsetDetector.prepare (counts, trimRules, chunkSize);
        reset();
    }

    void CaptureRecorder::reset() noexcept
    {
        writer.reset();
        levelDetector.reset();
        restartStream();
    }

    void CaptureRecorder::restartStream() noexcept
    {
        blockStart = 0;

        // Only the Onset mode reads its detector; switching to it resets it. Resets (a stop, a
        // CLEAR, a host's state) stay small.
        if (mode == DetectionMode::onset)
            onsetDetector.restart();
    }

    void CaptureRecorder::clearPreRoll() noexcept
    {
        writer.clearPreRoll();

        // The onset mode's history is its pre-roll: listening again starts a new stream.
        if (mode == DetectionMode::onset && ! writer.isOpen())
            restartStream();
    }

    void CaptureRecorder::setMode (DetectionMode newMode) noexcept
    {
        if (newMode == mode)
            return;

        mode = newMode;
        reset();
    }

    //==============================================================================
    float CaptureRecorder::process (const float* const* input, int numInputChannels, int numSamples) noexcept
    {
        const BlockInput block { input, juce::jmin (numInputChannels, counts.captureChannels) };

        if (block.numChannels < 1 || numSamples <= 0)
            return 0.0f;

        writer.startBlock();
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
            const auto cooldown = cooldownSamples.load (std::memory_order_relaxed);

            if (mode == DetectionMode::onset)
                onsetDetector.process (block, chunkLevels, chunkStart, chunkLength, blockStart + chunkStart, cooldown);
            else
                levelDetector.process (block, chunkLevels, chunkStart, chunkLength, blockStart, cooldown);
        }

        blockStart += numSamples;
        writer.publishCapturing();
        return juce::jmax (blockPeak, 0.0f);
    }
}
