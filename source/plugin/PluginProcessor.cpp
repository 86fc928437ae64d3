#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"

//==============================================================================
VanekoautosamplerAudioProcessor::VanekoautosamplerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VanekoautosamplerAudioProcessor::~VanekoautosamplerAudioProcessor() = default;

const juce::String VanekoautosamplerAudioProcessor::getName() const   { return "Corvel"; }
double VanekoautosamplerAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool VanekoautosamplerAudioProcessor::acceptsMidi() const             { return false; }
bool VanekoautosamplerAudioProcessor::producesMidi() const            { return false; }
bool VanekoautosamplerAudioProcessor::isMidiEffect() const            { return false; }
bool VanekoautosamplerAudioProcessor::hasEditor() const               { return true; }
int VanekoautosamplerAudioProcessor::getNumPrograms()                 { return 1; }
int VanekoautosamplerAudioProcessor::getCurrentProgram()              { return 0; }
void VanekoautosamplerAudioProcessor::setCurrentProgram (int)         {}
const juce::String VanekoautosamplerAudioProcessor::getProgramName (int) { return {}; }
void VanekoautosamplerAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* VanekoautosamplerAudioProcessor::createEditor()
{
    return new VanekoautosamplerAudioProcessorEditor (*this);
}

bool VanekoautosamplerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void VanekoautosamplerAudioProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate, getTotalNumInputChannels());
}

void VanekoautosamplerAudioProcessor::releaseResources()
{
    engine.release();
}

void VanekoautosamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    engine.process (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels());

    // An offline render (a host's bounce) may wait; that way no capture is ever lost to a
    // worker that cannot keep up with faster-than-real-time processing.
    if (isNonRealtime())
        engine.waitForPendingCaptures();
}

//==============================================================================
// The host keeps the engine's settings (matrix size, cool-down); captured audio is never saved.
void VanekoautosamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    copyXmlToBinary (*engine.getSettings().toXml(), destination);
}

void VanekoautosamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    corvel::EngineSettings settings;

    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
        if (corvel::EngineSettings::fromXml (*xml, settings))
            engine.applySettings (settings);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VanekoautosamplerAudioProcessor();
}
