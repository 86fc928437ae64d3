/*
 * Gives the tests a processor set up as a host would: buses laid out, rate and block size set,
 * then prepared.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <memory>

using Processor = VanekoautosamplerAudioProcessor;

namespace corvel::test
{
    /** A processor with the given main-bus channel count (1 or 2), prepared as a host does. */
    inline std::unique_ptr<Processor> makeProcessor (double sampleRate = 44100.0, int channels = 2, int blockSize = 512)
    {
        auto processor = std::make_unique<Processor>();
        /* Any count other than 1 gives stereo, so asking for 6 channels still yields a stereo
           processor. */
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }
}
