// The store of captures and the level-sorted matrix.

#include "engine/SampleStore.h"
#include "engine/NoteFinder.h"

#include <algorithm>

namespace corvel
{
    // The current epoch is taken once here, so add rejects any capture begun under an earlier
    // epoch; the first rebuild gives readers an empty snapshot with the control's dimensions.
    SampleStore::SampleStore (MatrixControl& controlToUse) : control (controlToUse)
    {
        cellSampleIndex.fill (-1);
        samples.reserve (static_cast<size_t> (matrix::maxStoredSamples));
        epoch = control.load().epoch;
        rebuildMatrixLocked();
    }

    // The record is built before the lock is taken, so its allocation never holds up other users
    // of the store.
    bool SampleStore::add (TrimmedCapture&& trimmed, double sampleRate, std::uint32_t captureEpoch, float pitchHz)
    {
        auto sample = std::make_shared<CapturedSample>();
        sample->pitchHz = pitchHz;
        sample->audio = std::move (trimmed.audio);
        sample->peak = trimmed.peak;
        sample->rms = trimmed.rms;
        sample->sampleRate = sampleRate;

        const std::lock_guard<std::mutex> lock (mutex);

        // A capture from before a clear or restore carries an old epoch and is dropped, as is any
        // capture beyond the store's capacity.
        if (captureEpoch != epoch || samples.size() >= static_cast<size_t> (matrix::maxStoredSamples))
            return false;

        // The counter orders equal level scores in the sort; savedFlags is kept index for index
        // with samples.
        sample->captureIndex = captureCounter++;
        samples.push_back (std::move (sample));
        savedFlags.push_back (false);
        ++totalStored;
        rebuildMatrixLocked();
        return true;
    }

    // The control hands out a new epoch, and the old records are freed when `discarded` goes out
    // of scope, after the lock is released.
    void SampleStore::clear()
    {
        std::vector<SampleRef> discarded; // freed after the lock is released

        {
            const std::lock_guard<std::mutex> lock (mutex);
            epoch = control.clear();
            discarded.swap (samples);
            // After the swap `samples` is the empty vector from `discarded`, which has no
            // capacity, so the reservation is made again.
            samples.reserve (static_cast<size_t> (matrix::maxStoredSamples));
            savedFlags.clear();
            captureCounter = 0;
            rebuildMatrixLocked();
        }
    }

    // Null takes and any beyond the store's capacity are skipped; the kept ones are renumbered 0,
    // 1, 2… so ties sort in the given order.
    MatrixControl::State SampleStore::restore (std::vector<std::shared_ptr<CapturedSample>> takes, const std::vector<bool>& saved)
    {
        std::vector<SampleRef> restored, discarded; // the old ones are freed after the lock is released
        std::vector<bool> flags;
        restored.reserve (static_cast<size_t> (matrix::maxStoredSamples));

        for (auto& take : takes)
        {
            if (take == nullptr || restored.size() >= static_cast<size_t> (matrix::maxStoredSamples))
                continue;

            take->captureIndex = static_cast<int> (restored.size());
            // The flag is read at the index equal to the number of takes kept so far; an index
            // past the end of `saved` counts as unsaved.
            flags.push_back (restored.size() < saved.size() && saved[restored.size()]);
            restored.push_back (std::move (take));
        }

        // Everything above runs without the lock; only the exchange of contents holds it.
        const std::lock_guard<std::mutex> lock (mutex);
        const auto count = static_cast<int> (restored.size());
        const auto state = control.restore (count);
        epoch = state.epoch;
        discarded.swap (samples);
        samples = std::move (restored);
        savedFlags = std::move (flags);
        captureCounter = count;
        rebuildMatrixLocked();
        return state;
    }

    // Every stored take not found among `written`, compared by pointer, becomes unsaved, not just
    // left as it was.
    void SampleStore::markSaved (const std::vector<SampleRef>& written)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (size_t i = 0; i < samples.size(); ++i)
            savedFlags[i] = std::find (written.begin(), written.end(), samples[i]) != written.end();

        ++generation;
    }

    int SampleStore::unsavedCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return static_cast<int> (std::count (savedFlags.begin(), savedFlags.end(), false));
    }

    // Dimensions, epoch, generation and takes are read under one lock, so they describe the same
    // state.
    SampleStore::Contents SampleStore::getContents() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        Contents contents;
        contents.columns = snapshot.columns;
        contents.rows = snapshot.rows;
        contents.epoch = epoch;
        contents.generation = generation;
        contents.takes.reserve (samples.size());

        for (size_t i = 0; i < samples.size(); ++i)
            contents.takes.push_back ({ samples[i], savedFlags[i] });

        return contents;
    }

    std::uint64_t SampleStore::getGeneration() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return generation;
    }

    MatrixControl::State SampleStore::resize (int columns, int rows)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto state = control.resize (columns, rows);
        rebuildMatrixLocked();
        return state;
    }

    // Every change to the matrix calls this, so a reader that sees the same generation twice has
    // seen no change in between.
    void SampleStore::rebuildMatrixLocked()
    {
        ++generation; // every change of the matrix passes here
        cellSampleIndex.fill (-1);
        const auto state = control.load();
        const auto count = static_cast<int> (samples.size());

        // Softest first, equal scores in storing order (a stable insertion sort of at most 12).
        std::array<int, matrix::maxStoredSamples> order {};

        for (int i = 0; i < count; ++i)
        {
            const auto& candidate = *samples[static_cast<size_t> (i)];
            const auto score = candidate.levelScore();
            auto j = i - 1;

            for (; j >= 0; --j)
            {
                const auto& placed = *samples[static_cast<size_t> (order[static_cast<size_t> (j)])];
                const auto placedScore = placed.levelScore();

                if (! (score < placedScore || (score == placedScore && candidate.captureIndex < placed.captureIndex)))
                    break;

                order[static_cast<size_t> (j + 1)] = order[static_cast<size_t> (j)];
            }

            order[static_cast<size_t> (j + 1)] = i;
        }

        // Sorted takes fill the grid column by column: with 3 rows, the fifth softest (i = 4) goes
        // to column 1, row 1, and takes beyond the active cells stay stored but unplaced.
        const auto placedCount = juce::jmin (state.activeCells(), count);

        for (int i = 0; i < placedCount; ++i)
            cellSampleIndex[static_cast<size_t> (matrix::cellIndex (i / state.rows, i % state.rows))] = order[static_cast<size_t> (i)];

        // The readers' snapshot
        snapshot = {};
        snapshot.columns = state.columns;
        snapshot.rows = state.rows;
        snapshot.storedSamples = count;
        std::vector<float> pitches;

        // Only the active cells are marked; the rest keep the defaults from the reset above.
        for (int column = 0; column < state.columns; ++column)
        {
            for (int row = 0; row < state.rows; ++row)
            {
                auto& info = snapshot.cells[static_cast<size_t> (matrix::cellIndex (column, row))];
                info.isActive = true;
                const auto index = cellSampleIndex[static_cast<size_t> (matrix::cellIndex (column, row))];

                if (index < 0)
                    continue;

                const auto& sample = *samples[static_cast<size_t> (index)];
                info.hasSample = true;
                info.peak = sample.peak;
                info.rms = sample.rms;
                info.sampleRate = sample.sampleRate;
                info.numSamples = sample.audio.getNumSamples();
                info.durationSeconds = sample.sampleRate > 0.0 ? info.numSamples / sample.sampleRate : 0.0;
                ++snapshot.filledCells;
                pitches.push_back (sample.pitchHz);
            }
        }

        // Only the pitches of placed takes count towards the played note.
        snapshot.playedNote = NoteFinder::playedNote (pitches);
    }

    MatrixSnapshot SampleStore::getSnapshot() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return snapshot;
    }

    // Out-of-range cells and empty ones give an empty reference; a returned reference keeps its
    // audio alive even after a clear.
    SampleRef SampleStore::getSampleInCell (int column, int row) const
    {
        if (! matrix::isValidCell (column, row))
            return {};

        const std::lock_guard<std::mutex> lock (mutex);
        const auto index = cellSampleIndex[static_cast<size_t> (matrix::cellIndex (column, row))];
        return index >= 0 ? samples[static_cast<size_t> (index)] : SampleRef {};
    }

    // The result indexes the store in storing order, or is -1 for an empty cell.
    int SampleStore::getStoreIndexInCell (int column, int row) const
    {
        if (! matrix::isValidCell (column, row))
            return -1;

        const std::lock_guard<std::mutex> lock (mutex);
        return cellSampleIndex[static_cast<size_t> (matrix::cellIndex (column, row))];
    }

    // Takes are listed column by column, the same order in which the sort placed them.
    std::vector<SampleStore::PlacedSample> SampleStore::getPlacedSamples() const
    {
        std::vector<PlacedSample> placed;
        placed.reserve (static_cast<size_t> (matrix::maxCells));
        const std::lock_guard<std::mutex> lock (mutex);

        for (int column = 0; column < snapshot.columns; ++column)
        {
            for (int row = 0; row < snapshot.rows; ++row)
            {
                const auto index = cellSampleIndex[static_cast<size_t> (matrix::cellIndex (column, row))];

                if (index >= 0)
                    placed.push_back ({ column, row, samples[static_cast<size_t> (index)] });
            }
        }

        return placed;
    }

    std::vector<SampleRef> SampleStore::getSamplesInStoringOrder() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return samples;
    }
}
