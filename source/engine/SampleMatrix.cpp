// The level-sorted sample matrix, the listening switch, clearing and the editor's queries.

#include "engine/PluginProcessor.h"

#include <cmath>

namespace
{
    float levelScore (const VanekoautosamplerAudioProcessor::CapturedSample& sample)
    {
        return 0.72f * sample.peak + 0.28f * sample.rms;
    }

    constexpr int cellEntry (int column, int row)
    {
        return row * VanekoautosamplerAudioProcessor::maxVelocityColumns + column;
    }
}

void VanekoautosamplerAudioProcessor::rebuildMatrixLocked()
{
    cellSampleIndex.fill (-1);

    const auto count = static_cast<int> (capturedSamples.size());

    if (count == 0)
        return;

    // Softest first, equal scores in storing order. An insertion sort is stable and, unlike
    // std::stable_sort, never allocates: this also runs on the audio thread.
    std::array<int, maxStoredSamples> order {};

    for (int i = 0; i < count; ++i)
    {
        const auto& candidate = capturedSamples[static_cast<size_t> (i)];
        const auto score = levelScore (candidate);
        auto j = i - 1;

        for (; j >= 0; --j)
        {
            const auto& placed = capturedSamples[static_cast<size_t> (order[static_cast<size_t> (j)])];
            const auto placedScore = levelScore (placed);
            const auto before = score < placedScore
                             || (score == placedScore && candidate.captureIndex < placed.captureIndex);

            if (! before)
                break;

            order[static_cast<size_t> (j + 1)] = order[static_cast<size_t> (j)];
        }

        order[static_cast<size_t> (j + 1)] = i;
    }

    const auto rows = activeRoundRobinRows.load();
    const auto placedCount = juce::jmin (activeVelocityColumns.load() * rows, count);

    for (int i = 0; i < placedCount; ++i)
        cellSampleIndex[static_cast<size_t> (cellEntry (i / rows, i % rows))] = order[static_cast<size_t> (i)];
}

int VanekoautosamplerAudioProcessor::countFilledCellsLocked() const
{
    int filled = 0;

    for (auto index : cellSampleIndex)
        if (index >= 0)
            ++filled;

    return filled;
}

void VanekoautosamplerAudioProcessor::setMatrixDimensions (int velocityColumns, int roundRobinRows)
{
    const auto columns = juce::jlimit (1, maxVelocityColumns, velocityColumns);
    const auto rows = juce::jlimit (1, maxRoundRobinRows, roundRobinRows);
    bool full = false;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        activeVelocityColumns.store (columns);
        activeRoundRobinRows.store (rows);
        rebuildMatrixLocked();
        full = countFilledCellsLocked() >= columns * rows;
        matrixFull.store (full);
    }

    // The detector is not reset here: processBlock drops an open capture at its next block.
    if (full)
        listening.store (false);
}

void VanekoautosamplerAudioProcessor::clearSamples()
{
    // The audio is freed after the locks are released, so the audio thread never waits for it.
    std::vector<CapturedSample> discarded;
    discarded.reserve (maxStoredSamples);
    juce::AudioBuffer<float> discardedPreview;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        capturedSamples.swap (discarded); // the store keeps an empty vector with its capacity reserved
        cellSampleIndex.fill (-1);
        captureCounter = 0;

        // Set under the store's lock, so a capture that the audio thread finishes after this
        // point is recognised as belonging to the cleared take.
        detectorResetRequested.store (true);
    }

    {
        const std::lock_guard<std::mutex> lock (previewMutex);

        if (previewBuffer.getNumChannels() > 0 || previewBuffer.getNumSamples() > 0)
            std::swap (previewBuffer, discardedPreview);

        previewPosition = -1;
    }

    rejectedCaptureCount.store (0);
    matrixFull.store (false);
}

void VanekoautosamplerAudioProcessor::setListening (bool shouldListen)
{
    if (shouldListen && ! matrixFull.load())
    {
        listening.store (true);

        // The audio thread may have filled the matrix in between; it stays the one to stop.
        if (matrixFull.load())
            listening.store (false);

        return;
    }

    listening.store (false);
    detectorResetRequested.store (true);
}

bool VanekoautosamplerAudioProcessor::isListening() const            { return listening.load(); }
int VanekoautosamplerAudioProcessor::getActiveVelocityColumns() const { return activeVelocityColumns.load(); }
int VanekoautosamplerAudioProcessor::getActiveRoundRobinRows() const  { return activeRoundRobinRows.load(); }
int VanekoautosamplerAudioProcessor::getRetriggerCooldownMs() const   { return retriggerCooldownMs.load(); }

VanekoautosamplerAudioProcessor::CellInfo VanekoautosamplerAudioProcessor::getCellInfo (int column, int row) const
{
    CellInfo info;

    if (column < 0 || row < 0 || column >= activeVelocityColumns.load())
        return info;

    info.isActive = row < activeRoundRobinRows.load();

    if (! info.isActive || column >= maxVelocityColumns || row >= maxRoundRobinRows)
        return info;

    const std::lock_guard<std::mutex> lock (samplesMutex);
    const auto index = cellSampleIndex[static_cast<size_t> (cellEntry (column, row))];

    if (index >= 0 && index < static_cast<int> (capturedSamples.size()))
    {
        const auto& sample = capturedSamples[static_cast<size_t> (index)];
        info.hasSample = true;
        info.peak = sample.peak;
        info.rms = sample.rms;
        info.sampleRate = sample.sampleRate;
        info.numSamples = sample.audio.getNumSamples();
        info.durationSeconds = sample.sampleRate > 0.0 ? info.numSamples / sample.sampleRate : 0.0;
    }

    return info;
}

VanekoautosamplerAudioProcessor::CaptureStats VanekoautosamplerAudioProcessor::getCaptureStats() const
{
    CaptureStats stats;
    stats.listening = listening.load();
    stats.matrixFull = matrixFull.load();
    stats.velocityColumns = activeVelocityColumns.load();
    stats.roundRobinRows = activeRoundRobinRows.load();
    stats.totalCells = stats.velocityColumns * stats.roundRobinRows;
    stats.rejectedCaptures = rejectedCaptureCount.load();

    const auto peak = inputPeakLevel.exchange (0.0f);
    stats.inputPeakDb = peak > 1.0e-9f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;

    const std::lock_guard<std::mutex> lock (samplesMutex);
    stats.storedSamples = static_cast<int> (capturedSamples.size());
    stats.filledCells = countFilledCellsLocked();
    return stats;
}

bool VanekoautosamplerAudioProcessor::copyStoredAudio (int storeIndex, juce::AudioBuffer<float>& destination) const
{
    // Records are never changed once stored and are removed only by clearSamples on the message
    // thread, so the size can be read first and the memory allocated outside the lock: the audio
    // thread, which may be waiting to store a capture, waits only for the copy itself.
    int channels = 0, length = 0;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);

        if (storeIndex < 0 || storeIndex >= static_cast<int> (capturedSamples.size()))
            return false;

        const auto& audio = capturedSamples[static_cast<size_t> (storeIndex)].audio;
        channels = audio.getNumChannels();
        length = audio.getNumSamples();
    }

    destination.setSize (channels, length, false, false, true);

    const std::lock_guard<std::mutex> lock (samplesMutex);

    if (storeIndex >= static_cast<int> (capturedSamples.size()))
        return false;

    const auto& audio = capturedSamples[static_cast<size_t> (storeIndex)].audio;

    if (audio.getNumChannels() != channels || audio.getNumSamples() != length)
        return false;

    for (int c = 0; c < channels; ++c)
        destination.copyFrom (c, 0, audio, c, 0, length);

    return true;
}
