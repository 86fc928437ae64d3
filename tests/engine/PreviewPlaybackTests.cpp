/*
 * Checks how the engine previews a stored capture: storeCapture files the take,
 * requestPreviewCell(column, row) starts it, and each processBlock call adds the next stretch of
 * it, at a gain of 0.85, to whatever is already in the block. The tests trace exact sample values
 * through channel mapping, playback that spans blocks and ends inside one, restarts and ignored
 * requests, clearing, and a take played after the device rate changed. Each test builds its own
 * engine, so no state carries from one test to the next.
 */
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel::test;

namespace
{
    // Stores one capture whose trimmed audio is exactly `length` samples long, ramped so that
    // every sample can be recognised: 176 quiet lead-in samples, then the ramp, then the 80 ms tail.
    juce::AudioBuffer<float> storeRecognisable (Engine& engine, int channels)
    {
        // 4000 samples of silence with a ramp over samples 500 to 999; channel 1 starts at -0.2
        // rather than 0.1, so a swapped or duplicated channel shows up in the comparisons.
        auto capture = silence (channels, 4000);

        for (int c = 0; c < channels; ++c)
            for (int i = 500; i < 1000; ++i)
                capture.setSample (c, i, (c == 0 ? 0.1f : -0.2f) + 0.0005f * static_cast<float> (i - 500));

        engine.storeCapture (capture);
        const auto stored = engine.getStoredSamples();
        // The stored take is copied out, so the expected values stay fixed and independent of the
        // engine's own buffer.
        juce::AudioBuffer<float> audio;
        audio.makeCopyOf (stored.back()->audio);
        return audio;
    }

    juce::AudioBuffer<float> runBlock (Engine& engine, int numSamples, int channels = 2)
    {
        // The input is silent, so the returned block holds only what the preview added.
        auto block = silence (channels, numSamples);
        processBlock (engine, block);
        return block;
    }
}

TEST (PreviewPlayback, StereoSamplePlaysLeftToLeftAndRightToRightAtGain085)
{
    auto engine = makeEngine (44100.0, 2);
    const auto audio = storeRecognisable (*engine, 2);
    engine->requestPreviewCell (0, 0);

    // Exact equality means the first block already carries the full 0.85 gain with no ramp-in, and
    // that each output channel reads the take's channel with the same number.
    const auto out = runBlock (*engine, 512);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), 0.85f * audio.getSample (c, i)) << c << ":" << i;
}

TEST (PreviewPlayback, MonoSamplePlaysOnBothOutputs)
{
    auto engine = makeEngine (44100.0, 1);
    const auto audio = storeRecognisable (*engine, 1);
    ASSERT_EQ (audio.getNumChannels(), 1);

    engine->requestPreviewCell (0, 0);
    const auto mono = runBlock (*engine, 300, 1);

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (mono.getSample (0, i), 0.85f * audio.getSample (0, i));

    // On a stereo device both channels carry the one channel.
    auto stereoEngine = makeEngine (44100.0, 2);
    // storeCapture gets its own copy, which leaves audio untouched as the reference.
    juce::AudioBuffer<float> monoCapture;
    monoCapture.makeCopyOf (audio);
    stereoEngine->storeCapture (monoCapture);
    stereoEngine->requestPreviewCell (0, 0);
    const auto out = runBlock (*stereoEngine, 200);

    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));

    EXPECT_EQ (out.getSample (1, 190), 0.85f * audio.getSample (0, 190));
    // Sample 190 lies past the take's 176-sample lead-in, on the ramp, so it is non-zero; without
    // this check, the equality above could pass on two silent channels.
    EXPECT_NE (out.getSample (1, 190), 0.0f);
}

TEST (PreviewPlayback, PlaysOnceAcrossBlocksOnTopOfTheInput)
{
    auto engine = makeEngine (44100.0, 2);
    const auto audio = storeRecognisable (*engine, 2);
    const auto length = audio.getNumSamples();
    engine->requestPreviewCell (0, 0);

    int played = 0;

    // Runs at least one whole block past the end of the take, so any looping or leftover output
    // would break the expected 0.25.
    while (played < length + 1024)
    {
        // Channel 0 carries a steady input of 0.25, which shows that the preview is added to the
        // input and does not replace it.
        auto block = silence (2, 512);
        for (int i = 0; i < 512; ++i)
            block.setSample (0, i, 0.25f);

        processBlock (*engine, block);

        for (int i = 0; i < 512; ++i)
        {
            const auto index = played + i;
            // Before the end, the output is the input plus 0.85 times the take's sample at the
            // same running index, so the playback position carries across blocks; after the end,
            // it is the input alone.
            const auto expected = index < length ? 0.25f + 0.85f * audio.getSample (0, index) : 0.25f;
            ASSERT_EQ (block.getSample (0, i), expected) << index;
        }

        played += 512;
    }
}

TEST (PreviewPlayback, RequestRestartsAndEmptyOrInvalidCellsChangeNothing)
{
    auto engine = makeEngine (44100.0, 2);
    const auto audio = storeRecognisable (*engine, 2);
    engine->requestPreviewCell (0, 0);
    runBlock (*engine, 400);

    // Invalid or empty cells leave the playing preview alone.
    for (auto [column, row] : { std::pair { 6, 0 }, { 0, 2 }, { -1, 0 }, { 3, 1 } })
        engine->requestPreviewCell (column, row);

    // After 400 samples have played, the next block must start at sample 400 of the take: the four
    // requests above neither stopped nor restarted it. They name a column past 5, a row past 1, a
    // negative column, and cell (3, 1), which holds nothing while only one take is stored.
    auto out = runBlock (*engine, 10);
    EXPECT_EQ (out.getSample (0, 0), 0.85f * audio.getSample (0, 400));

    // A request for the cell that is playing restarts it from its first sample.
    engine->requestPreviewCell (0, 0);
    out = runBlock (*engine, 10);
    EXPECT_EQ (out.getSample (0, 0), 0.85f * audio.getSample (0, 0));
}

TEST (PreviewPlayback, BlockArithmeticAtTheEndOfThePreview)
{
    auto engine = makeEngine (44100.0, 2);
    auto capture = silence (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            capture.setSample (c, i, 0.5f);

    engine->storeCapture (capture); // kept whole: onset at 0, sound to the end
    ASSERT_EQ (engine->getStoredSamples()[0]->audio.getNumSamples(), 1000);

    // 1000 samples in blocks of 512: 512, then 488, then nothing.
    engine->requestPreviewCell (0, 0);
    auto first = runBlock (*engine, 512);
    EXPECT_EQ (first.getSample (0, 0), 0.85f * 0.5f);

    auto second = silence (2, 512);
    for (int i = 0; i < 512; ++i)
        second.setSample (1, i, 1.0f);

    processBlock (*engine, second);
    // The take's last 88 samples (2 ms at 44.1 kHz) fade linearly to zero. Index 486 of this block
    // is take sample 998, scaled by 1/87, and index 487 is sample 999, scaled by 0. Channel 1's
    // input of 1.0 shows that the preview is added on top.
    EXPECT_EQ (second.getSample (1, 486), 1.0f + 0.85f * (0.5f * (1.0f / 87.0f))); // inside the fade-out
    EXPECT_EQ (second.getSample (1, 487), 1.0f);                                   // the last, silent sample
    EXPECT_EQ (second.getSample (1, 488), 1.0f);

    // A preview that ends exactly at a block's end goes idle at the next block without output.
    engine->requestPreviewCell (0, 0);
    // Two blocks of 500 use up the 1000 samples exactly, so the third block finds the preview
    // already at its end and adds nothing.
    runBlock (*engine, 500);
    runBlock (*engine, 500);
    auto after = runBlock (*engine, 64);
    EXPECT_EQ (after.getMagnitude (0, 64), 0.0f);
}

TEST (PreviewPlayback, ClearSilencesAPlayingPreviewFromTheNextBlock)
{
    auto engine = makeEngine (44100.0, 2);
    storeRecognisable (*engine, 2);
    engine->requestPreviewCell (0, 0);
    EXPECT_GT (runBlock (*engine, 512).getMagnitude (0, 512), 0.0f);

    // clearSamples removes the take while it is playing; the very next block must carry nothing of
    // it.
    engine->clearSamples();
    EXPECT_EQ (runBlock (*engine, 512).getMagnitude (0, 512), 0.0f);
}

TEST (PreviewPlayback, ATakeFromAnotherRatePlaysAtItsOwnPitchAndSpeed)
{
    // Captured at 44.1 kHz, previewed after the device moved to 48 kHz.
    auto engine = makeEngine (44100.0, 1);
    // One second of silence holding a 1 kHz sine of amplitude 0.5 over samples 1000 to 29999,
    // which is 29000 samples of tone.
    auto capture = silence (1, 44100);

    for (int i = 1000; i < 30000; ++i)
        capture.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float> (i) / 44100.0f));

    engine->storeCapture (capture);
    const auto taken = engine->getStoredSamples().front();
    const auto seconds = taken->audio.getNumSamples() / 44100.0;

    // The device rate changes after the take was stored; the take keeps its 44.1 kHz rate.
    engine->prepare (48000.0, 1);
    engine->requestPreviewCell (0, 0);

    std::vector<float> played;

    // 200 blocks of 512 give 102400 samples, about 2.13 s at 48 kHz, well past the end of the
    // take.
    for (int block = 0; block < 200; ++block)
    {
        const auto out = runBlock (*engine, 512, 1);

        for (int i = 0; i < 512; ++i)
            played.push_back (out.getSample (0, i));
    }

    // The tone lasts as long as it was played (29000 samples at 44.1 kHz), and is 1 kHz: zero
    // crossings 2000 a second.
    size_t first = 0, last = played.size();

    // Skips output below 1e-3 at both ends to find where the tone starts and stops.
    while (first < played.size() && std::abs (played[first]) < 1.0e-3f)
        ++first;

    while (last > first && std::abs (played[last - 1]) < 1.0e-3f)
        --last;

    // At its own speed the tone lasts 29000 / 44100 ≈ 0.658 s. Played unconverted at 48 kHz it
    // would last 29000 / 48000 ≈ 0.604 s, far outside the 2 ms tolerance.
    EXPECT_NEAR (static_cast<double> (last - first) / 48000.0, 29000.0 / 44100.0, 0.002);
    // Measured in output time, the last audible sample must come before the take's own duration
    // has elapsed.
    EXPECT_LT (static_cast<double> (last) / 48000.0, seconds + 0.001);

    auto crossings = 0;
    // Counts sign changes from 0.2 s to 0.5 s of output, which lies inside the tone. A 1 kHz tone
    // crosses zero twice per cycle, about 600 times in these 0.3 s. Unconverted playback would
    // give about 2177 crossings a second, outside the tolerance of 15 a second.
    const auto from = static_cast<size_t> (0.2 * 48000.0), to = static_cast<size_t> (0.5 * 48000.0);

    for (auto i = from + 1; i < to; ++i)
        crossings += (played[i - 1] < 0.0f) != (played[i] < 0.0f) ? 1 : 0;

    EXPECT_NEAR (crossings / 0.3, 2000.0, 15.0);

    // The take itself is unchanged: still at its own rate.
    EXPECT_EQ (engine->getStoredSamples().front()->sampleRate, 44100.0);
    EXPECT_EQ (engine->getStoredSamples().front()->audio.getNumSamples(), taken->audio.getNumSamples());
}
