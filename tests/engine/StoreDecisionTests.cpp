// The audio thread's decision at the end of a capture against what trimming later does with it:
// the two must always agree, or listening would stop a capture too early or too late.

#include "engine/EngineTestSupport.h"
#include "engine/StoreDecision.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace
{
    /** A peak history of the whole buffer as the recorder keeps it while writing sample by sample. */
    PeakHistory historyOf (const juce::AudioBuffer<float>& capture, int window)
    {
        PeakHistory history;
        history.prepare (window);
        float peak = 0.0f;

        // A frame is noted only when it is louder than every frame before it, so the history holds
        // the rising maxima with their positions, as a recorder writing frame by frame can keep
        // them.
        for (int j = 0; j < capture.getNumSamples(); ++j)
        {
            const auto level = frameLevel (capture.getArrayOfReadPointers(), capture.getNumChannels(), j);

            if (level > peak)
            {
                peak = level;
                history.note (j, level);
            }
        }

        return history;
    }

    // This is the reference answer: the full trim, with n as the cut, decides whether what it
    // leaves is worth storing.
    bool trimmingStores (const juce::AudioBuffer<float>& capture, int n, double rate)
    {
        return trimCapture (capture, n, 0, rate).isWorthStoring();
    }

    juce::AudioBuffer<float> shaped (int channels, int length, const std::function<float (int)>& level)
    {
        // level (j) is called once per channel and sample; channel 0 takes the value as it is and
        // every other channel takes -0.5 times it, so a level that draws random numbers differs
        // between channels.
        juce::AudioBuffer<float> buffer (channels, length);

        for (int j = 0; j < length; ++j)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, j, (c == 0 ? 1.0f : -0.5f) * level (j));

        return buffer;
    }
}

TEST (StoreDecision, AgreesWithTrimmingWhereTheFadeMeetsThePeak)
{
    constexpr double rate = 48000.0;
    const auto rules = TrimRules::forRate (rate);
    const auto fade = rules.fadeSamples; // 96
    // In every case the whole length is the cut, so the peak cases place their peak within the
    // last fade samples, where the fade and the peak meet.
    constexpr int n = 20000;

    struct Case { const char* name; std::function<float (int)> level; };
    const Case cases[] = {
        { "peak in the last sample only, all else faint", [] (int j) { return j == n - 1 ? 0.5f : 0.004f; } },
        { "peak inside the fade, loud enough before it",  [] (int j) { return j == n - 10 ? 0.9f : (j == 100 ? 0.007f : 0.001f); } },
        { "peak inside the fade, faded below the floor",  [] (int j) { return j == n - 2 ? 0.05f : 0.0005f; } },
        { "peak where the fade begins (gain 1)",          [fade] (int j) { return j == n - fade ? 0.0061f : 0.0f; } },
        { "peak just inside the fade, faded below",       [fade] (int j) { return j == n - fade + 3 ? 0.0061f : 0.0f; } },
        { "crescendo whose onset lies in the fade",       [] (int j) { return j < n - 40 ? 0.00001f : 0.02f * static_cast<float> (j - (n - 40)); } },
        { "quiet everywhere",                             [] (int) { return 0.0059f; } },
        { "silent",                                       [] (int) { return 0.0f; } },
        { "ordinary hit early on",                        [] (int j) { return j >= 300 && j < 3000 ? 0.4f * std::exp (-0.002f * static_cast<float> (j - 300)) : 0.0f; } },
    };

    for (const auto& c : cases)
    {
        const auto capture = shaped (2, n, c.level);
        // The history spans the whole capture, and its window is set to n.
        EXPECT_EQ (trimmingWillStore (capture, n, historyOf (capture, n), rules), trimmingStores (capture, n, rate)) << c.name;
    }
}

TEST (StoreDecision, AgreesWithTrimmingOnRandomCapturesCutAnywhereInTheSplitSpan)
{
    // Rates from one where the fade is a single sample up to 192 kHz.
    for (const auto rate : { 400.0, 44100.0, 96000.0, 192000.0 })
    {
        const auto rules = TrimRules::forRate (rate);
        // The search span is 0.012 s at this rate. The decision window is derived from it and from
        // the trim rules, and each history below is prepared with that window.
        const auto search = atLeastOneSample (0.012, rate);
        const auto window = storeDecisionWindow (search, rules);
        // Seeding with the rate makes each rate's 400 trials the same on every run.
        juce::Random random (static_cast<juce::int64> (rate));
        int stored = 0, dropped = 0;

        for (int trial = 0; trial < 400; ++trial)
        {
            // Lengths run from 50 to 6049 samples.
            const auto w = 50 + random.nextInt (6000);
            // One trial in four puts the peak within the last fadeSamples + 2 samples, where the
            // fade meets it; the other trials place it anywhere in the capture.
            const auto peakAt = random.nextInt (4) == 0 ? w - 1 - random.nextInt (juce::jmax (1, rules.fadeSamples + 2)) : random.nextInt (w);
            // Peaks lie in 0.004 to 0.014, or with even odds in 0.004 to 0.504, so many are faint
            // and some are loud.
            const auto peak = 0.004f + 0.01f * random.nextFloat() * (random.nextBool() ? 1.0f : 50.0f);
            const auto floorLevel = random.nextFloat() * 0.01f;
            const auto crescendo = random.nextInt (5) == 0;

            const auto capture = shaped (1 + random.nextInt (2), w, [&] (int j)
            {
                if (j == peakAt)
                    return peak;

                // A crescendo rises linearly from 0 towards floorLevel; otherwise each sample is
                // random noise below floorLevel. jmin keeps every other sample at or below the
                // peak.
                const auto base = crescendo ? floorLevel * static_cast<float> (j) / static_cast<float> (w) : floorLevel * random.nextFloat();
                return juce::jmin (base, peak);
            });

            const auto history = historyOf (capture, window);

            // Each capture gets two cuts: the full length, and one up to min (search, w - 1)
            // samples earlier, so n is always at least 1. Both cuts share the same history.
            for (const auto n : { w, w - random.nextInt (juce::jmin (search, w - 1) + 1) })
            {
                const auto expected = trimmingStores (capture, n, rate);
                ASSERT_EQ (trimmingWillStore (capture, n, history, rules), expected)
                    << "rate " << rate << ", trial " << trial << ", length " << w << ", cut at " << n << ", peak at " << peakAt;
                ++(expected ? stored : dropped);
            }
        }

        // Each rate must give more than 50 stored and more than 50 dropped, so the trials exercise
        // both answers and not just one.
        EXPECT_GT (stored, 50) << rate;
        EXPECT_GT (dropped, 50) << rate;
    }
}
