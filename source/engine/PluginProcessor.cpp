/*
 * Sets up the plug-in's buses, turns the capture timings into sample counts for the current rate,
 * and routes each audio block. prepareToPlay derives those counts (rounded ties to even), sizes
 * the capture, pre-roll and carry buffers to them and clears the detector's running state.
 * releaseResources clears that state too, and so does a reset the message thread requests through
 * detectorResetRequested. processBlock silences outputs that have no input, then either hands the
 * block to processRecording while listening, or measures the input peak and drops any open
 * capture. Either way the cell preview is mixed into the output last.
 */
#include "engine/PluginProcessor.h"
#include "engine/EngineMath.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
    // Resizes a work buffer only when its shape differs; a resized buffer is silent and reuses its
    // memory when that is large enough.
    void sizeWorkBuffer (juce::AudioBuffer<float>& buffer, int channels, int samples)
    {
        // An unchanged shape keeps the buffer as it is, contents included, so callers that need
        // silence clear it themselves, as prepareToPlay does for the capture buffer.
        if (buffer.getNumChannels() == channels && buffer.getNumSamples() == samples)
            return;

        // Old contents are not kept and the allocation is reused when large enough, so the memory
        // may still hold earlier audio; the clear that follows makes it silent.
        buffer.setSize (channels, samples, false, true, true);
        buffer.clear();
    }

    void clearIfNeeded (juce::AudioBuffer<float>& buffer)
    {
        // The cleared flag lets a buffer that is already silent skip the write, which saves work
        // at every reset on the audio thread.
        if (! buffer.hasBeenCleared())
            buffer.clear();
    }
}

//==============================================================================
VanekoautosamplerAudioProcessor::VanekoautosamplerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Every cell starts at index -1, outside the store.
    cellSampleIndex.fill (-1);
    // Room for all 6 × 2 = 12 captures up front, so storing up to that many never reallocates the
    // vector.
    capturedSamples.reserve (maxStoredSamples);
}

VanekoautosamplerAudioProcessor::~VanekoautosamplerAudioProcessor() = default;

int VanekoautosamplerAudioProcessor::roundToSampleCount (double value)
{
    return corvel::roundTiesToEven (value);
}

//==============================================================================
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

    // Only mono or stereo is offered, and the input must have the same layout as the output.
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void VanekoautosamplerAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // A host that reports no usable rate gets 44100 Hz, so every count below stays positive.
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // At least one capture channel, even when the layout has no inputs.
    captureChannels = juce::jmax (1, getTotalNumInputChannels());

    const auto rate = currentSampleRate;
    // At 48 kHz this is 240000 samples.
    maxCaptureSamples = roundToSampleCount (5.0 * rate);
    // At 44100 Hz, 0.005 × 44100 = 220.5 rounds to 220, the even neighbour.
    preRollSamples = juce::jmax (1, roundToSampleCount (0.005 * rate));
    silenceEndSamples = juce::jmax (1, roundToSampleCount (0.35 * rate));
    minCaptureSamples = juce::jmax (1, roundToSampleCount (0.03 * rate));
    quietGapSamples = juce::jmax (1, roundToSampleCount (0.01 * rate));
    retriggerSearchSamples = juce::jmax (1, roundToSampleCount (0.012 * rate));
    // Derived from the stored milliseconds, so a cool-down restored earlier is converted again at
    // the new rate.
    retriggerCooldownSamples.store (corvel::cooldownSamples (retriggerCooldownMs.load(), rate));
    // A per-sample factor whose decay falls to e^-1 of its value after 12 ms: at 48 kHz, 576
    // samples and a factor of exp(-1/576) ≈ 0.99827.
    envelopeDecay = std::exp (-1.0f / (0.012f * static_cast<float> (rate)));

    sizeWorkBuffer (captureBuffer, captureChannels, maxCaptureSamples);
    sizeWorkBuffer (preRollBuffer, captureChannels, preRollSamples);
    sizeWorkBuffer (carryBuffer, captureChannels, retriggerSearchSamples);

    // Any pending request is dropped, since the reset happens right here.
    detectorResetRequested.store (false);
    // The reset below leaves this buffer alone, and an unchanged shape is not cleared by
    // sizeWorkBuffer.
    captureBuffer.clear();
    resetDetectorState();
}

void VanekoautosamplerAudioProcessor::releaseResources()
{
    detectorResetRequested.store (false);
    resetDetectorState();
}

VanekoautosamplerAudioProcessor::DerivedCounts VanekoautosamplerAudioProcessor::getDerivedCounts() const
{
    DerivedCounts counts;
    counts.sampleRate = currentSampleRate;
    counts.captureChannels = captureChannels;
    counts.maxCaptureSamples = maxCaptureSamples;
    counts.preRollSamples = preRollSamples;
    counts.silenceEndSamples = silenceEndSamples;
    counts.minCaptureSamples = minCaptureSamples;
    counts.quietGapSamples = quietGapSamples;
    counts.retriggerSearchSamples = retriggerSearchSamples;
    counts.retriggerCooldownSamples = retriggerCooldownSamples.load();
    counts.envelopeDecay = envelopeDecay;
    return counts;
}

void VanekoautosamplerAudioProcessor::resetDetectorState()
{
    // Closes any open capture before the pre-roll ring is rewound.
    resetCaptureRun (false);
    preRollWritePosition = 0;

    // Only the written part of the capture buffer is ever read, so the 5 s buffer is not cleared
    // here: this runs on the audio thread at every stop and clear.
    clearIfNeeded (preRollBuffer);
    clearIfNeeded (carryBuffer);
}

//==============================================================================
void VanekoautosamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Reads and clears the request in one step; a request made after this point is handled at the
    // next block.
    if (detectorResetRequested.exchange (false))
        resetDetectorState();

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto ins = juce::jmin (getTotalNumInputChannels(), numChannels);
    const auto outs = getTotalNumOutputChannels();

    // Output channels with no matching input may hold leftover data, so they are silenced before
    // the preview is mixed in.
    for (auto channel = ins; channel < juce::jmin (outs, numChannels); ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto isListening = listening.load();

    // After listening stopped by itself (a full matrix) the ring still holds what came in then;
    // listening again starts from a silent ring, never with that old audio.
    if (isListening && ! wasListening)
    {
        clearIfNeeded (preRollBuffer);
        preRollWritePosition = 0;
    }

    // Kept for the next block's check for listening starting again.
    wasListening = isListening;

    if (isListening)
    {
        processRecording (buffer, ins);
    }
    else
    {
        float peak = 0.0f;

        // A buffer flagged as cleared is silent, so its peak stays 0 without reading it.
        if (! buffer.hasBeenCleared())
            for (int channel = 0; channel < ins; ++channel)
                peak = juce::jmax (peak, corvel::blockMagnitude (buffer.getReadPointer (channel), numSamples));

        // Raises the shared peak only when this block's is larger.
        corvel::raiseAtomicMax (inputPeakLevel, peak);

        // A capture still open when listening stopped is closed by a detector reset rather than by
        // finishCapture.
        if (capturing)
            resetDetectorState();
    }

    mixPreviewIntoBuffer (buffer, outs);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VanekoautosamplerAudioProcessor();
}
