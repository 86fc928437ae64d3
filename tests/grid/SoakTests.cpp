// An hour of hit-rich audio through the processor as fast as it runs, in both detection modes,
// with listening cycling full -> save -> clear: memory stays flat and no capture is lost or
// damaged on the way to its file. And ten minutes through the real-time hand-over, an audio
// thread and the worker on their own, twenty times faster than real time: no capture dropped.

#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <malloc.h>
#include <algorithm>
#include <vector>

using namespace corvel;
using namespace corvel::test;

namespace
{
    /** The heap's bytes in live allocations, over every arena (the worker's too). Resident
        memory would also count what the allocator keeps after a free, which drifts with
        fragmentation: a leak is what stays allocated. */
    long heapInUseKilobytes()
    {
        const auto info = mallinfo2();
        return static_cast<long> ((info.uordblks + info.hblkhd) / 1024);
    }

    /** A minute of hits, different each minute. */
    juce::AudioBuffer<float> minuteOfHits (double rate, int minute)
    {
        juce::Random random (minute);
        auto signal = silence (2, static_cast<int> (60.0 * rate));

        for (int start = random.nextInt (2000); start < signal.getNumSamples();)
        {
            const auto amplitude = 0.05f + 0.9f * random.nextFloat();
            const auto length = juce::jmin (signal.getNumSamples() - start, static_cast<int> ((0.05 + 0.3 * random.nextDouble()) * rate));

            for (int i = 0; i < length; ++i)
            {
                const auto v = amplitude * std::exp (-static_cast<float> (i) / (0.05f * static_cast<float> (rate)))
                             * std::sin (0.05f * static_cast<float> (i));
                signal.setSample (0, start + i, v);
                signal.setSample (1, start + i, -0.5f * v);
            }

            start += length + static_cast<int> ((0.1 + 0.6 * random.nextDouble()) * rate);
        }

        return signal;
    }
}

class Soak : public ::testing::TestWithParam<DetectionMode> {};

TEST_P (Soak, AnHourOfHitsKeepsMemoryFlatAndEveryCaptureIntact)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto processor = makeProcessor (rate, 2, blockSize);
    auto& engine = processor->getEngine();
    processor->setDetectionMode (GetParam());
    processor->setNonRealtime (true); // as fast as it runs, and no capture may be lost to the worker
    processor->setListening (true);

    TemporaryFolder temp;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::WavAudioFormat wav;
    std::vector<long> heapAtClears; // after the warm-up, when no take is held
    int saves = 0, savedFiles = 0, acceptedBeforeSave = 0;

    for (int minute = 0; minute < 60; ++minute)
    {
        const auto signal = minuteOfHits (rate, minute % 7); // a week's worth of minutes, repeated

        for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, signal, c, start, blockSize);

            processor->processBlock (block, midi);

            if (processor->isListening())
                continue;

            // Full: the user saves, checks and clears.
            const auto stats = processor->getCaptureStats();
            ASSERT_TRUE (stats.matrixFull);
            ASSERT_EQ (stats.storedSamples, stats.acceptedCaptures);
            ASSERT_EQ (stats.droppedCaptures, 0);
            acceptedBeforeSave += stats.acceptedCaptures;

            const auto stored = engine.getStoredSamples();
            const auto folder = temp.folder.getChildFile ("set" + juce::String (saves % 3));
            const auto result = engine.saveSet (folder, "soak");
            ASSERT_TRUE (result.success) << result.message;
            ++saves;

            // Each file holds its cell's capture, sample for sample as 24-bit audio can.
            for (int column = 0; column < 6; ++column)
            {
                for (int row = 0; row < 2; ++row)
                {
                    const auto index = engine.getStoreIndexInCell (column, row);
                    ASSERT_GE (index, 0);
                    const auto& audio = stored[static_cast<size_t> (index)]->audio;
                    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
                        folder.getChildFile (WavExporter::fileName ("soak", column, row)).createInputStream().release(), true));
                    ASSERT_NE (reader, nullptr);
                    ASSERT_EQ (reader->lengthInSamples, audio.getNumSamples());

                    juce::AudioBuffer<float> read (2, audio.getNumSamples());
                    reader->read (&read, 0, audio.getNumSamples(), 0, true, true);

                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < audio.getNumSamples(); i += 97)
                            ASSERT_NEAR (read.getSample (c, i), audio.getSample (c, i), 1.0e-6f);

                    ++savedFiles;
                }
            }

            processor->clearSamples();
            processor->setListening (true);

            if (minute >= 5)
                heapAtClears.push_back (heapInUseKilobytes());
        }

    }

    // What is in use at a clear varies by a few hundred kB with the capture under way, so the
    // lowest of the first third is compared with the lowest of the last. Hundreds of saves lie
    // between: keeping even 10 kB per save would fail this.
    ASSERT_GT (heapAtClears.size(), 30u);
    const auto third = static_cast<std::ptrdiff_t> (heapAtClears.size() / 3);
    const auto growth = *std::min_element (heapAtClears.end() - third, heapAtClears.end())
                      - *std::min_element (heapAtClears.begin(), heapAtClears.begin() + third);
    EXPECT_LT (growth, 1024) << "memory in use grew by " << growth << " kB after the warm-up";
    EXPECT_GT (saves, 20);
    EXPECT_EQ (savedFiles, 12 * saves);
    EXPECT_EQ (acceptedBeforeSave, 12 * saves);
}

TEST_P (Soak, TenMinutesThroughTheRealTimeHandOverDropNoCapture)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr auto speed = 20; // times real time: the worker has twenty times the captures to finish
    auto processor = makeProcessor (rate, 2, blockSize);
    processor->setDetectionMode (GetParam());
    processor->setListening (true); // a real-time host: processBlock never waits for the worker

    std::atomic<bool> finished { false };
    std::atomic<int> blocks { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / rate / speed);
        auto next = std::chrono::steady_clock::now();

        for (int minute = 0; minute < 10; ++minute)
        {
            const auto signal = minuteOfHits (rate, minute);

            for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, signal, c, start, blockSize);

                processor->processBlock (block, midi);
                ++blocks;
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        }

        finished.store (true);
    });

    // The user: whenever the matrix is full, waits until every capture is in it, then clears.
    int fullMatrices = 0;

    while (! finished.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

        if (processor->isListening())
            continue;

        for (int tries = 0; tries < 2000; ++tries)
        {
            const auto stats = processor->getCaptureStats();

            if (stats.storedSamples == stats.acceptedCaptures)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        const auto stats = processor->getCaptureStats();
        ASSERT_TRUE (stats.matrixFull);
        ASSERT_EQ (stats.storedSamples, 12) << "every capture accepted reached the matrix";
        ASSERT_EQ (stats.droppedCaptures, 0);
        ++fullMatrices;
        processor->clearSamples();
        processor->setListening (true);
    }

    audioThread.join();
    EXPECT_EQ (processor->getCaptureStats().droppedCaptures, 0) << "captures lost because the worker had fallen behind";
    EXPECT_EQ (blocks.load(), 10 * (static_cast<int> (60.0 * rate) / blockSize));
    EXPECT_GT (fullMatrices, 15);
}

INSTANTIATE_TEST_SUITE_P (Modes, Soak, ::testing::Values (DetectionMode::level, DetectionMode::onset),
                          [] (const auto& testInfo) { return std::string (detection::name (testInfo.param)); });
