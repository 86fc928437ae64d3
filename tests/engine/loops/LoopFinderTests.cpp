/*
 * Checks sustain-loop search on synthetic held notes at 48 kHz. Each loop found must last at least
 * half a second, start after the attack, end before note-off and stay within LoopJudge::mostCents
 * of the true pitch. After the crossfade is baked into the audio, its wrap must score below the
 * click threshold. When no loop is found, the result must say why. Further tests cover a noisy
 * ensemble whose blend must keep its level, vibrato, and LoopJudge's click rule applied directly
 * to a sine and to ramps.
 */
#include "engine/loops/LoopFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace corvel;

namespace
{
    constexpr double rate = 48000.0;

    // A held note: harmonics of `frequency` (the right channel a little out of phase with the
    // left), its gain in dB and its pitch deviation in cents as functions of time.
    juce::AudioBuffer<float> heldNote (double frequency, double seconds, const std::function<double (double)>& gainDb = {},
                                       const std::function<double (double)>& centsAt = {})
    {
        const auto length = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> audio (2, length);
        double phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            // Cents become a frequency ratio 2^(c/1200). Adding to the phase step by step keeps
            // the wave continuous while the pitch moves.
            const auto f = frequency * (centsAt ? std::pow (2.0, centsAt (t) / 1200.0) : 1.0);
            phase += 2.0 * juce::MathConstants<double>::pi * f / rate;
            // The 0.3 scale keeps the summed harmonics, at most 1.75 on the left, below full scale
            // at 0 dB gain.
            const auto g = 0.3 * juce::Decibels::decibelsToGain (gainDb ? gainDb (t) : 0.0);
            const auto left = std::sin (phase) + 0.5 * std::sin (2.0 * phase + 0.3) + 0.25 * std::sin (3.0 * phase + 1.1);
            const auto right = std::sin (phase + 0.7) + 0.4 * std::sin (2.0 * phase + 2.0) + 0.3 * std::sin (5.0 * phase);
            audio.setSample (0, i, static_cast<float> (g * left));
            audio.setSample (1, i, static_cast<float> (g * right));
        }

        return audio;
    }

    double centsFromTruePeriods (const SustainLoop& loop, double frequency)
    {
        int periods = 0;
        // The true period in samples is rate / frequency, for example 48000 / 240 = 200. The count
        // of whole periods written to periods is not used here.
        return LoopJudge::centsFromWholePeriods (loop.length(), rate / frequency, periods);
    }
}

TEST (LoopFinder, SteadyNotesLoopLongInTuneAndWithoutClicks)
{
    struct Case
    {
        const char* what;
        double frequency;
        std::function<double (double)> gainDb;
        double steadyFrom;    // seconds: where the attack ends
        double wobble = 0.0;  // seconds: the loop holds whole cycles of it
    };

    const Case cases[] = {
        { "A3, a whole number of samples per period", 240.0, {}, 0.0 },
        { "C4, no whole number of samples per period", 261.6256, {}, 0.0 },
        { "low E1", 41.2034, {}, 0.0 },
        { "high C7", 2093.005, {}, 0.0 },
        { "a pad's slow attack", 329.6276, [] (double t) { return t < 0.6 ? -40.0 * (1.0 - t / 0.6) : 0.0; }, 0.6 },
        { "a little tremolo", 196.0, [] (double t) { return 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * t); }, 0.0 },
        { "deep tremolo", 196.0, [] (double t) { return 4.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * t); }, 0.0, 0.2 },
    };

    for (const auto& c : cases)
    {
        auto take = heldNote (c.frequency, 3.0, c.gainDb);
        const auto noteOff = static_cast<int> (2.5 * rate);
        // The pitch given is 0.2 % high, about 3.5 cents, to show that a rough estimate is enough.
        // Note-off falls at 120000 samples.
        auto search = LoopFinder::find (take, rate, c.frequency * 1.002, 0, noteOff);   // a rough pitch will do

        ASSERT_TRUE (search.loop.has_value()) << c.what << ": " << search.whyNone;
        auto loop = *search.loop;
        LoopFinder::bakeCrossfade (take, loop);

        // Half a second is 24000 samples.
        EXPECT_GE (loop.length(), static_cast<int> (0.5 * rate)) << c.what;
        EXPECT_GT (loop.start, static_cast<int> (c.steadyFrom * rate)) << c.what;
        EXPECT_LT (loop.end, noteOff) << c.what;
        EXPECT_LE (std::abs (centsFromTruePeriods (loop, c.frequency)), LoopJudge::mostCents) << c.what;
        EXPECT_LE (std::abs (loop.cents), LoopJudge::mostCents) << c.what;
        EXPECT_LT (LoopJudge::clickScore (take, loop.start, loop.end), 1.0f) << c.what;
        // For these steady notes the blend is always 960 samples, 20 ms.
        EXPECT_EQ (loop.crossfade, static_cast<int> (0.02 * rate)) << c.what;

        if (c.wobble > 0.0)
        {
            // A 5 Hz tremolo has a 0.2 s cycle, 9600 samples, so the loop length divided by 9600
            // must be within 0.1 of a whole number.
            const auto cycles = loop.length() / (c.wobble * rate);
            EXPECT_NEAR (cycles, std::round (cycles), 0.1) << c.what;
        }
    }
}

TEST (LoopFinder, SaysWhyThereIsNoLoop)
{
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> take;
        double noteOff;
        double frequency;
        const char* why;
        bool steady;
    };

    // Every case must be judged not steady. The 'falls 3.' and 'rises 4.' checks expect the
    // measured slope to appear in the message, for example a 3.5 dB/s fall printed from 3. Holding
    // for 0.15 s gives only 7200 samples, and a frequency of 0 stands for no pitch.
    Case cases[] = {
        { "a piano's decay", heldNote (220.0, 3.0, [] (double t) { return -8.0 * t; }), 2.5, 220.0, "decays while the note is held", false },
        { "a slow fall", heldNote (220.0, 3.0, [] (double t) { return -3.5 * t; }), 1.5, 220.0, "falls 3.", false },
        { "a swell", heldNote (220.0, 3.0, [] (double t) { return 4.0 * t; }), 2.5, 220.0, "rises 4.", false },
        { "held 150 ms", heldNote (220.0, 1.0), 0.15, 220.0, "too briefly", false },
        { "no pitch", heldNote (220.0, 2.0), 1.5, 0.0, "no pitch", false },
    };

    for (auto& c : cases)
    {
        const auto search = LoopFinder::find (c.take, rate, c.frequency, 0, static_cast<int> (c.noteOff * rate));
        EXPECT_FALSE (search.loop.has_value()) << c.what;
        EXPECT_TRUE (search.whyNone.contains (c.why)) << c.what << ": " << search.whyNone;
        EXPECT_EQ (search.steady, c.steady) << c.what;
    }
}

TEST (LoopFinder, AnEnsembleThatNeverRepeatsLoopsInTuneWithALongBlendThatKeepsItsLevel)
{
    // Voices a few cents apart beat, and breath, without ever repeating within the note.
    auto take = heldNote (220.0, 3.0);

    for (const auto cents : { 7.0, -11.0 })
    {
        // Two more voices at +7 and -11 cents, added at 0.8 gain, beat against the base note.
        const auto voice = heldNote (220.0, 3.0, {}, [cents] (double) { return cents; });

        for (int ch = 0; ch < 2; ++ch)
            take.addFrom (ch, 0, voice, ch, 0, take.getNumSamples(), 0.8f);
    }

    // And breath: noise as loud as the voices, so that no stretch repeats closely.
    juce::Random random (11);
    // The noise added below is uniform within ±1.7 times the RMS level of the voices on channel 0.
    const auto voices = take.getRMSLevel (0, 0, take.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < take.getNumSamples(); ++i)
            take.addSample (ch, i, voices * 1.7f * (random.nextFloat() * 2.0f - 1.0f));

    auto search = LoopFinder::find (take, rate, 220.0, 0, static_cast<int> (2.5 * rate));
    ASSERT_TRUE (search.loop.has_value()) << search.whyNone;
    auto loop = *search.loop;
    LoopFinder::bakeCrossfade (take, loop);

    // For example, a 40000-sample loop needs at least 9600 samples of blend, since 0.2 s is
    // shorter than a quarter of that loop.
    EXPECT_GE (loop.crossfade, std::min (static_cast<int> (0.2 * rate), loop.length() / 4));
    EXPECT_LE (std::abs (loop.cents), LoopJudge::mostCents);
    EXPECT_LT (LoopJudge::clickScore (take, loop.start, loop.end), 1.0f);

    // Played as a looping player plays it: no dip or swell through the blend and the wrap
    // beyond what the sound itself does while held.
    constexpr auto frame = static_cast<int> (0.02 * rate);
    const auto levelsOf = [] (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        std::vector<float> levels;

        for (int at = from; at + frame <= to; at += frame)
            levels.push_back (juce::Decibels::gainToDecibels (audio.getRMSLevel (0, at, frame)));

        return levels;
    };

    // The allowed range is the held note's own level spread over 0.3 to 2.4 s, measured in 20 ms
    // frames of channel 0.
    const auto original = levelsOf (take, static_cast<int> (0.3 * rate), static_cast<int> (2.4 * rate));
    const auto [quietest, loudest] = std::minmax_element (original.begin(), original.end());
    // Two loop copies back to back put the wrap in the middle, so its frames are measured like any
    // others.
    juce::AudioBuffer<float> played (2, 2 * loop.length());

    for (int ch = 0; ch < 2; ++ch)
        for (int copy = 0; copy < 2; ++copy)
            played.copyFrom (ch, copy * loop.length(), take, ch, loop.start, loop.length());

    for (const auto level : levelsOf (played, 0, played.getNumSamples()))
    {
        EXPECT_GE (level, *quietest - 1.5f);
        EXPECT_LE (level, *loudest + 1.5f);
    }
}

TEST (LoopFinder, VibratoIsLoopedInTuneWithoutAClickOrNotAtAll)
{
    const auto pi = juce::MathConstants<double>::pi;

    for (const auto depth : { 5.0, 30.0 })
    {
        // Vibrato of 5 and 30 cents at 5.5 Hz; either a loop passes the click and tuning checks,
        // or there is no loop and whyNone is not empty.
        auto take = heldNote (220.0, 4.0, {}, [pi, depth] (double t) { return depth * std::sin (2.0 * pi * 5.5 * t); });
        auto search = LoopFinder::find (take, rate, 220.0, 0, static_cast<int> (3.5 * rate));

        if (! search.loop.has_value())
        {
            EXPECT_FALSE (search.whyNone.isEmpty()) << depth;
            continue;
        }

        auto loop = *search.loop;
        LoopFinder::bakeCrossfade (take, loop);
        EXPECT_LT (LoopJudge::clickScore (take, loop.start, loop.end), 1.0f) << depth;
        EXPECT_LE (std::abs (loop.cents), LoopJudge::mostCents) << depth;
    }
}

TEST (LoopJudge, ClickRule)
{
    // A 200 Hz sine; the wrap jumps from sample `end - 1` back to `start`.
    auto sine = heldNote (200.0, 0.5);
    // 48000 / 200 = 240 samples per period, so 40 periods are 9600 samples and a quarter period is
    // 60.
    const auto period = 240;

    struct Case
    {
        const char* what;
        int start, end;
        bool clicks;
    };

    const Case cases[] = {
        { "whole periods", 1000, 1000 + 40 * period, false },
        { "a quarter period off", 1000, 1000 + 40 * period + period / 4, true },
        { "one sample off", 1000, 1000 + 40 * period + 1, false },
        { "from the very first sample", 0, 40 * period, false },
        { "from the very first sample, a quarter period off", 0, 40 * period + period / 4, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LoopJudge::clickScore (sine, c.start, c.end) >= 1.0f, c.clicks) << c.what;

    // Loops too short to have a movement around their wrap are still scored.
    for (const auto length : { 2, 3 })
        EXPECT_TRUE (std::isfinite (LoopJudge::clickScore (sine, 1000, 1000 + length))) << length;

    // On a slow ramp every step is far over the median movement; only a step of 2 % of the
    // level or more clicks.
    for (const auto& [rise, clicks] : { std::pair { 5.0e-5f, false }, std::pair { 2.0e-4f, true } })
    {
        juce::AudioBuffer<float> ramp (1, 200);

        // Looping from 50 to 150 wraps from sample 149 back to sample 50, a drop of 99 × rise.
        // That is about 1 % of the level for 5.0e-5, and about 3.7 % of 0.53 for 2.0e-4.
        for (int i = 0; i < 200; ++i)
            ramp.setSample (0, i, 0.5f + rise * static_cast<float> (i));

        EXPECT_EQ (LoopJudge::clickScore (ramp, 50, 150) >= 1.0f, clicks) << rise;
    }
}
