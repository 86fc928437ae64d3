// The Onset mode on synthetic material where the answer is known: notes that start while the
// previous one rings, noisy tails, a noise floor with a DC offset, the block size.

#include "engine/EngineTestSupport.h"
#include "engine/HitCollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace corvel;
using namespace corvel::test;

namespace
{
    constexpr double rate = 48000.0;

    /** A plucked tone: a 1 ms attack, then an exponential decay. */
    void addNote (juce::AudioBuffer<float>& signal, int start, float amplitude, double frequency, double decaySeconds)
    {
        for (int i = 0; start + i < signal.getNumSamples(); ++i)
        {
            const auto t = i / rate;
            const auto envelope = amplitude * juce::jmin (1.0, t / 0.001) * std::exp (-t / decaySeconds);

            if (envelope < 1.0e-6 && t > 0.01)
                break;

            const auto v = static_cast<float> (envelope * std::sin (juce::MathConstants<double>::twoPi * frequency * t));

            for (int c = 0; c < signal.getNumChannels(); ++c)
                signal.addSample (c, start + i, v);
        }
    }

    /** Noise whose level falls slowly, like a cymbal's wash or a room's tail. */
    void addNoisyTail (juce::AudioBuffer<float>& signal, int start, float amplitude, double decaySeconds, int seed)
    {
        juce::Random random (seed);

        for (int i = 0; start + i < signal.getNumSamples(); ++i)
        {
            const auto envelope = amplitude * std::exp (-(i / rate) / decaySeconds);
            const auto v = envelope * (2.0f * random.nextFloat() - 1.0f);

            for (int c = 0; c < signal.getNumChannels(); ++c)
                signal.addSample (c, start + i, static_cast<float> (v));
        }
    }

    std::vector<HitCollector::Hit> hitsOf (const juce::AudioBuffer<float>& signal, DetectionMode mode, int blockSize = 512)
    {
        EngineSettings settings;
        settings.detection = mode;
        HitCollector collector (settings, rate, signal.getNumChannels());
        std::vector<HitCollector::Hit> hits;
        juce::AudioBuffer<float> block;

        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const auto count = juce::jmin (blockSize, signal.getNumSamples() - start);
            block.setSize (signal.getNumChannels(), count, false, false, true);

            for (int c = 0; c < signal.getNumChannels(); ++c)
                block.copyFrom (c, 0, signal, c, start, count);

            collector.process (block);

            for (auto& hit : collector.takeHits())
                hits.push_back (std::move (hit));
        }

        return hits;
    }

    int seconds (double s) { return static_cast<int> (s * rate); }
}

TEST (OnsetMode, NotesThatStartWhileThePreviousRingsAreCapturedOneByOne)
{
    // A legato line: each note starts while the previous one still sounds, some of them softer
    // than what still rings.
    auto signal = silence (2, seconds (4.5));
    const std::vector<int> starts { seconds (0.3), seconds (0.62), seconds (0.9), seconds (1.3), seconds (1.62) };
    const float amplitudes[] { 0.5f, 0.3f, 0.45f, 0.25f, 0.5f };
    const double frequencies[] { 220.0, 294.0, 392.0, 262.0, 349.0 };

    for (size_t n = 0; n < starts.size(); ++n)
        addNote (signal, starts[n], amplitudes[n], frequencies[n], 0.25);

    EXPECT_LT (hitsOf (signal, DetectionMode::level).size(), starts.size()) << "the level rule merges some (why the mode exists)";

    const auto hits = hitsOf (signal, DetectionMode::onset);
    ASSERT_EQ (hits.size(), starts.size());

    for (size_t n = 0; n < hits.size(); ++n)
    {
        // Each capture starts within 10 ms before its note.
        EXPECT_LE (hits[n].startSample, starts[n]) << "note " << n;
        EXPECT_GE (hits[n].startSample, starts[n] - seconds (0.010)) << "note " << n;
    }

    // A capture ends before the next one begins.
    for (size_t n = 0; n + 1 < hits.size(); ++n)
        EXPECT_LE (hits[n].startSample + hits[n].capture.audio.getNumSamples(), hits[n + 1].startSample) << "note " << n;
}

TEST (OnsetMode, ANoisyTailGivesNoCaptureOfItsOwn)
{
    auto signal = silence (2, seconds (5.0));
    addNote (signal, seconds (0.5), 0.8f, 180.0, 0.05);
    addNoisyTail (signal, seconds (0.52), 0.04f, 0.8, 1);
    addNote (signal, seconds (3.2), 0.6f, 200.0, 0.05);

    const auto hits = hitsOf (signal, DetectionMode::onset);
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_NEAR (static_cast<double> (hits[0].startSample), seconds (0.5) - seconds (0.004), seconds (0.006));
    EXPECT_NEAR (static_cast<double> (hits[1].startSample), seconds (3.2) - seconds (0.004), seconds (0.006));
}

TEST (OnsetMode, NoiseAndADcOffsetNeitherRunOnNorFillTheMatrix)
{
    // White noise at -46 dBFS RMS and a DC offset of 0.01, with three hits in it.
    auto signal = silence (2, seconds (8.0));
    juce::Random random (3);

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const auto noise = 0.005f * std::sqrt (3.0f) * (2.0f * random.nextFloat() - 1.0f);

        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, 0.01f + noise);
    }

    for (const auto at : { 1.0, 3.0, 5.5 })
        addNote (signal, seconds (at), 0.4f, 150.0, 0.06);

    const auto hits = hitsOf (signal, DetectionMode::onset);
    ASSERT_EQ (hits.size(), 3u);

    // Each ends when its note has died into the noise, far from the 5 s limit.
    for (const auto& hit : hits)
        EXPECT_LT (hit.capture.audio.getNumSamples(), seconds (1.2));

    // The engine with its matrix: noise alone fills nothing.
    auto engine = makeEngine (rate, 2);
    engine->applySettings ({ 6, 2, cooldown::defaultMs, DetectionMode::onset });
    engine->setListening (true);
    auto noiseOnly = signal;
    noiseOnly.setSize (2, seconds (0.9), true);
    process (*engine, noiseOnly);
    process (*engine, noiseOnly);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 0);
    EXPECT_TRUE (engine->isListening());
}

TEST (OnsetMode, HitsSofterThanTheLevelThresholdAreIgnoredAndHitsJustAtItAreCaptured)
{
    auto signal = silence (1, seconds (3.0));
    addNote (signal, seconds (0.5), 0.015f, 440.0, 0.05); // -36.5 dBFS: below the -34 dBFS threshold
    addNote (signal, seconds (1.5), 0.05f, 440.0, 0.05);

    const auto hits = hitsOf (signal, DetectionMode::onset);
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_GT (hits[0].startSample, seconds (1.4));

    // Peaks 0.25 dB over the threshold, low and high, short and ringing: each one is a hit. (Not a
    // short low one: the DC filter takes 10 to 20 % off the first peaks of a 40-80 Hz hit that
    // dies in 20 ms.)
    auto atThreshold = silence (1, seconds (6.0));
    const std::pair<double, double> notes[] = { { 80.0, 0.3 }, { 440.0, 0.02 }, { 440.0, 0.3 }, { 3000.0, 0.02 }, { 3000.0, 0.3 } };
    int n = 0;

    for (const auto& [frequency, decay] : notes)
    {
        auto note = silence (1, seconds (0.9));
        addNote (note, 0, 1.0f, frequency, decay);
        note.applyGain (levels::start * 1.03f / note.getMagnitude (0, note.getNumSamples()));
        atThreshold.addFrom (0, seconds (0.3 + 0.9 * n++), note, 0, 0, note.getNumSamples());
    }

    EXPECT_EQ (hitsOf (atThreshold, DetectionMode::onset).size(), std::size (notes));
}

TEST (OnsetMode, BlockSizeDoesNotChangeTheCaptures)
{
    auto signal = silence (2, seconds (3.0));
    juce::Random random (9);

    for (int n = 0; n < 12; ++n)
        addNote (signal, seconds (0.1 + 0.22 * n) + random.nextInt (500), 0.1f + 0.8f * random.nextFloat(),
                 150.0 + 400.0 * random.nextDouble(), 0.05 + 0.3 * random.nextDouble());

    const auto reference = hitsOf (signal, DetectionMode::onset, 512);
    ASSERT_GE (reference.size(), 8u);

    for (const auto blockSize : { 1, 37 })
    {
        const auto hits = hitsOf (signal, DetectionMode::onset, blockSize);
        ASSERT_EQ (hits.size(), reference.size()) << "block size " << blockSize;

        for (size_t n = 0; n < hits.size(); ++n)
        {
            ASSERT_EQ (hits[n].startSample, reference[n].startSample) << "block size " << blockSize << ", hit " << n;
            const auto& a = hits[n].capture.audio;
            const auto& b = reference[n].capture.audio;
            ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block size " << blockSize << ", hit " << n;
        }
    }
}

TEST (OnsetMode, AHitInTheStreamsFirstMillisecondsIsCapturedFromTheStreamsStartAtTheEarliest)
{
    // Closer to the start than a capture's lead (a swell of 30 ms, then its decay): the capture
    // holds what audio there is before the hit and never starts before the stream; any block size.
    for (const auto start : { 60, 100 })
    {
        auto signal = silence (2, seconds (1.5));

        for (int i = start; i < seconds (1.0); ++i)
        {
            const auto t = (i - start) / rate;
            const auto envelope = 0.6 * juce::jmin (1.0, t / 0.03) * std::exp (-juce::jmax (0.0, t - 0.03) / 0.08);
            const auto v = static_cast<float> (envelope * std::sin (juce::MathConstants<double>::twoPi * 180.0 * t));
            signal.setSample (0, i, v);
            signal.setSample (1, i, 0.8f * v);
        }

        for (const auto blockSize : { 512, 1 })
        {
            const auto hits = hitsOf (signal, DetectionMode::onset, blockSize);
            const auto context = "hit at " + std::to_string (start) + ", blocks of " + std::to_string (blockSize);
            ASSERT_EQ (hits.size(), 1u) << context;
            EXPECT_GE (hits[0].startSample, 0) << context;
            EXPECT_LE (hits[0].startSample, start) << context;

            // The whole attack.
            const auto& audio = hits[0].capture.audio;
            const auto offset = static_cast<int> (start - hits[0].startSample);
            ASSERT_GT (audio.getNumSamples(), offset + 1000) << context;
            EXPECT_EQ (audio.getSample (0, offset + 100), signal.getSample (0, start + 100)) << context;
            EXPECT_EQ (audio.getSample (1, offset + 1000), signal.getSample (1, start + 1000)) << context;
        }
    }
}

TEST (OnsetMode, EachStrokeOfARollWithAnAttackOfItsOwnIsACaptureAndAFlamIsOne)
{
    // The default cool-down is 70 ms: closer strokes need a rise of 6 dB over the previous one's
    // decay, and strokes under 28 ms apart are one hit.
    struct Stroke
    {
        double at;
        float amplitude;
        double decaySeconds;
    };

    struct Case
    {
        const char* name;
        std::vector<Stroke> strokes;
        std::vector<size_t> captured; // the strokes that begin a capture
    };

    const auto roll = [] (double gap, int count)
    {
        std::vector<Stroke> strokes;

        for (int n = 0; n < count; ++n)
            strokes.push_back ({ 0.3 + gap * n, 0.5f, 0.012 });

        return strokes;
    };

    const std::vector<Case> cases {
        { "strokes 40 ms apart", roll (0.040, 6), { 0, 1, 2, 3, 4, 5 } },
        { "strokes 30 ms apart", roll (0.030, 4), { 0, 1, 2, 3 } },
        { "a flam: 15 ms apart", { { 0.3, 0.3f, 0.05 }, { 0.315, 0.6f, 0.1 } }, { 0 } },
        { "a softer note 45 ms after a ringing one", { { 0.3, 0.6f, 0.5 }, { 0.345, 0.3f, 0.5 } }, { 0 } },
        { "a softer note beyond the cool-down", { { 0.3, 0.6f, 0.5 }, { 0.4, 0.3f, 0.5 } }, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        auto signal = silence (2, seconds (4.0));

        for (size_t n = 0; n < c.strokes.size(); ++n)
            addNote (signal, seconds (c.strokes[n].at), c.strokes[n].amplitude, n % 2 == 0 ? 220.0 : 330.0, c.strokes[n].decaySeconds);

        for (const auto blockSize : { 512, 1 })
        {
            const auto context = std::string (c.name) + ", blocks of " + std::to_string (blockSize);
            const auto hits = hitsOf (signal, DetectionMode::onset, blockSize);
            ASSERT_EQ (hits.size(), c.captured.size()) << context;

            for (size_t n = 0; n < hits.size(); ++n)
            {
                // Each capture holds its stroke's whole attack.
                const auto onset = seconds (c.strokes[c.captured[n]].at);
                EXPECT_LE (hits[n].startSample, onset) << context << ", capture " << n;
                EXPECT_GT (hits[n].startSample, onset - seconds (0.012)) << context << ", capture " << n;
            }
        }
    }
}

TEST (OnsetMode, AOneShotAtTheStreamsFirstSampleIsCapturedWholeAndSteadyNoiseThereIsNot)
{
    // A sample library's files start with their hit. Noise that is already there when the stream
    // starts looks the same for its first milliseconds; it differs in never falling away.
    struct Case
    {
        const char* name;
        std::function<void (juce::AudioBuffer<float>&)> make;
        std::vector<int> expectedStarts;
        int leastFirstLength;
    };

    const auto steadyNoise = [] (juce::AudioBuffer<float>& signal)
    {
        juce::Random random (5);

        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int c = 0; c < signal.getNumChannels(); ++c)
                signal.addSample (c, i, 0.004f + 0.03f * (2.0f * random.nextFloat() - 1.0f));
    };

    const std::vector<Case> cases {
        // Until it falls to the silence level: the floor was not measured from the hit itself.
        { "a drum", [] (auto& s) { addNote (s, 0, 0.8f, 180.0, 0.1); }, { 0 }, seconds (0.5) },
        { "a cymbal falling 11 dB in its first second", [] (auto& s) { addNoisyTail (s, 0, 0.5f, 0.6, 11); }, { 0 }, seconds (2.0) },
        { "steady noise, then a hit", [steadyNoise] (auto& s) { steadyNoise (s); addNote (s, seconds (1.5), 0.6f, 300.0, 0.1); },
          { seconds (1.5) }, seconds (0.1) },
        { "steady noise, and a hit before its first second ends", [steadyNoise] (auto& s) { steadyNoise (s); addNote (s, seconds (0.3), 0.6f, 300.0, 0.1); },
          { seconds (0.3) }, seconds (0.1) },
        { "a roll from the first sample", [] (auto& s) { for (int n = 0; n < 4; ++n) addNote (s, seconds (0.1 * n), 0.6f, 200.0, 0.05); },
          { 0, seconds (0.1), seconds (0.2), seconds (0.3) }, seconds (0.08) },
    };

    for (const auto& c : cases)
    {
        auto signal = silence (2, seconds (4.0));
        c.make (signal);

        for (const auto blockSize : { 512, 1 })
        {
            const auto context = std::string (c.name) + ", blocks of " + std::to_string (blockSize);
            const auto hits = hitsOf (signal, DetectionMode::onset, blockSize);
            ASSERT_EQ (hits.size(), c.expectedStarts.size()) << context;

            for (size_t n = 0; n < hits.size(); ++n)
            {
                EXPECT_GE (hits[n].startSample, 0) << context;
                EXPECT_LE (hits[n].startSample, c.expectedStarts[n]) << context;
                EXPECT_GT (hits[n].startSample, c.expectedStarts[n] - seconds (0.012)) << context;
            }

            EXPECT_GE (hits[0].capture.audio.getNumSamples(), c.leastFirstLength) << context;
        }
    }
}

TEST (OnsetMode, ASoundCutAtFullLengthIsOneTakeInBothModes)
{
    // An 8 s tone: one capture cut at 5 s, and no second one starting mid-tone.
    auto signal = silence (2, seconds (9.0));

    for (int i = seconds (0.5); i < seconds (8.5); ++i)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, 0.3f * std::sin (0.05f * static_cast<float> (i)) * juce::jmin (1.0f, static_cast<float> (i - seconds (0.5)) / 48.0f));

    for (const auto mode : { DetectionMode::onset, DetectionMode::level })
    {
        const auto hits = hitsOf (signal, mode);
        ASSERT_EQ (hits.size(), 1u) << detection::name (mode);
        EXPECT_GT (hits[0].capture.audio.getNumSamples(), seconds (4.9)) << detection::name (mode);
    }
}

TEST (OnsetMode, TheEngineStoresOnsetCapturesAndSwitchesModesBetweenBlocks)
{
    auto engine = makeEngine (rate, 2);
    engine->setDetectionMode (DetectionMode::onset);
    engine->setListening (true);

    auto signal = silence (2, seconds (3.5));
    addNote (signal, seconds (0.3), 0.5f, 220.0, 0.4);
    addNote (signal, seconds (0.6), 0.7f, 330.0, 0.2);
    process (*engine, signal, 64);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 2);
    EXPECT_EQ (engine->getCaptureStats().detection, DetectionMode::onset);

    // Switching while a capture is open drops it, as stopping does.
    auto next = silence (2, seconds (0.3));
    addNote (next, seconds (0.05), 0.5f, 220.0, 2.0);
    process (*engine, next, 64);
    ASSERT_TRUE (engine->isCapturing());
    engine->setDetectionMode (DetectionMode::level);
    process (*engine, silence (2, seconds (1.0)), 64);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 2);
    EXPECT_EQ (engine->getSettings().detection, DetectionMode::level);
}

TEST (OnsetMode, ASoftNoteUnderALouderRingingOneIsCapturedButACymbalsWashIsNot)
{
    // A string rings; a soft one of another pitch starts 14 dB under it, hardly raising the level.
    auto signal = silence (2, seconds (3.0));
    addString (signal, rate, seconds (0.3), 0.5f, 196.0);
    addString (signal, rate, seconds (1.1), 0.06f, 277.2);
    append (signal, silence (2, seconds (1.0))); // the last capture ends

    const auto hits = hitsOf (signal, DetectionMode::onset);
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_LE (hits[1].startSample, seconds (1.1) + seconds (0.002)) << "the soft note's capture holds its attack";
    EXPECT_GE (hits[1].startSample, seconds (1.1) - seconds (0.015));

    // A cymbal struck once: its wash blooms in new bands for a while, but it is one hit.
    auto cymbal = silence (2, seconds (3.0));
    addNoisyTail (cymbal, seconds (0.3), 0.5f, 0.6, 11);
    juce::Random random (12);

    for (int i = seconds (0.3); i < seconds (1.3); ++i)
    {
        const auto bloom = 0.15f * std::sin (juce::MathConstants<float>::pi * static_cast<float> (i - seconds (0.3)) / static_cast<float> (seconds (1.0)));

        for (int c = 0; c < 2; ++c)
            cymbal.addSample (c, i, bloom * (2.0f * random.nextFloat() - 1.0f));
    }

    append (cymbal, silence (2, seconds (1.0)));

    EXPECT_EQ (hitsOf (cymbal, DetectionMode::onset).size(), 1u);
}

TEST (OnsetMode, AWashFlickeringByAFewDecibelsIsOneHitAndAStrokeRisingOverItIsAnother)
{
    // An open hi-hat: noise ringing for a second whose level swells by about 4 dB now and then,
    // long after the cool-down. The strike the second case adds rises 9 dB over the wash.
    const auto wash = [] (bool withStroke)
    {
        auto signal = silence (2, seconds (2.5));
        juce::Random random (21);

        for (int i = 0; i < seconds (1.2); ++i)
        {
            const auto t = i / rate;
            const auto swell = std::fmod (t, 0.07) < 0.006 && t > 0.05 ? 1.6 : 1.0;
            const auto envelope = 0.3 * juce::jmin (1.0, t / 0.0005) * std::exp (-t / 0.5) * swell;

            for (int c = 0; c < 2; ++c)
                signal.addSample (c, seconds (0.3) + i, static_cast<float> (envelope * (2.0 * random.nextDouble() - 1.0)));
        }

        if (withStroke)
            addNoisyTail (signal, seconds (0.83), 0.5f, 0.03, 22); // between two swells

        return signal;
    };

    const auto washed = hitsOf (wash (false), DetectionMode::onset);
    ASSERT_EQ (washed.size(), 1u);
    EXPECT_NEAR (static_cast<double> (washed[0].startSample), seconds (0.3) - seconds (0.004), seconds (0.006));

    const auto struck = hitsOf (wash (true), DetectionMode::onset);
    ASSERT_EQ (struck.size(), 2u);
    EXPECT_NEAR (static_cast<double> (struck[1].startSample), seconds (0.83) - seconds (0.004), seconds (0.006));
}
