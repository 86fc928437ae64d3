#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "engine/XmlTextCheck.h"

#include <utility>

//==============================================================================
VanekoautosamplerAudioProcessor::VanekoautosamplerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto detection = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { detectionParameterId, 1 }, "Detection",
                                                                   juce::StringArray { corvel::detection::levelName,
                                                                                       corvel::detection::onsetName },
                                                                   corvel::detection::newSessionMode == corvel::DetectionMode::onset ? 1 : 0);
    detectionParameter = detection.get();
    addParameter (detection.release());
    detectionParameter->addListener (this);
    engine.setDetectionMode (getDetectionMode());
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
    const auto& input = layouts.getMainInputChannelSet();
    const auto& output = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    // The app follows its device, which may have no output (capture only) or no input (previews
    // only); in a host, input and output match.
    if (wrapperType == wrapperType_Standalone && (input.isDisabled() || output.isDisabled()))
        return (input.isDisabled() || monoOrStereo (input)) && (output.isDisabled() || monoOrStereo (output));

    return monoOrStereo (output) && input == output;
}

//==============================================================================
void VanekoautosamplerAudioProcessor::setInputChooser (corvel::InputChooser chooser)
{
    const std::lock_guard<std::mutex> lock (inputChooserLock);
    inputChooser = std::move (chooser);
}

void VanekoautosamplerAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto busInputs = getTotalNumInputChannels();
    corvel::InputSelection inputs { 0, busInputs };

    {
        const std::lock_guard<std::mutex> lock (inputChooserLock);

        if (inputChooser)
            inputs = inputChooser (busInputs);
    }

    engine.prepare (sampleRate, inputs.count, inputs.first); // the engine keeps them for its blocks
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
// The host keeps the engine's settings (matrix size, cool-down, detection) as Corvel's XML, and
// after it, in a plug-in, a block with every stored take: the project keeps its sounds. The
// app keeps its takes in a folder of its own, so its settings file stays small.
bool VanekoautosamplerAudioProcessor::keepsTakesInState() const
{
    return wrapperType != wrapperType_Standalone;
}

void VanekoautosamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto settings = engine.getSettings();
    settings.detection = getDetectionMode();
    copyXmlToBinary (*settings.toXml(), destination);

    if (keepsTakesInState())
    {
        juce::MemoryOutputStream out (destination, true);
        takeWriter.write (out, engine.getContents().takes);
    }
}

void VanekoautosamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    corvel::EngineSettings settings;
    size_t takesOffset = 0;

    // Hosts hand back whatever they stored: only plain XML text goes to JUCE's parser.
    if (sizeInBytes > 8 && data != nullptr)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

        if (length <= 0 || ! corvel::isPlainXmlText (bytes + 8, static_cast<size_t> (juce::jmin (length, sizeInBytes - 8))))
            return;

        takesOffset = 8 + static_cast<size_t> (length) + 1; // JUCE ends the text with a 0 it does not count
    }

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! corvel::EngineSettings::fromXml (*xml, settings))
        return;

    engine.applySettings (settings);
    setDetectionMode (settings.detection);

    // A state without takes (saved before takes were kept, or by the app) leaves them alone. A
    // block of takes is restored whole or not at all: never a matrix half restored.
    const auto size = static_cast<size_t> (sizeInBytes);

    corvel::TakeSetBlock::Takes takes;
    juce::String problem;

    if (keepsTakesInState() && corvel::TakeSetBlock::looksLikeBlock (data, size, takesOffset)
        && corvel::TakeSetBlock::read (data, size, takesOffset, takes, problem))
        engine.restoreTakes (std::move (takes.takes), takes.saved);

    const std::lock_guard<std::mutex> lock (stateProblemLock);
    stateTakesProblem = problem;

    if (problem.isNotEmpty())
        notice = takesNotRestoredText;
}

void VanekoautosamplerAudioProcessor::postNotice (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (stateProblemLock);
    notice = text;
}

juce::String VanekoautosamplerAudioProcessor::takeNotice()
{
    const std::lock_guard<std::mutex> lock (stateProblemLock);
    return std::exchange (notice, {});
}

juce::String VanekoautosamplerAudioProcessor::getStateTakesProblem() const
{
    const std::lock_guard<std::mutex> lock (stateProblemLock);
    return stateTakesProblem;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VanekoautosamplerAudioProcessor();
}
