// The audio thread's rules, counted: during a whole session, processBlock never allocates, never
// frees and never calls anything that can block on a lock, whatever the captures, the matrix,
// the preview or the message thread are doing.

#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "realtime/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace corvel::test;

namespace
{
    constexpr double rate = 48000.0;

    /** Short and long hits, rolls that split, a 5 s tone that is cut, at varied strengths. */
    juce::AudioBuffer<float> sessionMaterial (double sampleRate = rate)
    {
        juce::AudioBuffer<float> material (2, 0);
        juce::Random random (11);

        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 14; ++i)
            {
                append (material, burst (2, sampleRate, 0.05f + 0.9f * random.nextFloat(), 0.05 + 0.2 * random.nextDouble(), 0.03));
                append (material, silence (2, random.nextInt (3) == 0 ? static_cast<int> (0.03 * sampleRate) : static_cast<int> (0.45 * sampleRate)));
            }

            // A sustained tone longer than the longest capture.
            append (material, burst (2, sampleRate, 0.6f, 5.5, 1000.0, 330.0));
            append (material, silence (2, static_cast<int> (0.5 * sampleRate)));
        }

        return material;
    }

    /** The audio thread: the material through processBlock, block after block with a pause
        between, each block inside an audio-thread section, until stopped. A block size of 0
        plays blocks of every size from empty to well past the prepared one. */
    class CountedAudioThread
    {
    public:
        CountedAudioThread (Processor& processor, const juce::AudioBuffer<float>& material, int blockSize, std::chrono::microseconds pause)
        {
            thread = std::thread ([this, &processor, &material, blockSize, pause]
            {
                constexpr int largest = 3000;
                juce::AudioBuffer<float> block (2, juce::jmax (blockSize, largest));
                juce::MidiBuffer midi;
                juce::Random random (17);
                int offset = 0;

                while (running.load())
                {
                    const auto length = blockSize > 0 ? blockSize : (random.nextInt (6) == 0 ? 0 : random.nextInt (largest));
                    block.setSize (2, length, false, false, true); // never reallocates: sized for the largest

                    for (int c = 0; c < 2 && length > 0; ++c)
                        block.copyFrom (c, 0, material, c, offset, length);

                    {
                        const realtime::AudioThreadSection section;
                        processor.processBlock (block, midi);
                    }

                    offset = (offset + length) % (material.getNumSamples() - largest);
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

    /** What the audio thread did inside its sections: nothing it must not do. */
    void expectNothingCounted()
    {
        const auto counted = realtime::counts();
        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.frees, 0);
        EXPECT_EQ (counted.blockingCalls, 0);
        EXPECT_EQ (counted.fileCalls, 0);
        EXPECT_EQ (counted.sleeps, 0);
    }

    struct Setting
    {
        corvel::DetectionMode mode;
        double rate;
        int blockSize; // 0: every size, empty blocks too
    };

    std::string nameOf (const Setting& s)
    {
        return std::string (corvel::detection::name (s.mode)) + "_" + std::to_string (static_cast<int> (s.rate)) + "Hz_"
             + (s.blockSize > 0 ? std::to_string (s.blockSize) : std::string ("AnySize"));
    }
}

class Realtime : public ::testing::TestWithParam<Setting> {};

// Each rate and block size hosts use (a 1024-sample block is larger than the recorder's internal
// chunk; "any size" includes empty blocks). The session goes on until it has done all it claims
// (captures stored, a full matrix, previews heard), however fast this machine runs it. In Onset
// mode the host parameter is also switched back and forth.
TEST_P (Realtime, ProcessBlockNeverAllocatesFreesBlocksTouchesFilesOrSleepsDuringASession)
{
    ASSERT_TRUE (realtime::countingIsActive()) << "the counting replacements are not in use";
    realtime::resetCounts();

    const auto setting = GetParam();
    const auto onset = setting.mode == corvel::DetectionMode::onset;
    auto processor = makeProcessor (setting.rate, 2, setting.blockSize > 0 ? setting.blockSize : 512);
    processor->setDetectionMode (setting.mode);
    processor->setListening (true);
    const auto material = sessionMaterial (setting.rate);

    // Faster than real time: the worker and the message thread keep up all the same.
    CountedAudioThread audioThread (*processor, material, setting.blockSize, std::chrono::microseconds (60));

    // The message thread meanwhile: previews started and replaced while playing, listening
    // switched, the matrix cleared and resized, the state read.
    juce::Random random (5);
    int previewsStarted = 0, clears = 0, resizes = 0, fullSeen = 0, playingSeen = 0;
    const auto start = juce::Time::getMillisecondCounter();

    const auto sessionDone = [&]
    {
        return processor->getCaptureStats().storedSinceStart >= 3 && fullSeen > 0 && playingSeen > 0 && previewsStarted > 20
            && clears > 0 && resizes > 0 && audioThread.blocks() > 1000;
    };

    while (juce::Time::getMillisecondCounter() - start < 2000 || (! sessionDone() && juce::Time::getMillisecondCounter() - start < 60000))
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

    expectNothingCounted();

    // The session did what it claims to.
    EXPECT_TRUE (sessionDone()) << "stored " << processor->getCaptureStats().storedSinceStart << ", full seen " << fullSeen
                                << ", playing seen " << playingSeen << ", previews " << previewsStarted << ", clears " << clears
                                << ", resizes " << resizes << ", blocks " << audioThread.blocks();
}

INSTANTIATE_TEST_SUITE_P (Sessions, Realtime,
                          ::testing::Values (Setting { corvel::DetectionMode::level, 48000.0, 64 },
                                             Setting { corvel::DetectionMode::onset, 48000.0, 64 },
                                             Setting { corvel::DetectionMode::level, 96000.0, 32 },
                                             Setting { corvel::DetectionMode::onset, 96000.0, 32 },
                                             Setting { corvel::DetectionMode::level, 192000.0, 32 },
                                             Setting { corvel::DetectionMode::onset, 192000.0, 32 },
                                             Setting { corvel::DetectionMode::level, 48000.0, 1024 },
                                             Setting { corvel::DetectionMode::onset, 48000.0, 1024 },
                                             Setting { corvel::DetectionMode::level, 44100.0, 0 },
                                             Setting { corvel::DetectionMode::onset, 44100.0, 0 }),
                          [] (const auto& testInfo) { return nameOf (testInfo.param); });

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

    expectNothingCounted();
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

    auto counted = realtime::counts();
    EXPECT_EQ (counted.allocations, 1);
    EXPECT_EQ (counted.frees, 1);
    EXPECT_EQ (counted.blockingCalls, 1);
    realtime::resetCounts();

    // Timed waits, files (the system's calls and the stdio streams), sleeps and yields.
    {
        const realtime::AudioThreadSection section;
        std::timed_mutex timed;
        timed.lock();
        EXPECT_FALSE (timed.try_lock_for (std::chrono::microseconds (10)));
        timed.unlock();
        std::condition_variable condition;
        std::mutex mutex;
        std::unique_lock<std::mutex> lock (mutex);
        condition.wait_for (lock, std::chrono::microseconds (10));
    }

    counted = realtime::counts();
    EXPECT_GE (counted.blockingCalls, 4) << "the timed lock, the lock, the timed wait and the lock it takes back";
    realtime::resetCounts();

    {
        const realtime::AudioThreadSection section;
        const auto fd = ::open ("/dev/null", O_RDWR);
        char byte = 0;
        EXPECT_EQ (::write (fd, &byte, 1), 1);
        EXPECT_EQ (::read (fd, &byte, 1), 0);
        ::close (fd);
        auto* stream = std::fopen ("/dev/null", "r");
        std::fclose (stream);
    }

    counted = realtime::counts();
    EXPECT_EQ (counted.fileCalls, 6);
    EXPECT_EQ (counted.allocations - counted.frees, 0) << "the stream's buffer is given back";
    realtime::resetCounts();

    {
        const realtime::AudioThreadSection section;
        std::this_thread::sleep_for (std::chrono::microseconds (1));
        std::this_thread::yield();
        ::usleep (1);
    }

    counted = realtime::counts();
    EXPECT_EQ (counted.sleeps, 3);
    realtime::resetCounts();
}
