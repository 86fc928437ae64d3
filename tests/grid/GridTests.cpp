// The hosts' grid: every sample rate and block size a host may use, mono and stereo, bursts of
// NaN and denormal input, blocks of no samples and blocks larger than prepared, and a new rate in
// the middle of a session.

#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "engine/HitCollector.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvel;
using namespace corvel::test;

namespace
{
    const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    /** Hits of several strengths, with bursts of NaN, infinities and denormals among them. */
    juce::AudioBuffer<float> hostileMaterial (double rate, int channels, int seed)
    {
        juce::Random random (seed);
        auto signal = silence (channels, static_cast<int> (3.0 * rate));

        for (double at = 0.05; at < 2.5; at += 0.4 + 0.2 * random.nextDouble())
        {
            const auto start = static_cast<int> (at * rate);
            const auto amplitude = 0.05f + 0.9f * random.nextFloat();
            const auto frequency = 100.0 + 900.0 * random.nextDouble();

            for (int i = 0; start + i < signal.getNumSamples() && i < static_cast<int> (0.15 * rate); ++i)
            {
                const auto t = i / rate;
                const auto v = static_cast<float> (amplitude * std::exp (-t / 0.04) * std::sin (juce::MathConstants<double>::twoPi * frequency * t));

                for (int c = 0; c < channels; ++c)
                    signal.setSample (c, start + i, c == 0 ? v : 0.6f * v);
            }
        }

        // Non-finite and denormal bursts, inside hits and in the quiet.
        for (int burst = 0; burst < 6; ++burst)
        {
            const auto start = random.nextInt (signal.getNumSamples() - 64);

            for (int i = 0; i < 32; ++i)
            {
                const float values[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                       1.0e-40f, -3.0e-39f };
                signal.setSample (random.nextInt (channels), start + i, values[(burst + i) % 6]);
            }
        }

        return signal;
    }

    /** Block lengths: fixed, or varying at random between 0 and well past what was prepared. */
    std::vector<int> blockLengths (int total, int blockSize, int seed)
    {
        std::vector<int> lengths;
        juce::Random random (seed);

        for (int done = 0; done < total;)
        {
            const auto length = blockSize > 0 ? blockSize : (random.nextInt (5) == 0 ? 0 : random.nextInt (3000));
            lengths.push_back (juce::jmin (length, total - done));
            done += lengths.back();
        }

        return lengths;
    }

    struct RunResult
    {
        std::vector<HitCollector::Hit> hits;
        bool outputOk = true;
        juce::String firstProblem;
    };

    /** The processor over the material in the given blocks, listening, offline (as a bounce), with
        the hits a collector finds in the same blocks. */
    RunResult run (const juce::AudioBuffer<float>& signal, double rate, int channels, const std::vector<int>& lengths, int prepared)
    {
        RunResult result;
        auto processor = makeProcessor (rate, channels, prepared);
        processor->setNonRealtime (true);
        processor->setListening (true);
        HitCollector collector ({}, rate, channels);
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        int position = 0;

        for (const auto length : lengths)
        {
            block.setSize (channels, length, false, false, true);

            for (int c = 0; c < channels; ++c)
                if (length > 0)
                    block.copyFrom (c, 0, signal, c, position, length);

            collector.process (block);
            processor->processBlock (block, midi);

            for (int c = 0; c < channels && result.outputOk; ++c)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto in = signal.getSample (c, position + i);
                    const auto out = block.getSample (c, i);

                    // Finite input comes out finite and unchanged (nothing previews here); what is
                    // not finite passes through as it came.
                    const auto ok = std::isfinite (in) ? out == in : (std::isnan (in) ? std::isnan (out) : out == in);

                    if (! ok)
                    {
                        result.outputOk = false;
                        result.firstProblem << "channel " << c << " sample " << (position + i) << ": in " << in << ", out " << out;
                        break;
                    }
                }
            }

            for (auto& hit : collector.takeHits())
                result.hits.push_back (std::move (hit));

            position += length;
        }

        return result;
    }
}

TEST (HostGrid, EveryRateBlockSizeAndLayoutPassesThroughAndCapturesAtTheSameSamples)
{
    for (const auto rate : rates)
    {
        for (const auto channels : { 1, 2 })
        {
            const auto signal = hostileMaterial (rate, channels, static_cast<int> (rate) + channels);
            const auto reference = run (signal, rate, channels, blockLengths (signal.getNumSamples(), 512, 0), 512);
            ASSERT_TRUE (reference.outputOk) << rate << " Hz, " << channels << " ch: " << reference.firstProblem;
            ASSERT_GE (reference.hits.size(), 2u) << rate << " Hz, " << channels << " ch";

            // 0: sizes varying at random, from empty blocks to more than the 512 prepared.
            for (const auto blockSize : { 1, 7, 32, 64, 4096, 8192, 0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " ch, block " + juce::String (blockSize));

                const auto result = run (signal, rate, channels, blockLengths (signal.getNumSamples(), blockSize, blockSize + 1), 512);
                ASSERT_TRUE (result.outputOk) << result.firstProblem;
                ASSERT_EQ (result.hits.size(), reference.hits.size());

                for (size_t n = 0; n < result.hits.size(); ++n)
                {
                    EXPECT_EQ (result.hits[n].startSample, reference.hits[n].startSample) << "hit " << n;
                    EXPECT_EQ (result.hits[n].capture.audio.getNumSamples(), reference.hits[n].capture.audio.getNumSamples()) << "hit " << n;
                }
            }
        }
    }
}

TEST (HostGrid, StoredTakesKeepTheirRateWhenTheHostChangesIt)
{
    auto processor = makeProcessor (48000.0, 2, 256);
    auto& engine = processor->getEngine();

    for (int i = 0; i < 3; ++i)
        engine.storeCapture (burst (2, 48000.0, 0.2f + 0.2f * static_cast<float> (i), 0.1));

    // The host prepares again at another rate in the middle of the session.
    processor->releaseResources();
    processor->setRateAndBufferSizeDetails (96000.0, 64);
    processor->prepareToPlay (96000.0, 64);

    EXPECT_EQ (engine.getMatrixSnapshot().storedSamples, 3);
    EXPECT_EQ (engine.getCellInfo (0, 0).sampleRate, 48000.0);

    // They still play...
    processor->requestPreviewCell (1, 0);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    processor->processBlock (block, midi);
    EXPECT_GT (block.getMagnitude (0, 64), 0.0f);
    EXPECT_GT (engine.getPreviewPosition(), 0);

    // ...and save at their own rate.
    TemporaryFolder temp;
    engine.setInstrumentFormats (instrumentFormat::none);
    juce::String message;
    ASSERT_TRUE (processor->exportSamplesToFolder (temp.folder, "rate", message)) << message;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (temp.folder.getChildFile ("rate_v01_rr01.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    // New captures are at the new rate.
    engine.storeCapture (burst (2, 96000.0, 0.9f, 0.1));
    EXPECT_EQ (engine.getStoredSamples().back()->sampleRate, 96000.0);
}
