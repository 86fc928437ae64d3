// Any bytes as the plug-in's saved state, as a host may hand them over: restoring them must give
// the defaults or clamped settings and whole takes or none, never a crash, and the processor must
// go on working.

#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* processor = []
    {
        auto* p = new VanekoautosamplerAudioProcessor();
        p->setRateAndBufferSizeDetails (48000.0, 64);
        p->prepareToPlay (48000.0, 64);
        p->setNonRealtime (true); // every capture is stored within its block: nothing arrives later
        p->setListening (true);
        return p;
    }();

    processor->setStateInformation (data, static_cast<int> (size));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));

    // What comes back is always a whole, valid state.
    if (xml == nullptr || ! xml->hasTagName (corvel::state::tag))
        std::abort();

    const auto settings = processor->getEngine().getSettings();

    if (settings.columns < 1 || settings.columns > corvel::matrix::maxColumns || settings.rows < 1
        || settings.rows > corvel::matrix::maxRows || settings.retriggerMs < corvel::cooldown::minMs
        || settings.retriggerMs > corvel::cooldown::maxMs)
        std::abort();

    const auto takes = processor->getCaptureStats().storedSamples;

    if (takes > corvel::matrix::maxStoredSamples)
        std::abort();

    // Restoring what was saved changes nothing: the same settings, the same takes, the same bytes.
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (! (processor->getEngine().getSettings() == settings) || processor->getCaptureStats().storedSamples != takes
        || processor->getStateTakesProblem().isNotEmpty())
        std::abort();

    juce::MemoryBlock again;
    processor->getStateInformation (again);

    if (again != saved)
        std::abort();

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;

    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, i == 3 ? 0.5f : 0.0f), block.setSample (1, i, 0.0f);

    processor->processBlock (block, midi);
    return 0;
}
