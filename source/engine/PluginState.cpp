// The engine's saved settings: matrix size and retrigger cool-down. Captured audio is never saved.

#include "engine/PluginProcessor.h"
#include "engine/EngineMath.h"

namespace
{
    const juce::Identifier stateTag ("VANEKO_AUTOSAMPLER_STATE");
}

void VanekoautosamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // Only the three settings are written as attributes.
    juce::XmlElement state (stateTag);
    state.setAttribute ("columns", activeVelocityColumns.load());
    state.setAttribute ("rows", activeRoundRobinRows.load());
    state.setAttribute ("retriggerMs", retriggerCooldownMs.load());
    copyXmlToBinary (state, destination);
}

void VanekoautosamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Data without this tag is ignored, leaving the current settings unchanged.
    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return;

    // Missing attributes fall back to the full 6 × 2 matrix.
    setMatrixDimensions (xml->getIntAttribute ("columns", maxVelocityColumns),
                         xml->getIntAttribute ("rows", maxRoundRobinRows));

    // Missing values become 70 ms, and stored ones are held to 20–500 ms.
    const auto ms = juce::jlimit (20, 500, xml->getIntAttribute ("retriggerMs", 70));
    retriggerCooldownMs.store (ms);
    // Converted at the current rate; prepareToPlay converts the milliseconds again when the rate
    // changes.
    retriggerCooldownSamples.store (corvel::cooldownSamples (ms, currentSampleRate));
}
