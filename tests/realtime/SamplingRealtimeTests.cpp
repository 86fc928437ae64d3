// A sampling run's audio callback, counted: recording to disk through the writer's buffer, the
// MIDI output's clock, clipping and filled gaps never allocate, free, block, touch a file or sleep
// on the audio thread.

#include "engine/EngineTestSupport.h"
#include "realtime/AudioThreadGuard.h"
#include "sampling/SamplingRecorder.h"
#include "sampling/TimedMidiOutput.h"
#include "sampling/SmallPlan.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace
{
    /** A clock that loses a stretch once, as a device that drops out does. */
    struct DroppingClock : NoMidiOutput
    {
        juce::int64 audioBlock (juce::int64 position, int) noexcept override
        {
            if (position >= 30000 && ! dropped)
            {
                dropped = true;
                skipped = 500;
            }

            return position + skipped;
        }

        bool dropped = false;
        juce::int64 skipped = 0;
    };

    SamplingPlan shortPlan() { return smallPlan (60, 62, { 60, 127 }, 0.2, 0.2); }

    template <typename Output>
    realtime::Counts recordThrough (Output& midi, const juce::File& file)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 256;
        const auto events = PlanEvents::fromPlan (shortPlan(), rate);
        SamplingRecorder recorder (events, midi);
        EXPECT_TRUE (recorder.open (file, rate, 2).wasOk());
        midi.begin (events, rate);

        juce::AudioBuffer<float> in (2, block), out (2, block);
        realtime::resetCounts();
        juce::int64 played = 0;

        while (! recorder.isFinished())
        {
            // Loud enough to clip now and then.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    in.setSample (ch, i, std::sin (0.05f * static_cast<float> (played + i)) * ((played / block) % 50 == 0 ? 1.0f : 0.5f));

            {
                const realtime::AudioThreadSection audioThread;
                recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, block, {});
            }

            played += block;

            if ((played / block) % 8 == 0)
                juce::Thread::sleep (1);   // the writer's thread keeps up, as at a device's pace
        }

        const auto counts = realtime::counts();
        midi.end();
        recorder.close();
        EXPECT_FALSE (recorder.clippedTakes().isEmpty());
        return counts;
    }

    void expectNothingCounted (const realtime::Counts& counts)
    {
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
        EXPECT_EQ (counts.blockingCalls, 0);
        EXPECT_EQ (counts.fileCalls, 0);
        EXPECT_EQ (counts.sleeps, 0);
    }
}

TEST (RealtimeSampling, TheRecordingCallbackKeepsTheAudioThreadsRules)
{
    ASSERT_TRUE (realtime::countingIsActive());
    TemporaryFolder temp;

    {
        SCOPED_TRACE ("a plain MIDI output on the recording's clock");
        TimedMidiOutput midi ("counted", [] (const juce::MidiMessage&) {});
        expectNothingCounted (recordThrough (midi, temp.folder.getChildFile ("timed.wav")));
    }

    {
        SCOPED_TRACE ("a device that drops a stretch, filled with silence");
        DroppingClock midi;
        expectNothingCounted (recordThrough (midi, temp.folder.getChildFile ("gap.wav")));
        EXPECT_TRUE (midi.dropped);
    }
}
