/*
 * Runs a CaptureRecorder over a whole stream with an unlimited MatrixControl, so every capture is
 * admitted. Each submitted capture is then trimmed, and the ones worth storing are kept as hits.
 * Blocks must be passed to process in stream order, and takeHits hands over what has gathered so
 * far.
 */
#include "engine/HitCollector.h"

namespace corvel
{
    HitCollector::HitCollector (const EngineSettings& requested, double sampleRate, int numChannels)
    {
        // Clamped first, so the cool-down is in range before the counts are derived from it.
        const auto settings = requested.clamped();
        counts = DerivedCounts::derive (sampleRate, numChannels, settings.retriggerMs);
        // With no limit, admit always accepts, so the matrix never fills and capturing never
        // stops.
        control.setUnlimited (true);
        pool.prepare (counts.captureChannels, counts.maxCaptureSamples);
        recorder.prepare (counts);
        recorder.setMode (settings.detection);
    }

    void HitCollector::process (const juce::AudioBuffer<float>& block)
    {
        recorder.process (block.getArrayOfReadPointers(), block.getNumChannels(), block.getNumSamples());
        finishSubmitted();
    }

    void HitCollector::finishSubmitted()
    {
        for (auto index = pool.takeSubmitted(); index >= 0; index = pool.takeSubmitted())
        {
            const auto& slot = pool.slot (index);
            auto trimmed = trimSlot (slot);

            if (trimmed.isWorthStoring())
            {
                // The slot's stream position plus the trim's offset: a slot starting at 1000
                // trimmed from 120 begins at 1120.
                const auto start = slot.startSample + trimmed.firstSample;
                hits.push_back ({ start, std::move (trimmed) });
            }

            // Returned to the pool whether or not it was kept, so the pool's slots are reused.
            pool.recycle (index);
        }
    }

    std::vector<HitCollector::Hit> HitCollector::takeHits()
    {
        // Leaves hits empty, so each hit is handed over once.
        return std::exchange (hits, {});
    }
}
