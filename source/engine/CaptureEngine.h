#pragma once

#include "engine/CaptureRecorder.h"
#include "engine/CaptureWorker.h"
#include "engine/EngineSettings.h"
#include "engine/PreviewPlayer.h"
#include "engine/SampleStore.h"
#include "engine/SetExporter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace corvel
{
    /** A status snapshot for the editor's timer and the tools. */
    struct CaptureStats
    {
        bool listening = false;
        bool matrixFull = false;
        int velocityColumns = matrix::maxColumns;
        int roundRobinRows = matrix::maxRows;
        int storedSamples = 0;
        int filledCells = 0;
        int totalCells = matrix::maxCells;
        int rejectedCaptures = 0;
        float inputPeakDb = -100.0f;
        DetectionMode detection = DetectionMode::level;
        int acceptedCaptures = 0; // stored plus still being finished, since the last clear
        int droppedCaptures = 0;  // lost because the worker had fallen behind
        int storedSinceStart = 0; // captures stored since the engine was made, clears aside
    };

    /**
        The capture engine: the live input passed through, hits detected and recorded while
        listening, each capture trimmed and filed into the level-sorted matrix, cell previews
        mixed into the output, and the matrix saved as WAV files.

        It wires small components: the recorder (audio thread), the slot pool and the worker that
        finishes captures, the store with its matrix, the preview player and the exporter.
        Threads: process() runs on the audio thread and never allocates, frees, locks or touches
        the disk; everything else is for the message thread (or a tool's main thread).
    */
    class CaptureEngine
    {
    public:
        CaptureEngine();
        ~CaptureEngine();

        //==============================================================================
        /** Derives every count from the rate and sizes the buffers. Not real-time: the audio
            must be stopped. A non-positive rate counts as 44100 Hz. The capture takes
            numInputChannels of each block's inputs from firstInputChannel on (0 channels: nothing
            is captured, as when the chosen input is not connected). */
        void prepare (double sampleRate, int numInputChannels, int firstInputChannel = 0);

        /** The audio stops: an open capture is dropped; the store and the preview stay. */
        void release();

        /** One block: passes the first inputs through (other outputs are cleared), runs the
            detector while listening on as many of them as prepare() was given, and adds the
            preview. */
        void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept;

        /** Blocks until every finished capture is in the store. For offline rendering and tests. */
        void waitForPendingCaptures();

        //==============================================================================
        void setListening (bool shouldListen);
        bool isListening() const { return listening.load(); }
        void clearSamples();
        void setMatrixDimensions (int velocityColumns, int roundRobinRows);
        int getActiveVelocityColumns() const { return control.load().columns; }
        int getActiveRoundRobinRows() const  { return control.load().rows; }
        int getRetriggerCooldownMs() const   { return retriggerCooldownMs.load(); }

        /** How hits are found. Any thread (a host automates it); takes effect at the next block,
            where an open capture is dropped. */
        void setDetectionMode (DetectionMode mode) noexcept { requestedMode.store (mode); }
        DetectionMode getDetectionMode() const noexcept     { return requestedMode.load(); }

        /** The instrument files every save writes beside the WAV files (instrumentFormat bits). */
        void setInstrumentFormats (int formats) noexcept    { instrumentFormats.store (formats & instrumentFormat::all); }
        int getInstrumentFormats() const noexcept           { return instrumentFormats.load(); }

        CellInfo getCellInfo (int column, int row) const;
        MatrixSnapshot getMatrixSnapshot() const { return store.getSnapshot(); }

        /** Reports the state; also consumes the input peak, so each call reports the largest
            input magnitude since the previous one, and frees finished previews. */
        CaptureStats getCaptureStats();

        void requestPreviewCell (int column, int row);
        int getPreviewPosition() const { return preview.getPosition(); }

        bool exportSamplesToFolder (const juce::File& folder, const juce::String& baseName, juce::String& message);

        /** The same, with everything the save did: files written, the base name used. */
        SetExporter::Result saveSet (const juce::File& folder, const juce::String& baseName);

        /** Stored takes that the last complete save did not write: also those beyond the
            matrix, which a save leaves out. */
        int unsavedTakes() const { return store.unsavedCount(); }

        /** Stored takes that do not fit the active matrix (kept, but not saved by a SAVE). */
        int takesBeyondMatrix() const;

        //==============================================================================
        /** The stored takes in storing order with their saved flags, and the matrix size. */
        SampleStore::Contents getContents() const { return store.getContents(); }

        /** Replaces every stored take by the given ones (storing order, at most 12) with their
            saved flags, as CLEAR and then capturing them would, but at once: a capture of the old
            take still on its way is dropped, a preview stops, and a matrix made full stops
            listening. Any thread but the audio thread, which never waits for it. Returns the
            new take's epoch. */
        std::uint32_t restoreTakes (std::vector<std::shared_ptr<CapturedSample>> takes, const std::vector<bool>& saved);

        /** From now on every change of the stored takes is handed to this keeper on the worker's
            thread (null: none). The keeper must stay until it is replaced. */
        void keepTakesWith (TakeKeeper* keeper) { worker.setKeeper (keeper); }

        /** Waits until the keeper holds every change so far; false after a failure or the time. */
        bool waitUntilTakesKept (int timeoutMs) { return worker.waitUntilKept (timeoutMs); }

        /** Whether the keeper holds every change so far (true without a keeper). */
        bool areTakesKept() const { return worker.isKept(); }

        EngineSettings getSettings() const;
        void applySettings (const EngineSettings&);

        /** Stores a finished capture as the worker would (trim, measure, place), at once. */
        void storeCapture (const juce::AudioBuffer<float>& capture);

        std::vector<SampleRef> getStoredSamples() const { return store.getSamplesInStoringOrder(); }
        int getStoreIndexInCell (int column, int row) const { return store.getStoreIndexInCell (column, row); }
        DerivedCounts getDerivedCounts() const
        {
            auto current = counts;
            current.retriggerCooldownSamples = recorder.getCooldownSamples();
            return current;
        }

        /** The detector's state as of the end of the last block. */
        bool isCapturing() const { return recorder.isCapturing(); }

    private:
        static PreviewPlayer::Audio resampledForPreview (const juce::AudioBuffer<float>& audio, double speedRatio);

        MatrixControl control;
        CaptureSlotPool pool;
        SampleStore store { control };
        std::atomic<bool> listening { false };
        // A detector reset asked for by the message thread; the audio thread performs it at the
        // start of its next block, so the two never touch the detector at the same time.
        std::atomic<bool> resetRequested { false };
        CaptureRecorder recorder { { pool, control, listening, resetRequested } };
        CaptureWorker worker { pool, store, control, listening };
        PreviewPlayer preview;

        std::atomic<int> retriggerCooldownMs { cooldown::defaultMs };
        std::atomic<DetectionMode> requestedMode { DetectionMode::level };
        std::atomic<int> instrumentFormats { instrumentFormat::defaults };
        std::atomic<float> inputPeakLevel { 0.0f };
        DerivedCounts counts; // all zero until prepared
        int firstCapturedChannel = 0, capturedChannels = 2; // of each block's inputs, as prepared
        bool wasListening = false; // audio thread: listening in the previous block

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureEngine)
    };
}
