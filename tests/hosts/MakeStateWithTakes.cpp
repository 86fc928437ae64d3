// Writes a plug-in state that holds takes, captured for real: a processor listens to hits of
// rising strength, as a host would run it, and its state is written to a file. Hosts' tests hand
// that state to Corvel in a real host and look for the takes in what the host saves afterwards.
//
//   corvel-state-with-takes OUT.state [HITS]   (prints the number of takes and the state's size)

#include "plugin/PluginProcessor.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: corvel-state-with-takes OUT.state [HITS]" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto hits = argc > 2 ? juce::jlimit (1, 12, juce::String (argv[2]).getIntValue()) : 8;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    VanekoautosamplerAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processor.setNonRealtime (true);
    processor.setListening (true);

    // Decaying 330 Hz hits, 0.6 s apart, each louder than the one before.
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto spacing = static_cast<int> (0.6 * rate);

    for (int position = 0; position < (hits + 1) * spacing; position += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto hit = (position + i) / spacing;
            const auto t = static_cast<double> ((position + i) % spacing) / rate;
            const auto value = hit < hits ? static_cast<float> ((0.1 + 0.07 * hit) * std::exp (-t / 0.05) * std::sin (juce::MathConstants<double>::twoPi * 330.0 * t))
                                          : 0.0f;
            block.setSample (0, i, value);
            block.setSample (1, i, -0.5f * value);
        }

        processor.processBlock (block, midi);
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    if (! juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "cannot write " << argv[1] << std::endl;
        return 1;
    }

    std::cout << "takes " << processor.getCaptureStats().storedSamples << " bytes " << state.getSize() << std::endl;
    return processor.getCaptureStats().storedSamples == hits ? 0 : 1;
}
