/*
 * Checks how a raw capture is trimmed into a stored take, and how the engine admits takes into its
 * sample matrix. The trimming tests call trimCapture through the local trim helper, which takes
 * the sample rate from the engine. They check the kept span, the fade at the end and the measured
 * peak and rms against sample counts traced by hand at 44.1 and 48 kHz. The storage tests drive
 * the engine with separated hits or direct storeCapture calls, then read the counters back through
 * getCaptureStats and getStoredSamples.
 */
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel::test;

namespace
{
    // Returns only the trimmed audio and passes the measured peak and rms back through the
    // references, so each call overwrites the caller's values, even when nothing is kept.
    juce::AudioBuffer<float> trim (const Engine& engine, const juce::AudioBuffer<float>& capture, int length,
                                   int onsetSearchStart, float& peak, float& rms)
    {
        auto trimmed = corvel::trimCapture (capture, length, onsetSearchStart, engine.getDerivedCounts().sampleRate);
        peak = trimmed.peak;
        rms = trimmed.rms;
        return std::move (trimmed.audio);
    }

    // Builds a silent buffer and sets the listed samples on channel 0 only; any further channels
    // stay zero, and every index must lie inside the length.
    juce::AudioBuffer<float> captureWith (int length, std::initializer_list<std::pair<int, float>> samples, int channels = 1)
    {
        auto buffer = silence (channels, length);

        for (auto [index, value] : samples)
            buffer.setSample (0, index, value);

        return buffer;
    }
}

TEST (CaptureTrimming, ClickKeeps4msBeforeAnd80msAfterWithASilentLastSample)
{
    const auto engine = makeEngine (44100.0);
    float peak = 0.0f, rms = 0.0f;

    // Room on both sides: 176 samples before, 3528 after.
    const auto capture = captureWith (10000, { { 1000, 0.05f } });
    // Click at 1000: the span is kept from 824 (1000 - 176) to 4528 (1000 + 3528), which is 3705
    // samples with the click at index 176.
    const auto trimmed = trim (*engine, capture, 10000, 0, peak, rms);
    ASSERT_EQ (trimmed.getNumSamples(), 176 + 1 + 3528);
    EXPECT_EQ (trimmed.getSample (0, 176), 0.05f);
    EXPECT_EQ (trimmed.getSample (0, trimmed.getNumSamples() - 1), 0.0f);
    EXPECT_EQ (peak, 0.05f);
    // One non-zero sample over 3705 samples of one channel gives an rms of 0.05 / sqrt(3705).
    EXPECT_FLOAT_EQ (rms, static_cast<float> (0.05 / std::sqrt (3705.0)));

    // Near the capture's end the tail stops there, and the last kept sample is faded to 0.
    const auto nearEnd = captureWith (2000, { { 1950, 0.05f }, { 1999, 0.04f } });
    // The kept span runs from 1774 to the capture's last index 1999, which is 226 samples, and the
    // 0.04 at 1999 is faded to 0.
    const auto cut = trim (*engine, nearEnd, 2000, 0, peak, rms);
    ASSERT_EQ (cut.getNumSamples(), 176 + 50);
    EXPECT_EQ (cut.getSample (0, cut.getNumSamples() - 1), 0.0f);
}

TEST (CaptureTrimming, FadeOutIsLinearOverTheLast2ms)
{
    const auto engine = makeEngine (48000.0);
    auto capture = silence (2, 5000);

    for (int i = 100; i < 5000; ++i)
    {
        capture.setSample (0, i, 0.5f);
        capture.setSample (1, i, -0.25f);
    }

    float peak = 0.0f, rms = 0.0f;
    // The signal stays at 0.5 up to the last index, so the kept span reaches the end of the
    // capture.
    const auto trimmed = trim (*engine, capture, 5000, 0, peak, rms);
    const auto len = trimmed.getNumSamples();
    ASSERT_EQ (len, 5000); // onset at 100: all 100 samples before it are within the 4 ms
    // 2 ms at 48 kHz is 96 samples.
    const auto k = 96;

    for (int i = len - k; i < len; ++i)
    {
        // The gain falls linearly from 1 at len - 96 (95/95) to 0 at len - 1 (0/95).
        const auto gain = static_cast<float> (len - 1 - i) / static_cast<float> (k - 1);
        ASSERT_EQ (trimmed.getSample (0, i), 0.5f * gain) << i;
        ASSERT_EQ (trimmed.getSample (1, i), -0.25f * gain) << i;
    }

    // The sample just before the fade is left untouched.
    EXPECT_EQ (trimmed.getSample (0, len - k - 1), 0.5f);
    EXPECT_EQ (peak, 0.5f);

    // The rms is taken over every sample of both channels together, after the fade.
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < len; ++i)
            sum += static_cast<double> (trimmed.getSample (c, i)) * trimmed.getSample (c, i);

    EXPECT_FLOAT_EQ (rms, static_cast<float> (std::sqrt (sum / (2.0 * len))));
}

TEST (CaptureTrimming, OnsetIsRelativeToTheCapturesOwnPeak)
{
    const auto engine = makeEngine (44100.0);

    // Each case puts a sample just below the onset threshold at 300, one exactly at it at 600, and
    // the peak at 2000.
    struct Case { float peak, justBelow, atThreshold; };
    const Case cases[] = {
        { 1.0f, 0.0179f, 0.018f },   // 1.8 % of the peak
        { 0.05f, 0.0017f, 0.0018f }, // the floor of 0.0018
    };

    for (const auto& c : cases)
    {
        const auto capture = captureWith (8000, { { 300, c.justBelow }, { 600, c.atThreshold }, { 2000, c.peak } });
        float peak = 0.0f, rms = 0.0f;
        const auto trimmed = trim (*engine, capture, 8000, 0, peak, rms);

        // The first kept sample is 176 before the onset at 600.
        ASSERT_EQ (trimmed.getSample (0, 176), c.atThreshold) << c.peak;
        // The span is kept from 424 (600 - 176) to 5528 (2000 + 3528), which is 5105 samples.
        EXPECT_EQ (trimmed.getNumSamples(), 2000 + 3528 - (600 - 176) + 1) << c.peak;
    }
}

TEST (CaptureTrimming, SilentOrEmptyCapturesYieldNothing)
{
    const auto engine = makeEngine (44100.0);
    // Starting at 1 lets the checks below show that an empty result resets peak and rms to 0.
    float peak = 1.0f, rms = 1.0f;

    EXPECT_EQ (trim (*engine, silence (2, 4000), 4000, 0, peak, rms).getNumSamples(), 0);
    EXPECT_EQ (peak, 0.0f);
    EXPECT_EQ (rms, 0.0f);
    // 1e-6 lies below the 0.0018 floor, so no onset is found; a length of 0 or an empty buffer
    // also keeps nothing.
    EXPECT_EQ (trim (*engine, captureWith (4000, { { 10, 1.0e-6f } }), 4000, 0, peak, rms).getNumSamples(), 0);
    EXPECT_EQ (trim (*engine, captureWith (4000, { { 10, 0.5f } }), 0, 0, peak, rms).getNumSamples(), 0);
    EXPECT_EQ (trim (*engine, juce::AudioBuffer<float>(), 100, 0, peak, rms).getNumSamples(), 0);

    // Stored through the engine, an all-zero capture changes no counter.
    auto storing = makeEngine (44100.0);
    // A capture that trims to nothing is neither stored nor counted as rejected.
    storing->storeCapture (silence (2, 4000));
    const auto stats = storing->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 0);
    EXPECT_EQ (stats.rejectedCaptures, 0);
}

TEST (CaptureStorage, TwelfthSampleFillsTheMatrixAndStopsListening)
{
    auto engine = makeEngine (44100.0);
    engine->setListening (true);

    std::vector<float> amplitudes;
    // Eleven hits from 0.1 to 0.6 in steps of 0.05, all above the 0.02 start threshold.
    for (int i = 0; i < 11; ++i)
        amplitudes.push_back (0.1f + 0.05f * static_cast<float> (i));

    process (*engine, separatedHits (2, 44100.0, amplitudes));
    auto stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 11);
    EXPECT_FALSE (stats.matrixFull);
    EXPECT_TRUE (stats.listening);

    // The 0.9 hit is the twelfth and fills the default matrix, which stops listening, so the 0.8
    // hit after it is neither stored nor rejected.
    process (*engine, separatedHits (2, 44100.0, { 0.9f, 0.8f }));
    stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 12);
    EXPECT_EQ (stats.filledCells, 12);
    EXPECT_TRUE (stats.matrixFull);
    EXPECT_FALSE (stats.listening);
    EXPECT_EQ (stats.rejectedCaptures, 0);
}

TEST (CaptureStorage, SmallMatrixFillsEarlyAndTheStoreStillHoldsTwelve)
{
    auto engine = makeEngine (44100.0);
    // A 3 x 1 matrix holds three: the third hit fills it, and the fourth arrives after listening
    // has stopped.
    engine->setMatrixDimensions (3, 1);
    engine->setListening (true);
    process (*engine, separatedHits (2, 44100.0, { 0.2f, 0.3f, 0.4f, 0.5f }));

    auto stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 3);
    EXPECT_TRUE (stats.matrixFull);
    EXPECT_FALSE (stats.listening);

    // Growing to 6 x 2 clears the full flag but does not restart listening, which has to be turned
    // on again.
    engine->setMatrixDimensions (6, 2);
    EXPECT_FALSE (engine->getCaptureStats().matrixFull);
    engine->setListening (true);
    // Three stored plus nine more reaches the store's limit of twelve.
    process (*engine, separatedHits (2, 44100.0, { 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f }));

    stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 12);
    EXPECT_TRUE (stats.matrixFull);

    // Shrunk below the store, the store refuses a 13th capture when it arrives.
    engine->setMatrixDimensions (6, 1);
    // storeCapture skips the listening check, so each of these twelve captures reaches admission
    // and is refused.
    for (int i = 0; i < 12; ++i)
        engine->storeCapture (burst (2, 44100.0, 0.5f, 0.06));

    stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 12);
    EXPECT_EQ (stats.rejectedCaptures, 12);
    EXPECT_TRUE (stats.matrixFull);
}

TEST (CaptureStorage, CaptureIndexRestartsAfterClear)
{
    auto engine = makeEngine (44100.0);
    engine->storeCapture (burst (2, 44100.0, 0.5f, 0.06));
    engine->storeCapture (burst (2, 44100.0, 0.5f, 0.06));
    ASSERT_EQ (engine->getStoredSamples().back()->captureIndex, 1);

    // clearSamples only requests the reset; the stored list and the capture index stay as they are
    // until a block is processed.
    engine->clearSamples();
    auto block = silence (2, 16);
    processBlock (*engine, block); // the audio thread performs the requested reset

    engine->storeCapture (burst (2, 44100.0, 0.5f, 0.06));
    const auto stored = engine->getStoredSamples();
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (stored[0]->captureIndex, 0);
    // The take records the rate the engine was prepared with.
    EXPECT_EQ (stored[0]->sampleRate, 44100.0);
}
