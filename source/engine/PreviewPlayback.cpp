// Cell preview: a copy of one cell's sample, played once into the output on top of the input.

#include "engine/PluginProcessor.h"

namespace
{
    constexpr float previewGain = 0.85f;
}

void VanekoautosamplerAudioProcessor::requestPreviewCell (int column, int row)
{
    juce::AudioBuffer<float> copy;

    if (column >= 0 && column < maxVelocityColumns && row >= 0 && row < maxRoundRobinRows)
    {
        int storeIndex = -1;

        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            storeIndex = cellSampleIndex[static_cast<size_t> (row * maxVelocityColumns + column)];
        }

        // The copy is made here, on the message thread; the audio thread only ever waits for the
        // hand-over below.
        if (storeIndex >= 0)
            copyStoredAudio (storeIndex, copy);
    }

    if (copy.getNumSamples() == 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (previewMutex);
        std::swap (previewBuffer, copy);
        previewPosition = 0;
    }

    // `copy` now holds the previous preview, freed here, outside the lock.
}

void VanekoautosamplerAudioProcessor::mixPreviewIntoBuffer (juce::AudioBuffer<float>& buffer, int numOutputChannels)
{
    const std::lock_guard<std::mutex> lock (previewMutex);

    const auto position = previewPosition;
    const auto previewLength = previewBuffer.getNumSamples();

    if (position < 0 || previewLength == 0)
        return;

    const auto outs = juce::jmin (juce::jmax (1, numOutputChannels), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    const auto remaining = juce::jmax (previewLength, position) - position;
    const auto count = juce::jmin (numSamples, remaining);
    const auto previewChannels = previewBuffer.getNumChannels();

    // Further output channels repeat the preview's last channel, so mono plays on both sides.
    if (count > 0)
        for (int c = 0; c < outs; ++c)
            juce::FloatVectorOperations::addWithMultiply (buffer.getWritePointer (c),
                                                          previewBuffer.getReadPointer (juce::jmin (c, previewChannels - 1), position),
                                                          previewGain, count);

    previewPosition = count < numSamples ? -1 : position + count;
}
