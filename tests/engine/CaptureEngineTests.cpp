#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel::test;

namespace
{
    struct CountsCase
    {
        double rate;
        int maxCapture, preRoll, silenceEnd, minCapture, quietGap, retriggerSearch, cooldown;
        float decay;
    };

    class DerivedCountsTest : public ::testing::TestWithParam<CountsCase> {};
}

TEST_P (DerivedCountsTest, FollowTheSampleRateWithTiesToEven)
{
    const auto& expected = GetParam();
    const auto engine = makeEngine (expected.rate);
    const auto counts = engine->getDerivedCounts();

    EXPECT_EQ (counts.maxCaptureSamples, expected.maxCapture);
    EXPECT_EQ (counts.preRollSamples, expected.preRoll);
    EXPECT_EQ (counts.silenceEndSamples, expected.silenceEnd);
    EXPECT_EQ (counts.minCaptureSamples, expected.minCapture);
    EXPECT_EQ (counts.quietGapSamples, expected.quietGap);
    EXPECT_EQ (counts.retriggerSearchSamples, expected.retriggerSearch);
    EXPECT_EQ (counts.retriggerCooldownSamples, expected.cooldown);
    EXPECT_NEAR (counts.envelopeDecay, expected.decay, 5.0e-7f);
    EXPECT_EQ (counts.captureChannels, 2);
}

// A rate of 0 behaves as 44100 Hz; 0.005 x 44100 = 220.5 rounds to 220, not 221.
INSTANTIATE_TEST_SUITE_P (Rates, DerivedCountsTest, ::testing::Values (
    CountsCase { 0.0,     220500, 220, 15435, 1323, 441, 529, 3087, 0.998112f },
    CountsCase { 44100.0, 220500, 220, 15435, 1323, 441, 529, 3087, 0.998112f },
    CountsCase { 48000.0, 240000, 240, 16800, 1440, 480, 576, 3360, 0.998265f }));

TEST (CaptureEngine, RoundingIsToNearestWithTiesToEven)
{
    EXPECT_EQ (corvel::roundTiesToEven (220.5), 220);
    EXPECT_EQ (corvel::roundTiesToEven (221.5), 222);
    EXPECT_EQ (corvel::roundTiesToEven (176.4), 176);
    EXPECT_EQ (corvel::roundTiesToEven (16.8), 17);
}

TEST (CaptureEngine, PassesInputThroughAndRaisesPeakWhileNotListening)
{
    auto engine = makeEngine();
    juce::AudioBuffer<float> block (2, 256);

    for (int i = 0; i < 256; ++i)
    {
        block.setSample (0, i, 0.25f * std::sin (0.1f * static_cast<float> (i)));
        block.setSample (1, i, i == 100 ? -0.5f : 0.01f);
    }

    juce::AudioBuffer<float> input;
    input.makeCopyOf (block);
    processBlock (*engine, block);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (c, i), input.getSample (c, i));

    EXPECT_NEAR (engine->getCaptureStats().inputPeakDb, -6.0206f, 1.0e-3f);

    // A quieter block never lowers the peak until it is read.
    auto quiet = silence (2, 64);
    quiet.setSample (0, 3, 0.1f);
    processBlock (*engine, quiet);
    processBlock (*engine, block);
    quiet.setSample (0, 3, 0.1f);
    processBlock (*engine, quiet);
    const auto stats = engine->getCaptureStats();
    EXPECT_NEAR (stats.inputPeakDb, -6.0206f, 1.0e-3f);
    EXPECT_EQ (stats.storedSamples, 0);
}

TEST (CaptureEngine, NonFiniteInputPassesThroughButNeverReachesTheMeter)
{
    auto engine = makeEngine();
    auto block = silence (2, 32);
    block.setSample (0, 1, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 2, std::numeric_limits<float>::infinity());
    block.setSample (1, 3, 0.125f);
    processBlock (*engine, block);

    EXPECT_TRUE (std::isnan (block.getSample (0, 1)));
    EXPECT_TRUE (std::isinf (block.getSample (1, 2)));
    EXPECT_NEAR (engine->getCaptureStats().inputPeakDb, 20.0f * std::log10 (0.125f), 1.0e-4f);
}

TEST (CaptureEngine, TurningListeningOffDropsTheOpenCaptureAtTheNextBlock)
{
    auto engine = makeEngine();
    engine->setListening (true);

    process (*engine, burst (2, 44100.0, 0.8f, 0.05));
    ASSERT_TRUE (engine->isCapturing());

    engine->setListening (false);
    process (*engine, silence (2, 512));
    EXPECT_FALSE (engine->isCapturing());

    // Nothing of the dropped capture is stored later, even after the silence that would end it.
    process (*engine, silence (2, 44100));
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 0);
}

TEST (CaptureEngine, StopThenListenWithinOneBlockStillDropsTheOpenCapture)
{
    // Stop pressed while the audio thread is inside a block: the reset happens at the next block,
    // and a capture that ends before that belongs to what the user discarded.
    auto engine = makeEngine();
    engine->setListening (true);
    auto signal = burst (2, 44100.0, 0.8f, 0.05);
    append (signal, silence (2, 5000));
    process (*engine, signal, 64);
    ASSERT_TRUE (engine->isCapturing());

    engine->setListening (false);
    engine->setListening (true); // the user changed their mind within one block
    process (*engine, silence (2, 512));
    EXPECT_FALSE (engine->isCapturing());
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 0);
}


TEST (CaptureEngine, AMonoSourceIsCapturedAsMonoAndStillPassesThroughOnEveryOutput)
{
    // Prepared for one captured channel (one active input in the app), while the bus still
    // carries two: the framework repeats the source on the second.
    auto engine = makeEngine (48000.0, 1);
    engine->setListening (true);

    auto hit = burst (1, 48000.0, 0.5f, 0.2);
    juce::AudioBuffer<float> input (2, hit.getNumSamples());
    input.copyFrom (0, 0, hit, 0, 0, hit.getNumSamples());
    input.copyFrom (1, 0, hit, 0, 0, hit.getNumSamples());
    append (input, silence (2, 48000));

    const auto output = process (*engine, input, 256);
    engine->waitForPendingCaptures();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "output " << c << " at " << i;

    const auto stored = engine->getStoredSamples();
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (stored.front()->audio.getNumChannels(), 1);
}

TEST (CaptureEngine, OnlyThePreparedInputChannelsAreCaptured)
{
    // A block whose first channel carries a loud hit and whose second a soft one, later.
    auto input = silence (2, 4800);
    append (input, burst (2, 48000.0, 0.8f, 0.5));
    append (input, silence (2, 24000));
    input.clear (1, 0, input.getNumSamples());
    auto soft = burst (1, 48000.0, 0.3f, 0.5);
    juce::AudioBuffer<float> later (2, soft.getNumSamples() + 24000);
    later.clear();
    later.copyFrom (1, 0, soft, 0, 0, soft.getNumSamples());
    append (input, later);

    struct Case { const char* what; int count, first; int takes; float peak; };
    const Case cases[] = {
        { "both channels", 2, 0, 2, 0.8f },
        { "the second alone (another program on the first)", 1, 1, 1, 0.3f },
        { "the first alone (another program on the second)", 1, 0, 1, 0.8f },
        { "none (the chosen port is not connected)", 0, 0, 0, 0.0f },
    };

    for (const auto& c : cases)
    {
        Engine engine;
        engine.prepare (48000.0, c.count, c.first);
        engine.setListening (true);
        process (engine, input, 256);
        const auto stored = engine.getStoredSamples();
        ASSERT_EQ (static_cast<int> (stored.size()), c.takes) << c.what;

        if (c.takes > 0)
        {
            EXPECT_EQ (stored.front()->audio.getNumChannels(), juce::jmax (1, c.count)) << c.what;
            EXPECT_NEAR (stored.front()->peak, c.peak, 0.05f) << c.what;
        }
    }
}

#if JUCE_LOG_ASSERTIONS
// The build with JUCE's assertions on: a failed one ends the test program, so none goes unseen.
TEST (Assertions, AFailedAssertionEndsTheTestProgram)
{
    EXPECT_DEATH (jassertfalse, "JUCE Assertion failure");
}
#endif
