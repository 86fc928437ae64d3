// The audio thread's rules, counted: during a whole session, processBlock never allocates, never
// frees and never calls anything that can block on a lock, whatever the captures, the matrix,
// the preview or the message thread are doing.

#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "realtime/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace corvel::test;

namespace
{
    constexpr double rate = 48000.0;

    /** Short and long hits, rolls that split, a 5 s tone that is cut, at varied strengths. */
    juce::AudioBuffer<float> sessionMaterial()
    {
        juce::AudioBuffer<float> material (2, 0);
        juce::Random random (11);

        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 14; ++i)
            {
                append (material, burst (2, rate, 0.05f + 0.9f * random.nextFloat(), 0.05 + 0.2 * random.nextDouble(), 0.03));
                append (material, silence (2, random.nextInt (3) == 0 ? static_cast<int> (0.03 * rate) : static_cast<int> (0.45 * rate)));
            }

            // A sustained tone longer than the longest capture.
            append (material, burst (2, rate, 0.6f, 5.5, 1000.0, 330.0));
            append (material, silence (2, static_cast<int> (0.5 * rate)));
        }

        return material;
    }
}

namespace
{
    /** The audio thread: the material through processBlock, block after block with a pause
        between, each block inside an audio-thread section, until stopped. */
    class CountedAudioThread
    {
    public:
        CountedAudioThread (Processor& processor, const juce::AudioBuffer<float>& material, int blockSize, std::chrono::microseconds pause)
        {
            thread = std::thread ([this, &processor, &material, blockSize, pause]
            {
                juce::AudioBuffer<float> block (2, blockSize);
                juce::MidiBuffer midi;
                int offset = 0;

                while (running.load())
                {
                    for (int c = 0; c < 2; ++c)
                        block.copyFrom (c, 0, material, c, offset, blockSize);

                    {
                        const realtime::AudioThreadSection section;
                        processor.processBlock (block, midi);
                    }

                    offset = (offset + blockSize) % (material.getNumSamples() - blockSize);
                    ++count;
                    std::this_thread::sleep_for (pause);
                }
            });
        }

        ~CountedAudioThread() { stop(); }

        void stop()
        {
            running.store (false);

            if (thread.joinable())
                thread.join();
        }

        int blocks() const { return count.load(); }

    private:
        std::atomic<bool> running { true };
        std::atomic<int> count { 0 };
        std::thread thread;
    };
}

class Realtime : public ::testing::TestWithParam<corvel::DetectionMode> {};

// In Onset mode the host parameter is also switched back and forth during the session.
TEST_P (Realtime, ProcessBlockNeverAllocatesFreesOrBlocksDuringASession)
{
    ASSERT_TRUE (realtime::countingIsActive()) << "the counting replacements are not in use";
    realtime::resetCounts();

    const auto onset = GetParam() == corvel::DetectionMode::onset;
    constexpr int blockSize = 64;
    auto processor = makeProcessor (rate, 2, blockSize);
    processor->setDetectionMode (GetParam());
    processor->setListening (true);
    const auto material = sessionMaterial();

    // About ten times real time: fast, but the worker and the message thread keep up.
    CountedAudioThread audioThread (*processor, material, blockSize, std::chrono::microseconds (130));

    // The message thread meanwhile: previews started and replaced while playing, listening
    // switched, the matrix cleared and resized, the state read.
    juce::Random random (5);
    int previewsStarted = 0, clears = 0, resizes = 0, fullSeen = 0, playingSeen = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 8000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto stats = processor->getCaptureStats();
        fullSeen += stats.matrixFull ? 1 : 0;
        playingSeen += processor->getEngine().getPreviewPosition() > 0 ? 1 : 0;

        switch (random.nextInt (12))
        {
            case 0: case 1: case 2: case 3:
                processor->requestPreviewCell (random.nextInt (6), random.nextInt (2));
                ++previewsStarted;
                break;
            case 4:
                processor->setListening (! processor->isListening());
                break;
            case 5:
                if (stats.matrixFull || random.nextInt (6) == 0)
                {
                    processor->clearSamples();
                    ++clears;
                }
                break;
            case 6:
                processor->setMatrixDimensions (1 + random.nextInt (6), 1 + random.nextInt (2));
                ++resizes;
                break;
            case 7:
                if (onset && random.nextInt (4) == 0)
                    processor->setDetectionMode (random.nextBool() ? corvel::DetectionMode::level : corvel::DetectionMode::onset);
                else if (onset)
                    processor->setDetectionMode (corvel::DetectionMode::onset);
                break;
            default:
                processor->getMatrixSnapshot();
                break;
        }

        processor->setListening (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (2 + random.nextInt (20)));
    }

    audioThread.stop();

    const auto counted = realtime::counts();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.frees, 0);
    EXPECT_EQ (counted.blockingCalls, 0);

    // The session did what it claims to.
    EXPECT_GT (audioThread.blocks(), 5000);
    EXPECT_GE (processor->getCaptureStats().storedSinceStart, 3) << "captures stored over the session, whatever the clears";
    EXPECT_GT (fullSeen, 0);
    EXPECT_GT (playingSeen, 0);
    EXPECT_GT (previewsStarted, 20);
    EXPECT_GT (clears, 0);
    EXPECT_GT (resizes, 0);
}

INSTANTIATE_TEST_SUITE_P (Modes, Realtime, ::testing::Values (corvel::DetectionMode::level, corvel::DetectionMode::onset),
                          [] (const auto& testInfo) { return std::string (corvel::detection::name (testInfo.param)); });

// A host takes and sets the state, takes and all, from its own thread while audio runs (as
// pluginval does): the audio thread neither allocates nor waits for it.
TEST (RealtimeState, AStateWithTakesTakenAndSetWhileProcessing)
{
    ASSERT_TRUE (realtime::countingIsActive());
    constexpr int blockSize = 64;
    auto processor = makeProcessor (rate, 2, blockSize);

    for (int i = 0; i < 12; ++i)
        processor->getEngine().storeCapture (burst (2, rate, 0.1f + 0.07f * static_cast<float> (i), 1.5, 0.3));

    processor->setListening (true);
    const auto material = sessionMaterial();
    realtime::resetCounts();

    CountedAudioThread audioThread (*processor, material, blockSize, std::chrono::microseconds (300));

    // The host's thread: the state taken, then given back, again and again.
    int restored = 0;

    for (int round = 0; round < 6; ++round)
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        restored += processor->getStateTakesProblem().isEmpty() && processor->getCaptureStats().storedSamples == 12 ? 1 : 0;
    }

    audioThread.stop();

    const auto counted = realtime::counts();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.frees, 0);
    EXPECT_EQ (counted.blockingCalls, 0);
    EXPECT_EQ (restored, 6);
    EXPECT_GT (audioThread.blocks(), 100);
}

TEST (RealtimeGuard, TheCountersSeeWhatTheyCount)
{
    realtime::resetCounts();

    {
        const realtime::AudioThreadSection section;
        std::vector<int> allocated (100);
        std::mutex mutex;
        const std::lock_guard<std::mutex> lock (mutex);
    }

    const auto counted = realtime::counts();
    EXPECT_EQ (counted.allocations, 1);
    EXPECT_EQ (counted.frees, 1);
    EXPECT_EQ (counted.blockingCalls, 1);
    realtime::resetCounts();
}
