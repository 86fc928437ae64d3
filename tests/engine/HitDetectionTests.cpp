#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel::test;

namespace
{
    constexpr double rate = 44100.0;

    // Below the start threshold and different at every sample, so positions can be recognised.
    float lowLevel (int i) { return 0.001f + 0.00001f * static_cast<float> (i % 1000); }

    juce::AudioBuffer<float> recognisableLead (int channels, int length)
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, lowLevel (i) * (c == 0 ? 1.0f : -1.0f));

        return buffer;
    }

    std::vector<corvel::SampleRef> storedAfter (Engine& engine, const juce::AudioBuffer<float>& signal, int blockSize = 512)
    {
        engine.setListening (true);
        process (engine, signal, blockSize);
        return engine.getStoredSamples();
    }
}

TEST (HitDetection, CaptureStartsWithTheInputJustBeforeTheHit)
{
    auto engine = makeEngine();
    auto signal = recognisableLead (2, 3000);
    const auto hitIndex = signal.getNumSamples();
    append (signal, burst (2, rate, 0.9f, 0.05));
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal, 100);
    ASSERT_EQ (stored.size(), 1u);

    // Trimming keeps 4 ms (176 samples) before the onset, which is the hit sample itself.
    const auto& audio = stored[0]->audio;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 176; ++j)
            ASSERT_EQ (audio.getSample (c, j), signal.getSample (c, hitIndex - 176 + j)) << "channel " << c << " index " << j;

    EXPECT_EQ (audio.getSample (0, 176), signal.getSample (0, hitIndex));
}

TEST (HitDetection, ThresholdIsInclusive)
{
    for (auto level : { 0.02f, 0.0199999f })
    {
        auto engine = makeEngine();
        engine->setListening (true);
        auto signal = silence (2, 1000);
        signal.setSample (1, 500, level); // the right channel alone
        process (*engine, signal);
        EXPECT_EQ (engine->isCapturing(), level >= 0.02f) << level;
    }
}

TEST (HitDetection, SecondHitBeforeTheCooldownStaysInTheFirstCapture)
{
    auto engine = makeEngine();
    auto signal = burst (2, rate, 0.5f, 0.02, 0.002);
    append (signal, silence (2, 1000)); // 20 ms + 23 ms: still inside the 70 ms cool-down
    append (signal, burst (2, rate, 0.5f, 0.02, 0.002));
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 1u);
}

TEST (HitDetection, HitAfterQuietGapSplitsExactlyAtTheHit)
{
    auto engine = makeEngine();
    auto signal = burst (2, rate, 0.5f, 0.1, 0.01);
    append (signal, silence (2, 2000)); // 45 ms of quiet
    const auto secondHit = signal.getNumSamples();
    append (signal, burst (2, rate, 0.7f, 0.1, 0.01));
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 2u);

    // No pre-roll and nothing carried: the second capture begins with the triggering sample.
    EXPECT_EQ (stored[1]->audio.getSample (0, 0), signal.getSample (0, secondHit));
    EXPECT_EQ (stored[1]->audio.getSample (1, 1), signal.getSample (1, secondHit + 1));
}

TEST (HitDetection, RisingHitOverARingingOneSplitsAtTheQuietestPoint)
{
    auto engine = makeEngine();
    // A steady low tone that never has 10 ms of quiet, then a much louder hit on top of it.
    const auto length = 20000;
    juce::AudioBuffer<float> signal (2, length);

    for (int i = 0; i < length; ++i)
    {
        auto v = 0.05f * std::sin (0.05f * static_cast<float> (i));

        if (i >= 8000)
            v += 0.8f * std::exp (-static_cast<float> (i - 8000) / 800.0f) * std::sin (0.3f * static_cast<float> (i - 8000));

        signal.setSample (0, i, v);
        signal.setSample (1, i, v);
    }

    append (signal, silence (2, 20000));
    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 2u);

    // The second capture starts with the carried part: at most 12 ms (529 samples) before the hit,
    // beginning where the tone was quietest.
    const auto& second = stored[1]->audio;
    int firstLoud = -1;

    for (int j = 0; j < second.getNumSamples() && firstLoud < 0; ++j)
        if (std::abs (second.getSample (0, j)) > 0.2f)
            firstLoud = j;

    ASSERT_GT (firstLoud, 0);
    EXPECT_LE (firstLoud, 529 + 3);
    EXPECT_LT (std::abs (second.getSample (0, 0)), 0.05f); // within the quiet window, far below the hit
}

TEST (HitDetection, ShortCooldownDropsTheTooShortFirstPart)
{
    auto engine = makeEngine();
    engine->applySettings (settingsWith (6, 2, 20));

    // A 10 ms click, 11 ms of quiet, then the second hit: its split leaves a first part of about
    // 21 ms plus the 5 ms pre-roll, at most 30 ms, so only the second hit is stored.
    auto signal = burst (2, rate, 0.5f, 0.01, 0.002);
    append (signal, silence (2, 485));
    append (signal, burst (2, rate, 0.6f, 0.1, 0.02));
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_GT (stored[0]->peak, 0.5f); // the second, louder hit
}

TEST (HitDetection, SustainedSoundIsCutAtFiveSecondsAndItsRestIsNoNewHit)
{
    // A 6 s sound: one take cut at 5 s. Its last second is not a hit of its own; the next hit,
    // after it has gone quiet, is captured with the input just before it as its pre-roll.
    auto engine = makeEngine();
    const auto length = static_cast<int> (6.0 * rate);
    juce::AudioBuffer<float> signal (1, length);

    for (int i = 0; i < length; ++i)
        signal.setSample (0, i, i < 3000 ? 0.0f : 0.3f + 0.1f * std::sin (0.01f * static_cast<float> (i)));

    auto stereo = silence (2, length);
    stereo.copyFrom (0, 0, signal, 0, 0, length);
    stereo.copyFrom (1, 0, signal, 0, 0, length);
    append (stereo, silence (2, 30000));

    const auto hitAt = stereo.getNumSamples();
    auto hit = silence (2, 30000);

    for (int i = 0; i < 2000; ++i)
        for (int c = 0; c < 2; ++c)
            hit.setSample (c, i, 0.5f * std::exp (-static_cast<float> (i) / 400.0f) * std::sin (0.2f * static_cast<float> (i)));

    append (stereo, hit);

    const auto stored = storedAfter (*engine, stereo);
    ASSERT_EQ (stored.size(), 2u);

    // 220500 samples captured from 220 before the onset; trimming keeps 176 of those.
    EXPECT_EQ (stored[0]->audio.getNumSamples(), 220500 - 44);
    EXPECT_EQ (stored[0]->audio.getSample (0, stored[0]->audio.getNumSamples() - 1), 0.0f);

    // The second take is the hit: it begins at most a pre-roll before it, never in the tone.
    const auto& second = stored[1]->audio;
    ASSERT_GT (second.getNumSamples(), 300);
    auto found = -1;

    for (int start = hitAt - 220; start <= hitAt + 1 && found < 0; ++start)
    {
        auto same = true;

        for (int j = 0; j < 300 && same; ++j)
            same = second.getSample (0, j) == stereo.getSample (0, start + j);

        if (same)
            found = start;
    }

    EXPECT_GE (found, hitAt - 220);
}

TEST (HitDetection, ListeningAgainAfterAFullMatrixStartsWithASilentPreRoll)
{
    auto engine = makeEngine();
    engine->setMatrixDimensions (1, 1);
    engine->setListening (true);

    // One hit fills the 1 x 1 matrix; it ends in a faint hum (below the silence level), which is
    // what the ring holds when listening stops by itself.
    auto signal = burst (2, rate, 0.5f, 0.06);
    juce::AudioBuffer<float> hum (2, 17000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hum.getNumSamples(); ++i)
            hum.setSample (c, i, 0.002f);

    append (signal, hum);
    process (*engine, signal, 512);
    ASSERT_FALSE (engine->isListening());
    ASSERT_TRUE (engine->getCaptureStats().matrixFull);

    // The user makes room and listens again; a hit arrives in the very first block.
    engine->setMatrixDimensions (2, 1);
    engine->setListening (true);
    auto next = burst (2, rate, 0.9f, 0.06);
    append (next, silence (2, 20000));
    process (*engine, next, 512);

    const auto stored = engine->getStoredSamples();
    ASSERT_EQ (stored.size(), 2u);
    const auto& second = stored[1]->peak > stored[0]->peak ? stored[1]->audio : stored[0]->audio;

    for (int j = 0; j < 176; ++j)
        ASSERT_EQ (second.getSample (0, j), 0.0f) << "audio from before listening stopped, at " << j;
}

TEST (HitDetection, NearSilenceInTheFirst30msDoesNotEndTheCapture)
{
    auto engine = makeEngine();
    // A 1 ms click, then silence, then a faint sound 365 ms into the capture (pre-roll included).
    // Counted from the start, 350 ms of silence would have ended the capture before the faint
    // sound; since the first 30 ms do not count, the sound is still part of it.
    auto signal = burst (2, rate, 0.5f, 0.001, 0.001);
    append (signal, silence (2, 16096 - 220 - signal.getNumSamples()));
    juce::AudioBuffer<float> faint (2, 100);

    for (int i = 0; i < faint.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            faint.setSample (c, i, 0.01f);

    append (signal, faint);
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_GT (stored[0]->audio.getNumSamples(), 16000);
}

TEST (HitDetection, SplitThatFillsTheMatrixOpensNoNewCapture)
{
    auto engine = makeEngine();
    engine->setMatrixDimensions (1, 1);
    auto signal = burst (2, rate, 0.5f, 0.1, 0.01);
    append (signal, silence (2, 2000));
    append (signal, burst (2, rate, 0.7f, 0.1, 0.01));
    append (signal, silence (2, 20000));

    engine->setListening (true);
    process (*engine, signal, 4096);

    const auto stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 1);
    EXPECT_TRUE (stats.matrixFull);
    EXPECT_FALSE (stats.listening);
    EXPECT_EQ (stats.rejectedCaptures, 0);
    EXPECT_FALSE (engine->isCapturing());
}

TEST (HitDetection, ExtraCaptureChannelsAreSilent)
{
    auto engine = makeEngine();
    engine->setListening (true);
    auto signal = burst (1, rate, 0.5f, 0.05);
    append (signal, silence (1, 20000));

    // The engine captures two channels; only one input channel is handed to the detector (the
    // second channel of the block is an output only, holding something else).
    for (int start = 0; start < signal.getNumSamples(); start += 512)
    {
        const auto count = juce::jmin (512, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (2, count);
        block.copyFrom (0, 0, signal, 0, start, count);
        block.copyFrom (1, 0, signal, 0, start, count);
        engine->process (block, 1, 2);
        engine->waitForPendingCaptures();
    }

    const auto stored = engine->getStoredSamples();
    ASSERT_EQ (stored.size(), 1u);
    ASSERT_EQ (stored[0]->audio.getNumChannels(), 2);
    EXPECT_GT (stored[0]->audio.getMagnitude (0, 0, stored[0]->audio.getNumSamples()), 0.4f);
    EXPECT_EQ (stored[0]->audio.getMagnitude (1, 0, stored[0]->audio.getNumSamples()), 0.0f);
}

TEST (HitDetection, NonFiniteInputCountsAsSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Alone, none of them opens a capture.
    for (auto value : { nan, inf, -inf })
    {
        auto engine = makeEngine();
        auto signal = silence (2, 30000);
        signal.setSample (0, 100, value);
        signal.setSample (1, 200, value);
        EXPECT_TRUE (storedAfter (*engine, signal).empty());
        EXPECT_FALSE (engine->isCapturing());
        EXPECT_EQ (engine->getCaptureStats().inputPeakDb, -100.0f);
    }

    // Inside a hit they are stored as zeros, and the peak and level stay finite.
    auto engine = makeEngine();
    auto signal = burst (2, rate, 0.5f, 0.05);
    const auto clean = signal.getSample (0, 300);
    signal.setSample (0, 300, nan);
    signal.setSample (1, 400, inf);
    signal.setSample (0, 500, -inf);
    append (signal, silence (2, 20000));

    const auto stored = storedAfter (*engine, signal);
    ASSERT_EQ (stored.size(), 1u);
    const auto& audio = stored[0]->audio;
    const auto offset = 176; // the hit is the first sample of the signal: 4 ms kept before it

    EXPECT_EQ (audio.getSample (0, offset + 300), 0.0f);
    EXPECT_EQ (audio.getSample (1, offset + 400), 0.0f);
    EXPECT_EQ (audio.getSample (0, offset + 500), 0.0f);
    EXPECT_NE (clean, 0.0f);
    EXPECT_TRUE (std::isfinite (stored[0]->peak));
    EXPECT_TRUE (std::isfinite (stored[0]->rms));
    EXPECT_LE (stored[0]->peak, 0.5f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
}
