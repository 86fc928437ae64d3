// The engine used from two threads at once, as the app uses it: the audio thread processes hits
// while the message thread hammers every operation the editor and the host call. Built with
// ThreadSanitizer, which fails the run on any data race.

#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace corvel::test;

TEST (EngineStress, MessageThreadOperationsRaceAudioThreadCaptures)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto engine = makeEngine (rate, 2);
    engine->setListening (true);

    // Dense hits with rolls, so captures open, split and finish all the time.
    juce::AudioBuffer<float> material (2, 0);
    juce::Random random (7);

    for (int i = 0; i < 40; ++i)
    {
        append (material, burst (2, rate, 0.05f + 0.9f * random.nextFloat(), 0.05 + 0.1 * random.nextDouble(), 0.02));
        append (material, silence (2, random.nextInt (static_cast<int> (0.4 * rate))));
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocksProcessed { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        int offset = 0;

        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, material, c, offset, blockSize);

            engine->process (block, 2, 2); // real time: never waits for the worker
            offset = (offset + blockSize) % (material.getNumSamples() - blockSize);
            ++blocksProcessed;
        }
    });

    TemporaryFolder temp;
    const auto deadline = juce::Time::getMillisecondCounter() + 6000;

    for (int iteration = 0; juce::Time::getMillisecondCounter() < deadline; ++iteration)
    {
        switch (random.nextInt (10))
        {
            case 0:  engine->setListening (random.nextBool()); break;
            case 1:  if (random.nextInt (4) == 0) engine->clearSamples(); break;
            case 2:  engine->setMatrixDimensions (1 + random.nextInt (6), 1 + random.nextInt (2)); break;
            case 3:  engine->requestPreviewCell (random.nextInt (7), random.nextInt (3)); break;
            case 4:  engine->applySettings (settingsWith (1 + random.nextInt (6), 1 + random.nextInt (2), 20 + random.nextInt (400))); break;
            case 5:
            {
                if (iteration % 8 == 0)
                {
                    juce::String message;
                    engine->exportSamplesToFolder (temp.folder, "stress", message);
                    EXPECT_TRUE (message.startsWith ("Saved") || message == "No samples to save") << message;
                }
                break;
            }
            case 6:
            {
                engine->storeCapture (burst (2, rate, 0.3f, 0.05));
                EXPECT_LE (engine->getMatrixSnapshot().filledCells, 12);
                // Nothing plays, or a place inside the longest take there can be.
                const auto position = engine->getPreviewPosition();
                EXPECT_TRUE (position == -1 || (position >= 0 && position <= engine->getDerivedCounts().maxCaptureSamples)) << position;
                break;
            }
            default:
            {
                const auto stats = engine->getCaptureStats();
                EXPECT_LE (stats.storedSamples, 12);
                EXPECT_LE (stats.filledCells, stats.totalCells);

                const auto info = engine->getCellInfo (random.nextInt (6), random.nextInt (2));
                EXPECT_TRUE (! info.hasSample || info.numSamples > 0);
                break;
            }
        }

        engine->setListening (true);
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (300)));
    }

    running.store (false);
    audioThread.join();

    EXPECT_GT (blocksProcessed.load(), 1000);
}
