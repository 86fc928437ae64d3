// The engine's small components through their own interfaces: the lock-free matrix control, the
// recorder when the worker has fallen behind, and the preview hand-over.

#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

TEST (MatrixControl, AdmissionsFollowTheTakeAndTheSize)
{
    MatrixControl control;
    control.resize (2, 1);
    const auto take = control.load().epoch;
    bool full = true;

    EXPECT_EQ (control.admit (take, full), MatrixControl::Admission::accepted);
    EXPECT_FALSE (full);
    EXPECT_EQ (control.admit (take, full), MatrixControl::Admission::accepted);
    EXPECT_TRUE (full); // 2 x 1 holds two

    // Growing makes room; a capture of a cleared take is stale and counts nothing.
    EXPECT_FALSE (control.resize (6, 2).full);
    const auto next = control.clear();
    EXPECT_NE (next, take);
    EXPECT_EQ (control.admit (take, full), MatrixControl::Admission::stale);
    EXPECT_EQ (control.load().accepted, 0);

    // Past twelve the store refuses, and says the matrix is full.
    for (int i = 0; i < matrix::maxStoredSamples; ++i)
        ASSERT_EQ (control.admit (next, full), MatrixControl::Admission::accepted);

    control.resize (6, 2);
    EXPECT_EQ (control.admit (next, full), MatrixControl::Admission::rejected);
    EXPECT_TRUE (full);
    EXPECT_EQ (control.getRejectedCount(), 1);

    // Out-of-range sizes are clamped.
    const auto clamped = control.resize (0, 9);
    EXPECT_EQ (clamped.columns, 1);
    EXPECT_EQ (clamped.rows, 2);

    control.withdraw (next);
    EXPECT_EQ (control.load().accepted, matrix::maxStoredSamples - 1);
}

TEST (CaptureRecorder, DropsAndCountsCapturesWhenEverySlotIsWithTheWorker)
{
    // No worker: finished captures stay submitted, so the slots run out.
    constexpr double rate = 44100.0;
    CaptureSlotPool pool;
    MatrixControl control;
    std::atomic<bool> listening { true }, resetPending { false };
    CaptureRecorder recorder ({ pool, control, listening, resetPending });
    const auto counts = DerivedCounts::derive (rate, 2, cooldown::defaultMs);
    pool.prepare (counts.captureChannels, counts.maxCaptureSamples);
    recorder.prepare (counts);

    auto feedFrom = [&recorder] (const juce::AudioBuffer<float>& signal)
    {
        for (int start = 0; start < signal.getNumSamples(); start += 256)
        {
            const float* channels[] = { signal.getReadPointer (0, start), signal.getReadPointer (1, start) };
            recorder.process (channels, 2, juce::jmin (256, signal.getNumSamples() - start));
        }
    };

    feedFrom (separatedHits (2, rate, { 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f }));

    EXPECT_EQ (pool.pendingCount(), CaptureSlotPool::slotCount);
    EXPECT_EQ (recorder.getDroppedCaptures(), 2);
    EXPECT_EQ (control.load().accepted, CaptureSlotPool::slotCount);
    EXPECT_FALSE (recorder.isCapturing()); // a dropped hit is followed to its end all the same

    // Once the worker gives slots back, hits are recorded again.
    for (auto index = pool.takeSubmitted(); index >= 0; index = pool.takeSubmitted())
        pool.recycle (index);

    feedFrom (separatedHits (2, rate, { 0.5f }));
    EXPECT_EQ (pool.pendingCount(), 1);
    EXPECT_EQ (recorder.getDroppedCaptures(), 2);
}

TEST (PreviewPlayer, HandsClipsOverAndFreesReplacedOnesOffTheAudioThread)
{
    auto clip = [] (float value, int length)
    {
        auto audio = std::make_shared<juce::AudioBuffer<float>> (1, length);
        audio->clear();

        for (int i = 0; i < length; ++i)
            audio->setSample (0, i, value);

        return audio;
    };

    PreviewPlayer player;
    auto first = clip (0.5f, 1000);
    auto second = clip (0.25f, 100);
    juce::AudioBuffer<float> block (2, 64);

    player.play (first);
    EXPECT_EQ (player.getPosition(), 0); // handed over, not yet played
    block.clear();
    player.process (block, 2);
    EXPECT_EQ (block.getSample (1, 0), 0.85f * 0.5f);
    EXPECT_EQ (player.getPosition(), 64);

    // Replaced while it plays: the audio thread keeps the old clip alive until the message
    // thread collects it.
    player.play (second);
    block.clear();
    player.process (block, 2);
    EXPECT_EQ (block.getSample (0, 0), 0.85f * 0.25f);
    EXPECT_GT (first.use_count(), 1);
    player.collectGarbage();
    EXPECT_EQ (first.use_count(), 1);

    // The second clip ends within two blocks; a stop silences at the next block.
    block.clear();
    player.process (block, 2);
    EXPECT_EQ (player.getPosition(), -1);

    player.play (first);
    player.stop();
    EXPECT_EQ (player.getPosition(), -1);
    block.clear();
    player.process (block, 2);
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);

    // Empty audio starts nothing.
    player.play (nullptr);
    player.play (std::make_shared<juce::AudioBuffer<float>>());
    EXPECT_EQ (player.getPosition(), -1);
}

TEST (SampleStore, RefusesCapturesOfAClearedTake)
{
    MatrixControl control;
    SampleStore store (control);
    const auto take = control.load().epoch;

    TrimmedCapture capture;
    capture.audio.setSize (1, 10);
    capture.audio.clear();
    capture.peak = 0.5f;

    store.clear();
    EXPECT_FALSE (store.add (TrimmedCapture (capture), 48000.0, take));
    EXPECT_TRUE (store.add (TrimmedCapture (capture), 48000.0, control.load().epoch));

    const auto snapshot = store.getSnapshot();
    EXPECT_EQ (snapshot.storedSamples, 1);
    EXPECT_EQ (snapshot.filledCells, 1);
    EXPECT_TRUE (snapshot.cell (0, 0).hasSample);
    EXPECT_EQ (snapshot.cell (0, 0).sampleRate, 48000.0);
    EXPECT_FALSE (snapshot.cell (6, 0).isActive);
}
