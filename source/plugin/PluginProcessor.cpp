#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "engine/XmlTextCheck.h"
#include "app/StandaloneHolder.h"

//==============================================================================
VanekoautosamplerAudioProcessor::VanekoautosamplerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto detection = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { detectionParameterId, 1 }, "Detection",
                                                                   juce::StringArray { corvel::detection::levelName,
                                                                                       corvel::detection::onsetName },
                                                                   0);
    detectionParameter = detection.get();
    addParameter (detection.release());
    detectionParameter->addListener (this);
}

VanekoautosamplerAudioProcessor::~VanekoautosamplerAudioProcessor()
{
    detectionParameter->removeListener (this);
}

corvel::DetectionMode VanekoautosamplerAudioProcessor::getDetectionMode() const
{
    return detectionParameter->getIndex() == 1 ? corvel::DetectionMode::onset : corvel::DetectionMode::level;
}

void VanekoautosamplerAudioProcessor::setDetectionMode (corvel::DetectionMode mode)
{
    *detectionParameter = mode == corvel::DetectionMode::onset ? 1 : 0; // tells the host
}

void VanekoautosamplerAudioProcessor::parameterValueChanged (int, float)
{
    // Any thread: the engine takes the mode up at its next block.
    engine.setDetectionMode (getDetectionMode());
}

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
    engine.prepare (sampleRate, inputChannelsToCapture()); // the engine keeps the count for its blocks
}

int VanekoautosamplerAudioProcessor::inputChannelsToCapture() const
{
    const auto busInputs = getTotalNumInputChannels();

   #if JucePlugin_Build_Standalone
    // In the app the device may feed fewer channels than the bus has. One active input is a mono
    // source (JUCE repeats it on the bus's second channel): it is captured as mono. Called as the
    // device starts, when its active channels are already the new ones.
    if (wrapperType == wrapperType_Standalone)
        if (auto* holder = corvel::findStandaloneHolder())
            if (auto* device = holder->deviceManager.getCurrentAudioDevice())
                if (device->getActiveInputChannels().countNumberOfSetBits() == 1)
                    return juce::jmin (1, busInputs);
   #endif

    return busInputs;
}

void VanekoautosamplerAudioProcessor::releaseResources()
{
    engine.release();
}

void VanekoautosamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    engine.setDetectionMode (getDetectionMode()); // automation reaches the engine with its block
    engine.process (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels()); // captures as prepared

    // An offline render (a host's bounce) may wait; that way no capture is ever lost to a
    // worker that cannot keep up with faster-than-real-time processing.
    if (isNonRealtime())
        engine.waitForPendingCaptures();
}

//==============================================================================
// The host keeps the engine's settings (matrix size, cool-down, detection); captured audio is
// never saved. The detection mode is the host parameter's value.
void VanekoautosamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto settings = engine.getSettings();
    settings.detection = getDetectionMode();
    copyXmlToBinary (*settings.toXml(), destination);
}

void VanekoautosamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    corvel::EngineSettings settings;

    // Hosts hand back whatever they stored: only plain XML text goes to JUCE's parser.
    if (sizeInBytes > 8 && data != nullptr)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

        if (length <= 0 || ! corvel::isPlainXmlText (bytes + 8, static_cast<size_t> (juce::jmin (length, sizeInBytes - 8))))
            return;
    }

    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        if (corvel::EngineSettings::fromXml (*xml, settings))
        {
            engine.applySettings (settings);
            setDetectionMode (settings.detection);
        }
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VanekoautosamplerAudioProcessor();
}
