// The decisions are made sample by sample; the work around them is batched (levels per chunk,
// appended samples copied in runs, the pre-roll ring brought up to date lazily). The results are
// those of handling every sample on its own.

#include "engine/capture/LevelHitDetector.h"
#include "engine/StoreDecision.h"

namespace corvel
{
    namespace
    {
        constexpr float startThreshold = levels::start;
        constexpr float quietThreshold = levels::quiet;
        constexpr float silenceThreshold = levels::silence;
        constexpr float jumpMargin = 0.006f;       // least rise over the envelope for a retrigger
        constexpr float jumpRatio = 1.35f;         // least ratio to the envelope for a retrigger
    }

    LevelHitDetector::LevelHitDetector (CaptureWriter& writerToUse) : writer (writerToUse) {}

    void LevelHitDetector::prepare (const DerivedCounts& newCounts, const TrimRules& rules)
    {
        counts = newCounts;
        trimRules = rules;
        peakHistory.prepare (storeDecisionWindow (counts.retriggerSearchSamples, trimRules));
        const auto searched = juce::jmax (1, counts.retriggerSearchSamples);
        search.prepare (searched);
        splitLevels.assign (static_cast<size_t> (searched), 0.0f);
        peakLevels.assign (static_cast<size_t> (searched), 0.0f);
        reset();
    }

    void LevelHitDetector::reset() noexcept
    {
        resetRun();
        blockedUntilQuiet = false;
    }

    void LevelHitDetector::resetRun() noexcept
    {
        silenceRunSamples = 0;
        quietRunSamples = 0;
        envelope = 0.0f;
        capturePeak = 0.0f;
        peakHistory.reset();
    }

    //==============================================================================
    void LevelHitDetector::process (const BlockInput& block, const float* levels, int chunkStart, int chunkLength,
                                    juce::int64 blockStart, int cooldown) noexcept
    {
        for (int k = 0; k < chunkLength;)
        {
            if (writer.isOpen())
            {
                // Most samples of a capture are simply appended; the run stops at the first
                // sample that needs a decision.
                k = appendRun (block, levels, chunkStart, k, chunkLength, cooldown);

                if (k >= chunkLength || ! writer.isOpen())
                    continue;

                const auto x = levels[k];
                writer.flush (block);

                if (isRetrigger (x, cooldown))
                    split (block, chunkStart + k, x);
                else
                    finish (-1); // full length: this sample is not recorded

                ++k;
            }
            else if (blockedUntilQuiet)
            {
                // A capture was cut at full length: the rest of that sound is not a new hit. It
                // has ended once the input stays below the silence level for a quiet gap.
                for (; k < chunkLength && blockedUntilQuiet; ++k)
                {
                    quietSinceCut = levels[k] < silenceThreshold ? quietSinceCut + 1 : 0;
                    blockedUntilQuiet = quietSinceCut < counts.quietGapSamples;
                }
            }
            else
            {
                while (k < chunkLength && levels[k] < startThreshold)
                    ++k;

                if (k >= chunkLength)
                    break;

                const auto i = chunkStart + k;
                const auto x = levels[k];

                if (! writer.matrixIsFull())
                {
                    writer.syncPreRoll (block, i); // the pre-roll is the input right before this sample
                    open (-1);
                    writer.setStartSample (blockStart + i - writer.length());

                    if (writer.length() >= counts.maxCaptureSamples)
                        finish (-1);
                    else
                        appendSample (block, i, x);
                }

                ++k;
            }
        }

        writer.flush (block);
        writer.syncPreRoll (block, chunkStart + chunkLength);
    }

    forcedinline bool LevelHitDetector::isRetrigger (float x, int cooldown) const noexcept
    {
        // Seen with the quiet run and envelope as they were before this sample.
        return writer.length() >= cooldown
            && ((x >= startThreshold && quietRunSamples >= counts.quietGapSamples)
                || (x - envelope >= jumpMargin && x >= juce::jmax (jumpRatio * envelope, startThreshold)));
    }

    int LevelHitDetector::appendRun (const BlockInput& block, const float* levels, int chunkStart, int k, int chunkLength, int cooldown) noexcept
    {
        // The append step of every sample up to the first one that retriggers or finds the
        // capture at full length, with the running state held in locals.
        const auto start = writer.length();
        auto w = start;
        auto env = envelope;
        auto quiet = quietRunSamples;
        auto silence = silenceRunSamples;
        auto peak = capturePeak;
        const auto runStart = k;
        auto ended = false;

        for (; k < chunkLength; ++k)
        {
            const auto x = levels[k];

            if (w >= cooldown
                && ((x >= startThreshold && quiet >= counts.quietGapSamples)
                    || (x - env >= jumpMargin && x >= juce::jmax (jumpRatio * env, startThreshold))))
                break;

            if (w >= counts.maxCaptureSamples)
                break;

            if (x > peak)
            {
                peak = x;
                peakHistory.note (w, x);
            }

            quiet = x < quietThreshold ? quiet + 1 : 0;
            env = juce::jmax (env * counts.envelopeDecay, x);
            silence = (x < silenceThreshold && w >= counts.minCaptureSamples) ? silence + 1 : 0;
            ++w;

            if (silence >= counts.silenceEndSamples || w >= counts.maxCaptureSamples)
            {
                ended = true;
                ++k;
                break;
            }
        }

        writer.append (chunkStart + runStart, w - start);
        envelope = env;
        quietRunSamples = quiet;
        silenceRunSamples = silence;
        capturePeak = peak;

        if (ended)
        {
            writer.flush (block);
            finish (-1);
        }

        return k;
    }

    forcedinline void LevelHitDetector::appendSample (const BlockInput& block, int sampleIndex, float level) noexcept
    {
        const auto p = writer.length();
        writer.append (sampleIndex, 1);

        if (level > capturePeak)
            notePeak (p, level);

        quietRunSamples = level < quietThreshold ? quietRunSamples + 1 : 0;
        envelope = juce::jmax (envelope * counts.envelopeDecay, level);
        silenceRunSamples = (level < silenceThreshold && p >= counts.minCaptureSamples) ? silenceRunSamples + 1 : 0;

        if (silenceRunSamples >= counts.silenceEndSamples || writer.length() >= counts.maxCaptureSamples)
        {
            writer.flush (block);
            finish (-1);
        }
    }

    //==============================================================================
    void LevelHitDetector::notePeak (int index, float level) noexcept
    {
        capturePeak = level;
        peakHistory.note (index, level);
    }

    void LevelHitDetector::notePeaksOfWrittenRange (int from, int to) noexcept
    {
        if (to <= from)
            return; // nothing written (a capture being discarded has no audio)

        const auto* const* capture = writer.channels();
        const auto piece = static_cast<int> (peakLevels.size());

        for (auto start = from; start < to; start += piece)
        {
            const auto count = juce::jmin (piece, to - start);
            frameLevels (capture, counts.captureChannels, start, count, peakLevels.data());
            notePeaksOf (peakLevels.data(), start, count);
        }
    }

    void LevelHitDetector::notePeaksOf (const float* levels, int firstIndex, int count) noexcept
    {
        // The peak in a local: noting a record cannot change the levels read.
        auto peak = capturePeak;

        for (int j = 0; j < count; ++j)
        {
            if (levels[j] > peak)
            {
                peak = levels[j];
                notePeak (firstIndex + j, peak);
            }
        }
    }

    void LevelHitDetector::open (int preRollCount) noexcept
    {
        resetRun();
        notePeaksOfWrittenRange (0, writer.open (preRollCount));
    }

    void LevelHitDetector::finish (int endIndex) noexcept
    {
        if (! writer.isOpen())
            return;

        const auto written = writer.length();
        const auto length = endIndex < 0 ? written : juce::jmin (endIndex, written);

        // Cut at full length while it still sounds.
        if (endIndex < 0 && written >= counts.maxCaptureSamples && silenceRunSamples < counts.silenceEndSamples)
        {
            blockedUntilQuiet = true;
            quietSinceCut = 0;
        }

        // Decided before the run is reset: the decision reads the peak history.
        const auto keep = writer.mayKeep (length) && trimmingWillStore (writer.audio(), length, peakHistory, trimRules);
        const auto top = keep ? peakHistory.recordBefore (length) : PeakHistory::Record {};

        writer.close (length, keep, top);
        resetRun();
    }

    //==============================================================================
    int LevelHitDetector::findSplitPoint() noexcept
    {
        const auto w = writer.length();

        if (quietRunSamples >= counts.quietGapSamples || writer.isDiscarding())
            return w;

        const auto n = juce::jmin (counts.retriggerSearchSamples, w);

        if (n <= 0)
            return w;

        // The quietest point of the last n samples; their levels are kept for the carry.
        const auto lo = w - n;
        frameLevels (writer.channels(), counts.captureChannels, lo, n, splitLevels.data());
        splitLevelsFrom = lo;
        return juce::jlimit (0, w, lo + search.quietestPoint (splitLevels.data(), n, counts.splitHalfWidth));
    }

    void LevelHitDetector::split (const BlockInput& block, int sampleIndex, float level) noexcept
    {
        const auto splitAt = findSplitPoint();
        const auto carried = writer.keepCarry (splitAt, writer.length());
        const auto nextStart = writer.startSample() + splitAt;

        finish (splitAt);

        // Storing the first part may have filled the matrix or stopped listening.
        if (writer.matrixIsFull() || ! writer.isListening())
            return;

        open (0);
        writer.setStartSample (nextStart);
        // The carried samples' levels are the search's.
        if (const auto written = writer.writeCarry (carried); written > 0)
            notePeaksOf (splitLevels.data() + (splitAt - splitLevelsFrom), 0, written);

        if (writer.length() >= counts.maxCaptureSamples)
            finish (-1);
        else
            appendSample (block, sampleIndex, level);
    }
}
