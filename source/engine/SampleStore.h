#pragma once

#include "engine/CaptureTrimmer.h"
#include "engine/EngineConstants.h"
#include "engine/MatrixControl.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvel
{
    /** One stored capture. Never changed once stored; shared by the store, previews and saves. */
    struct CapturedSample
    {
        juce::AudioBuffer<float> audio; // trimmed and faded
        float peak = 0.0f;              // linear, over all channels
        float rms = 0.0f;
        double sampleRate = 0.0;        // the rate it was captured at
        int captureIndex = 0;           // storing order since the last clear, from 0
        float pitchHz = 0.0f;           // the played pitch, 0 when it has none

        float levelScore() const { return 0.72f * peak + 0.28f * rms; }
    };

    using SampleRef = std::shared_ptr<const CapturedSample>;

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

    /** The whole matrix as readers see it, taken in one go. */
    struct MatrixSnapshot
    {
        int columns = matrix::maxColumns;
        int rows = matrix::maxRows;
        int storedSamples = 0;
        int filledCells = 0;
        int playedNote = -1;             // MIDI note of the placed takes, -1 unpitched (or empty)
        std::array<CellInfo, matrix::maxCells> cells {};

        /** A cell's report; cells outside the active matrix report isActive false. */
        CellInfo cell (int column, int row) const
        {
            if (column < 0 || row < 0 || column >= columns || row >= rows || ! matrix::isValidCell (column, row))
                return {};

            return cells[static_cast<size_t> (matrix::cellIndex (column, row))];
        }
    };

    /**
        The stored captures and the level-sorted matrix over them. Softest at column 0; the rows
        of a column are its round robins. Re-sorted from scratch whenever a capture arrives or the
        matrix is resized; captures that no longer fit stay stored, unplaced.

        Used by the worker (adding) and the message thread (everything else); never by the audio
        thread. Readers take one snapshot instead of asking cell by cell.
    */
    class SampleStore
    {
    public:
        struct PlacedSample
        {
            int column = 0, row = 0;
            SampleRef sample;
        };

        /** A stored take and whether the last complete save wrote it. */
        struct KeptTake
        {
            SampleRef sample;
            bool saved = false;
        };

        /** Everything that outlives a session: the takes in storing order, the matrix size, and
            a generation that changes with each of them. */
        struct Contents
        {
            std::vector<KeptTake> takes;
            int columns = matrix::maxColumns, rows = matrix::maxRows;
            std::uint32_t epoch = 0;      // changes with every clear or restore
            std::uint64_t generation = 0; // changes with anything above
        };

        explicit SampleStore (MatrixControl&);

        /** Adds a trimmed capture of the given take, with its pitch (0: none); false when that
            take was cleared since. */
        bool add (TrimmedCapture&&, double sampleRate, std::uint32_t epoch, float pitchHz = 0.0f);

        /** Starts a new take: forgets every capture and moves the control to a new epoch. */
        void clear();

        /** Replaces every capture by the given ones, in storing order (at most the store's
            capacity; their capture indexes are set to that order), with their saved flags, as a
            new epoch. Captures of the old epoch still on their way are dropped. */
        MatrixControl::State restore (std::vector<std::shared_ptr<CapturedSample>> takes, const std::vector<bool>& saved);

        /** The takes a complete save wrote: these are saved, every other one is not. */
        void markSaved (const std::vector<SampleRef>& written);

        /** Stored takes that the last complete save did not write, placed or not. */
        int unsavedCount() const;

        /** Captures stored since the store was made, clears and restores aside. */
        int storedSinceStart() const noexcept { return totalStored.load(); }

        Contents getContents() const;
        std::uint64_t getGeneration() const;

        /** Sets the active matrix size (clamped) and places the samples anew. */
        MatrixControl::State resize (int columns, int rows);

        MatrixSnapshot getSnapshot() const;
        SampleRef getSampleInCell (int column, int row) const;

        /** The samples placed in the active matrix, column by column, rows within a column. */
        std::vector<PlacedSample> getPlacedSamples() const;

        /** Every stored sample in storing order, placed or not. */
        std::vector<SampleRef> getSamplesInStoringOrder() const;

        /** The store index placed in a cell, -1 when empty. */
        int getStoreIndexInCell (int column, int row) const;

    private:
        void rebuildMatrixLocked();

        MatrixControl& control;
        mutable std::mutex mutex;
        std::vector<SampleRef> samples;
        std::vector<bool> savedFlags; // beside samples
        std::array<int, matrix::maxCells> cellSampleIndex;
        int captureCounter = 0;
        std::uint32_t epoch = 0;
        std::uint64_t generation = 0;
        std::atomic<int> totalStored { 0 };
        MatrixSnapshot snapshot;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleStore)
    };
}
