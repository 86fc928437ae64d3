// The capture engine: wiring of recorder, worker, store, preview and exporter.

#include "engine/CaptureEngine.h"

#include <algorithm>
#include <cmath>
#include "engine/NoteFinder.h"
#include "engine/WavExporter.h"

namespace corvel
{
    CaptureEngine::CaptureEngine() = default;

    CaptureEngine::~CaptureEngine()
    {
        worker.stop();
    }

    void CaptureEngine::prepare (double sampleRate, int numInputChannels, int firstInputChannel)
    {
        worker.stop(); // finishes what is pending; the slots are then all free

        firstCapturedChannel = juce::jmax (0, firstInputChannel);
        capturedChannels = juce::jmax (0, numInputChannels);
        counts = DerivedCounts::derive (sampleRate, numInputChannels, retriggerCooldownMs.load());
        pool.prepare (counts.captureChannels, counts.maxCaptureSamples);
        recorder.prepare (counts);
        resetRequested.store (false);

        worker.start();
    }

    void CaptureEngine::release()
    {
        resetRequested.store (false);
        recorder.reset();
    }

    void CaptureEngine::process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept
    {
        const juce::ScopedNoDenormals noDenormals;

        if (resetRequested.exchange (false))
            recorder.reset();

        recorder.setMode (requestedMode.load());

        const auto numChannels = buffer.getNumChannels();
        const auto numSamples = buffer.getNumSamples();
        const auto ins = juce::jlimit (0, numChannels, numInputChannels);

        // The chosen inputs only, whatever else the block holds; a mono source is captured as mono.
        const auto first = juce::jmin (firstCapturedChannel, ins);
        const auto captured = juce::jmin (ins - first, capturedChannels, counts.captureChannels);
        const auto* const* capturedInputs = buffer.getArrayOfReadPointers() + first;

        // Channels that are both input and output keep the input: the pass-through.
        for (auto channel = ins; channel < juce::jmin (numOutputChannels, numChannels); ++channel)
            buffer.clear (channel, 0, numSamples);

        const auto isListeningNow = listening.load();

        // After listening stopped by itself (a full matrix) the ring still holds what came in
        // then; listening again starts from a silent ring, never with that old audio.
        if (isListeningNow && ! wasListening)
            recorder.clearPreRoll();

        wasListening = isListeningNow;

        if (isListeningNow)
        {
            if (captured >= 1 && numSamples > 0)
                raiseAtomicMax (inputPeakLevel, recorder.process (capturedInputs, captured, numSamples));
        }
        else
        {
            float peak = 0.0f;

            if (! buffer.hasBeenCleared())
                for (int channel = 0; channel < captured; ++channel)
                    peak = juce::jmax (peak, blockMagnitude (capturedInputs[channel], numSamples));

            raiseAtomicMax (inputPeakLevel, peak);

            // The capture that was open when listening stopped is dropped.
            if (recorder.isCapturing())
                recorder.reset();
        }

        preview.process (buffer, numOutputChannels);
    }

    void CaptureEngine::waitForPendingCaptures()
    {
        worker.waitUntilIdle();
    }

    //==============================================================================
    void CaptureEngine::setListening (bool shouldListen)
    {
        preview.collectGarbage();

        if (shouldListen && ! control.load().full)
        {
            listening.store (true);
            worker.wake();

            // The audio thread may have filled the matrix in between; it stays the one to stop.
            if (control.load().full)
                listening.store (false);

            return;
        }

        listening.store (false);
        resetRequested.store (true);
    }

    void CaptureEngine::clearSamples()
    {
        store.clear(); // a new take: captures of the old one still on their way are dropped
        resetRequested.store (true);
        preview.stop();
        worker.wake(); // a keeper hears of it at once
    }

    std::uint32_t CaptureEngine::restoreTakes (std::vector<std::shared_ptr<CapturedSample>> takes, const std::vector<bool>& saved)
    {
        const auto state = store.restore (std::move (takes), saved);
        resetRequested.store (true);
        preview.stop();

        if (state.full)
            listening.store (false);

        worker.wake();
        return state.epoch;
    }

    void CaptureEngine::setMatrixDimensions (int velocityColumns, int roundRobinRows)
    {
        // The detector is not reset here: process() drops an open capture at its next block.
        if (store.resize (velocityColumns, roundRobinRows).full)
            listening.store (false);

        worker.wake();
    }

    int CaptureEngine::takesBeyondMatrix() const
    {
        const auto snapshot = store.getSnapshot();
        return juce::jmax (0, snapshot.storedSamples - snapshot.filledCells);
    }

    CellInfo CaptureEngine::getCellInfo (int column, int row) const
    {
        return store.getSnapshot().cell (column, row);
    }

    CaptureStats CaptureEngine::getCaptureStats()
    {
        preview.collectGarbage();

        const auto state = control.load();
        const auto snapshot = store.getSnapshot();

        CaptureStats stats;
        stats.listening = listening.load();
        stats.matrixFull = state.full;
        stats.velocityColumns = state.columns;
        stats.roundRobinRows = state.rows;
        stats.totalCells = state.activeCells();
        stats.rejectedCaptures = control.getRejectedCount();
        stats.acceptedCaptures = state.accepted;
        stats.droppedCaptures = recorder.getDroppedCaptures();
        stats.detection = requestedMode.load();
        stats.storedSamples = snapshot.storedSamples;
        stats.filledCells = snapshot.filledCells;
        stats.storedSinceStart = store.storedSinceStart();

        const auto peak = inputPeakLevel.exchange (0.0f);
        stats.inputPeakDb = peak > 1.0e-9f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
        return stats;
    }

    void CaptureEngine::requestPreviewCell (int column, int row)
    {
        // Cells outside the active matrix are always empty; an empty cell leaves a playing
        // preview alone. The stored audio is shared, never copied.
        if (auto sample = store.getSampleInCell (column, row))
        {
            const auto deviceRate = counts.sampleRate;

            // A take captured at another rate than the device's now is resampled for its preview,
            // so that it plays at its own pitch and speed. The stored take stays as it was.
            if (sample->sampleRate > 0.0 && deviceRate > 0.0 && std::abs (sample->sampleRate - deviceRate) > 0.5)
                preview.play (resampledForPreview (sample->audio, sample->sampleRate / deviceRate));
            else
                preview.play (PreviewPlayer::Audio (sample, &sample->audio));
        }
        else
        {
            preview.collectGarbage();
        }
    }

    PreviewPlayer::Audio CaptureEngine::resampledForPreview (const juce::AudioBuffer<float>& audio, double speedRatio)
    {
        const auto length = static_cast<int> (std::ceil (audio.getNumSamples() / speedRatio));
        auto resampled = std::make_shared<juce::AudioBuffer<float>> (audio.getNumChannels(), juce::jmax (1, length));
        resampled->clear();

        // The source padded with silence, so that the interpolator's look-ahead never reads past it.
        juce::AudioBuffer<float> padded (audio.getNumChannels(), audio.getNumSamples() + 64);
        padded.clear();

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            padded.copyFrom (ch, 0, audio, ch, 0, audio.getNumSamples());
            juce::WindowedSincInterpolator interpolator;
            interpolator.process (speedRatio, padded.getReadPointer (ch), resampled->getWritePointer (ch), length);
        }

        return resampled;
    }

    bool CaptureEngine::exportSamplesToFolder (const juce::File& folder, const juce::String& baseName, juce::String& message)
    {
        const auto result = saveSet (folder, baseName);
        message = result.message;
        return result.success;
    }

    SetExporter::Result CaptureEngine::saveSet (const juce::File& folder, const juce::String& baseName)
    {
        std::vector<WavExporter::Item> items;

        for (auto& placed : store.getPlacedSamples())
        {
            const auto rate = placed.sample->sampleRate > 0.0 ? placed.sample->sampleRate : counts.sampleRate;
            items.push_back ({ placed.sample, placed.column, placed.row, rate });
        }

        auto result = SetExporter::save (items, folder, baseName, instrumentFormats.load(), store.getSnapshot().playedNote);
        result.leftOut = takesBeyondMatrix();

        if (result.success)
        {
            std::vector<SampleRef> written;

            for (const auto& item : items)
                written.push_back (item.sample);

            store.markSaved (written);
            worker.wake();
        }

        // Takes beyond the matrix are kept, but a save cannot hold them: it must say so.
        if (result.leftOut > 0 && ! items.empty())
            result.message << ". " << SetExporter::leftOutNote (result.leftOut, control.load().columns, control.load().rows);

        return result;
    }

    EngineSettings CaptureEngine::getSettings() const
    {
        const auto state = control.load();
        EngineSettings settings;
        settings.columns = state.columns;
        settings.rows = state.rows;
        settings.retriggerMs = retriggerCooldownMs.load();
        settings.detection = requestedMode.load();
        settings.instrumentFormats = instrumentFormats.load();
        return settings;
    }

    void CaptureEngine::applySettings (const EngineSettings& requested)
    {
        const auto settings = requested.clamped();
        setMatrixDimensions (settings.columns, settings.rows);

        // The cool-down takes effect at once, at the current rate; prepare() derives it again.
        retriggerCooldownMs.store (settings.retriggerMs);
        recorder.setCooldownSamples (cooldownSamples (settings.retriggerMs, counts.sampleRate));
        setDetectionMode (settings.detection);
        setInstrumentFormats (settings.instrumentFormats);
    }

    void CaptureEngine::storeCapture (const juce::AudioBuffer<float>& capture)
    {
        auto trimmed = trimCapture (capture, capture.getNumSamples(), 0, counts.sampleRate);

        if (! trimmed.isWorthStoring())
            return;

        const auto epoch = control.load().epoch;
        bool full = false;

        switch (control.admit (epoch, full))
        {
            case MatrixControl::Admission::stale:
                return;

            case MatrixControl::Admission::rejected:
                listening.store (false);
                return;

            case MatrixControl::Admission::accepted:
            {
                const auto pitch = NoteFinder::findPitch (trimmed.audio, counts.sampleRate);
                store.add (std::move (trimmed), counts.sampleRate, epoch, pitch);

                if (full)
                    listening.store (false);

                return;
            }
        }
    }
}
