#pragma once

#include "engine/CaptureEngine.h"
#include "engine/TakeSetBlock.h"
#include "plugin/CaptureInputs.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    Corvel as an audio plug-in: JUCE's processor interface around the capture engine. It passes
    the live input through, adds cell previews, and saves the engine's settings with the host's
    state. Everything else is the engine's; the operations below forward to it.

    Threads: processBlock runs on the audio thread; the other operations on the message thread.
*/
class VanekoautosamplerAudioProcessor : public juce::AudioProcessor,
                                        private juce::AudioProcessorParameter::Listener
{
public:
    using CapturedSample = corvel::CapturedSample;
    using CellInfo = corvel::CellInfo;
    using CaptureStats = corvel::CaptureStats;

    VanekoautosamplerAudioProcessor();
    ~VanekoautosamplerAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Message-thread operations
    void setListening (bool shouldListen)                 { engine.setListening (shouldListen); }
    bool isListening() const                              { return engine.isListening(); }
    void clearSamples()                                   { engine.clearSamples(); }
    void setMatrixDimensions (int columns, int rows)      { engine.setMatrixDimensions (columns, rows); }
    int getActiveVelocityColumns() const                  { return engine.getActiveVelocityColumns(); }
    int getActiveRoundRobinRows() const                   { return engine.getActiveRoundRobinRows(); }
    int getRetriggerCooldownMs() const                    { return engine.getRetriggerCooldownMs(); }
    CellInfo getCellInfo (int column, int row) const      { return engine.getCellInfo (column, row); }
    corvel::MatrixSnapshot getMatrixSnapshot() const      { return engine.getMatrixSnapshot(); }
    CaptureStats getCaptureStats()                        { return engine.getCaptureStats(); }
    void requestPreviewCell (int column, int row)         { engine.requestPreviewCell (column, row); }

    bool exportSamplesToFolder (const juce::File& folder, const juce::String& baseName, juce::String& message)
    {
        return engine.exportSamplesToFolder (folder, baseName, message);
    }

    /** Which of the bus's inputs are captured, asked as each device starts (message thread).
        The app installs one (the inputs the user chose); without it, as in a plug-in, the
        whole bus is captured. Takes effect when the processor is next prepared. */
    void setInputChooser (corvel::InputChooser chooser);

    /** The engine itself, for tools and tests. */
    corvel::CaptureEngine& getEngine() noexcept { return engine; }

    /** A save under way: from its dialog to its last file (message thread). The app waits for
        it before quitting, so that a confirmed save is never lost. */
    bool isSaveInProgress() const noexcept                { return saveInProgress; }
    void setSaveInProgress (bool inProgress) noexcept     { saveInProgress = inProgress; }

    /** The standalone app's audio device stopped by itself (its JACK server quit) and is not back
        yet: the editor says so and LISTEN waits for it (message thread). */
    bool isAudioDeviceLost() const noexcept               { return audioDeviceLost; }
    void setAudioDeviceLost (bool lost) noexcept          { audioDeviceLost = lost; }

    /** Where the last save went (a file named after its base name): the next dialog starts there. */
    juce::File getLastSaveFile() const                    { return lastSaveFile; }
    void setLastSaveFile (const juce::File& file)         { lastSaveFile = file; }

    /** The host parameter "Detection": how hits are found (Level or Onset). Saved with the state. */
    juce::AudioParameterChoice& getDetectionParameter() noexcept { return *detectionParameter; }
    corvel::DetectionMode getDetectionMode() const;
    void setDetectionMode (corvel::DetectionMode);

    /** The parameter's identifier, as hosts store it. */
    static constexpr const char* detectionParameterId = "detection";

    /** Why the takes of the last state a host handed over were not restored (damaged, cut
        short); empty when they were, or when it had none. Any thread. */
    juce::String getStateTakesProblem() const;

    /** A short line for the editor to show under the matrix for a while ("8 TAKES CAME BACK
        …"); the editor takes it at its next refresh. Any thread but the audio thread. */
    void postNotice (const juce::String& text);

    /** The notice posted since the last call, empty when there is none (message thread). */
    juce::String takeNotice();

    static constexpr const char* takesNotRestoredText = "THE PROJECT'S TAKES ARE DAMAGED: NOT RESTORED";

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    bool keepsTakesInState() const;

    corvel::CaptureEngine engine;
    corvel::TakeSetBlock::Writer takeWriter;
    mutable std::mutex stateProblemLock; // also guards the notice
    juce::String stateTakesProblem, notice;
    juce::AudioParameterChoice* detectionParameter = nullptr; // owned by the processor's parameter tree
    std::mutex inputChooserLock; // the app may install its chooser while a device starts
    corvel::InputChooser inputChooser;
    bool saveInProgress = false;
    bool audioDeviceLost = false;
    juce::File lastSaveFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VanekoautosamplerAudioProcessor)
};
