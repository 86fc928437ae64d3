#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The capture engine: passes the live input through, detects hits while listening, trims and
    stores each capture, keeps the level-sorted sample matrix, plays cell previews and exports
    the matrix as WAV files.

    Threads: processBlock and everything it calls run on the audio thread; the public operations
    below the plug-in overrides are called from the message thread. The two threads share only
    the members guarded by samplesMutex and previewMutex and a few atomics.
*/
class VanekoautosamplerAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int maxVelocityColumns = 6;
    static constexpr int maxRoundRobinRows = 2;
    static constexpr int maxStoredSamples = maxVelocityColumns * maxRoundRobinRows;

    /** One stored capture. Moved into the store, never copied on the audio thread. */
    struct CapturedSample
    {
        juce::AudioBuffer<float> audio;
        float peak = 0.0f;
        float rms = 0.0f;
        double sampleRate = 0.0;
        int captureIndex = 0;
    };

    /** The engine's report on one matrix cell. */
    struct CellInfo
    {
        bool isActive = false;
        bool hasSample = false;
        float peak = 0.0f;
        float rms = 0.0f;
        double sampleRate = 0.0;
        int numSamples = 0;
        double durationSeconds = 0.0;
    };

    /** A status snapshot for the editor's timer. */
    struct CaptureStats
    {
        bool listening = false;
        bool matrixFull = false;
        int velocityColumns = maxVelocityColumns;
        int roundRobinRows = maxRoundRobinRows;
        int storedSamples = 0;
        int filledCells = 0;
        int totalCells = maxStoredSamples;
        int rejectedCaptures = 0;
        float inputPeakDb = -100.0f;
    };

    /** Sample counts derived from the sample rate in prepareToPlay. */
    struct DerivedCounts
    {
        double sampleRate = 44100.0;
        int captureChannels = 2;
        int maxCaptureSamples = 0;
        int preRollSamples = 0;
        int silenceEndSamples = 0;
        int minCaptureSamples = 0;
        int quietGapSamples = 0;
        int retriggerSearchSamples = 0;
        int retriggerCooldownSamples = 0;
        float envelopeDecay = 0.995f;
    };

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
    void setListening (bool shouldListen);
    bool isListening() const;
    void clearSamples();
    void setMatrixDimensions (int velocityColumns, int roundRobinRows);
    int getActiveVelocityColumns() const;
    int getActiveRoundRobinRows() const;
    int getRetriggerCooldownMs() const;
    CellInfo getCellInfo (int column, int row) const;
    CaptureStats getCaptureStats() const;
    void requestPreviewCell (int column, int row);
    bool exportSamplesToFolder (const juce::File& folder, const juce::String& baseName, juce::String& message);

    /** The counts derived by the latest prepareToPlay (for tools and diagnostics). */
    DerivedCounts getDerivedCounts() const;

    /** The file name a cell is exported under: base_vNN_rrNN.wav (column and row from 0). */
    static juce::String exportFileName (const juce::String& legalBaseName, int column, int row);

    /** The base name an export really uses: made legal for file names, "autosample" when empty. */
    static juce::String exportBaseName (const juce::String& baseName);

    /** Duration to sample count: nearest integer, ties to even. */
    static int roundToSampleCount (double value);

private:
    friend struct EngineTestAccess;

    //==============================================================================
    void resetDetectorState();
    void processRecording (const juce::AudioBuffer<float>& input, int numInputChannels);
    void beginCapture (int preRollCount, int onsetHint);
    void resetCaptureRun (bool open); // the running state of one capture, opened or closed
    void finishCapture (int endIndex);
    int copyRetriggerCarrySamples (int from, int to);

    // The per-sample detector works on chunks of a block: levels are computed for a whole chunk
    // at once, appended samples are copied in runs, and the pre-roll ring is brought up to date
    // only when a capture opens and at the end of each chunk.
    static constexpr int detectorChunkSize = 256;
    struct BlockInput { const float* const* channels; int numChannels; };
    void runDetectorChunk (const BlockInput&, int chunkStart, int chunkLength);
    void appendSample (const BlockInput&, int sampleIndex, float level);
    void flushPendingAppends (const BlockInput&);
    void syncPreRollRing (const BlockInput&, int upToSample);
    void splitCapture (const BlockInput&, int sampleIndex, float level);
    int findSplitPoint() const;
    void notePeakOfWrittenRange (int from, int to);

    // knownPeak and knownPeakIndex: the capture's largest level and where it is first reached,
    // when the detector tracked them; an index of -1 lets trimming measure them.
    void storeFinishedCapture (const juce::AudioBuffer<float>& capture, int length, int onsetSearchStart,
                               float knownPeak = 0.0f, int knownPeakIndex = -1);
    juce::AudioBuffer<float> trimCapture (const juce::AudioBuffer<float>& capture, int length, int onsetSearchStart,
                                          float& peak, float& rms) const;
    juce::AudioBuffer<float> trimCapture (const juce::AudioBuffer<float>& capture, int length, int onsetSearchStart,
                                          float knownPeak, int knownPeakIndex, float& peak, float& rms) const;

    void rebuildMatrixLocked();
    int countFilledCellsLocked() const;
    bool copyStoredAudio (int storeIndex, juce::AudioBuffer<float>& destination) const;

    void mixPreviewIntoBuffer (juce::AudioBuffer<float>& buffer, int numOutputChannels);

    //==============================================================================
    // Control state
    std::atomic<bool> listening { false };
    std::atomic<bool> matrixFull { false };
    std::atomic<int> activeVelocityColumns { maxVelocityColumns };
    std::atomic<int> activeRoundRobinRows { maxRoundRobinRows };
    std::atomic<int> retriggerCooldownMs { 70 };
    std::atomic<int> rejectedCaptureCount { 0 };
    mutable std::atomic<float> inputPeakLevel { 0.0f };

    // A detector reset asked for by the message thread; the audio thread performs it at the start
    // of its next block, so the two never touch the detector at the same time. While it is
    // pending, a capture that finishes is from before the reset and is not stored.
    std::atomic<bool> detectorResetRequested { false };

    // Sample store
    mutable std::mutex samplesMutex;
    std::vector<CapturedSample> capturedSamples;
    std::array<int, maxStoredSamples> cellSampleIndex;
    int captureCounter = 0;

    // Preview
    std::mutex previewMutex;
    juce::AudioBuffer<float> previewBuffer;
    int previewPosition = -1;

    // Stream format and detector constants, set by prepareToPlay
    double currentSampleRate = 44100.0;
    int captureChannels = 2;
    int maxCaptureSamples = 0;
    int preRollSamples = 0;
    int silenceEndSamples = 0;
    int minCaptureSamples = 0;
    int quietGapSamples = 0;
    int retriggerSearchSamples = 0;
    std::atomic<int> retriggerCooldownSamples { 0 };
    float envelopeDecay = 0.995f;

    // Detector running state (audio thread)
    bool capturing = false;
    int captureWritePosition = 0;
    int preRollWritePosition = 0;
    int silenceRunSamples = 0;
    int quietRunSamples = 0;
    int onsetSearchStart = 0;
    float envelope = 0.0f;
    juce::AudioBuffer<float> captureBuffer;
    juce::AudioBuffer<float> preRollBuffer;
    juce::AudioBuffer<float> carryBuffer;

    // Bookkeeping of the chunked detector (audio thread)
    std::array<float, detectorChunkSize> detectorLevels {};
    float capturePeak = 0.0f;     // largest level written into the open capture
    int capturePeakIndex = -1;    // where it was first reached
    bool capturePeakValid = true; // false when the levels seen were not those of the captured channels
    bool levelsMatchCapture = true;
    int pendingAppendStart = 0;   // block sample index of the first appended sample not yet copied
    int pendingAppendLength = 0;
    int pendingAppendDestination = 0;
    int ringSyncedUpTo = 0;       // block sample index up to which the ring holds the input
    bool wasListening = false;    // listening in the previous block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VanekoautosamplerAudioProcessor)
};
