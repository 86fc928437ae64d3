// A sampling run's MIDI: the plan's events at their samples, handed on block by block, and sent
// to a plain MIDI output on the recording's clock; the report's flags in words.

#include "PlanEvents.h"
#include "RunSummary.h"
#include "TimedMidiOutput.h"

#include <gtest/gtest.h>

#include <mutex>

namespace corvel
{
    namespace
    {
        SamplingPlan smallPlan (int program = 0)
        {
            SamplingPlan plan;
            plan.lowKey = 60;
            plan.highKey = 62;
            plan.step = 2;
            plan.velocities = { 40, 100 };
            plan.roundRobins = 1;
            plan.hold = 0.5;
            plan.maxTail = 0.5;
            plan.program = program;
            plan.build();
            return plan;
        }
    }

    TEST (PlanEvents, EveryNoteAtItsSampleWithOffsBeforeOns)
    {
        const auto plan = smallPlan (5);
        const auto events = PlanEvents::fromPlan (plan, 48000.0);
        const auto notes = plan.allNotes();

        ASSERT_EQ (events.events.size(), 1 + 2 * notes.size());
        EXPECT_TRUE (events.events.front().toMessage().isProgramChange());
        EXPECT_EQ (events.events.front().toMessage().getProgramChangeNumber(), 4);

        for (size_t i = 1; i < events.events.size(); ++i)
            EXPECT_LE (events.events[i - 1].sample, events.events[i].sample);

        for (const auto& take : plan.takes)
        {
            const auto at = static_cast<juce::int64> (std::llround (take.note.time * 48000.0));
            const auto on = std::find_if (events.events.begin(), events.events.end(), [at] (const PlanEvent& e)
            {
                return e.sample == at && e.toMessage().isNoteOn();
            });
            ASSERT_NE (on, events.events.end());
            EXPECT_EQ (on->toMessage().getNoteNumber(), take.note.key);
            EXPECT_EQ (on->toMessage().getVelocity(), take.note.velocity);
        }

        EXPECT_EQ (events.takeAt (0), -1);
        EXPECT_EQ (events.takeAt (events.takeStarts[1]), 1);
        EXPECT_EQ (events.takeAt (events.length), static_cast<int> (plan.takes.size()) - 1);
    }

    TEST (PlanEvents, AKeyPlayedAgainAtOnceIsLetGoFirst)
    {
        SamplingPlan plan = smallPlan();
        plan.calibration.clear();
        plan.takes.clear();
        plan.longHolds.clear();
        plan.warmUp = { 0.0, 1.0, 60, 100 };
        SamplingPlan::Take again;
        again.note = { 1.0, 1.0, 60, 90 };
        plan.takes.push_back (again);
        plan.length = 3.0;

        const auto events = PlanEvents::fromPlan (plan, 1000.0);
        ASSERT_EQ (events.events.size(), 4u);
        EXPECT_TRUE (events.events[1].toMessage().isNoteOff());
        EXPECT_TRUE (events.events[2].toMessage().isNoteOn());
        EXPECT_EQ (events.events[1].sample, events.events[2].sample);
    }

    TEST (PlanCursor, HandsOnEachEventOnceAtItsOffsetWhateverTheBlockSize)
    {
        const auto events = PlanEvents::fromPlan (smallPlan(), 48000.0);

        for (const int blockSize : { 1, 64, 480, 4096 })
        {
            PlanCursor cursor (events);
            std::vector<juce::int64> heard;

            for (juce::int64 start = 0; start < events.length + blockSize; start += blockSize)
                cursor.block (start, blockSize, [&heard, start, blockSize] (const PlanEvent&, int offset)
                {
                    EXPECT_GE (offset, 0);
                    EXPECT_LT (offset, blockSize);
                    heard.push_back (start + offset);
                });

            ASSERT_EQ (heard.size(), events.events.size()) << blockSize;

            for (size_t i = 0; i < heard.size(); ++i)
                EXPECT_EQ (heard[i], events.events[i].sample) << blockSize;

            EXPECT_TRUE (cursor.finished());
        }
    }

    TEST (PlanCursor, ALateEventGoesAtTheBlocksStart)
    {
        const auto events = PlanEvents::fromPlan (smallPlan(), 48000.0);
        PlanCursor cursor (events);
        std::vector<int> offsets;
        cursor.block (events.events[2].sample + 100, 10, [&offsets] (const PlanEvent&, int offset) { offsets.push_back (offset); });
        ASSERT_EQ (offsets.size(), 3u);
        EXPECT_EQ (offsets.back(), 0);
    }

    TEST (TimedMidiOutput, SendsEveryEventOnTheRecordingsClockAndLetsGoWhenEnded)
    {
        // A short plan at 1 kHz: one sample a millisecond.
        auto plan = smallPlan();
        const auto events = PlanEvents::fromPlan (plan, 1000.0);

        std::mutex lock;
        std::vector<std::pair<juce::MidiMessage, juce::int64>> sent;
        std::atomic<juce::int64> position { 0 };

        TimedMidiOutput output ("test", [&] (const juce::MidiMessage& m)
        {
            const std::scoped_lock hold (lock);
            sent.push_back ({ m, position.load() });
        });

        output.begin (events, 1000.0);

        // The "audio thread": 10 ms blocks, in real time, to past the second take's note-on.
        const auto until = events.takeStarts[1] + 20;

        for (juce::int64 at = 0; at < until; at += 10)
        {
            position = at;
            EXPECT_EQ (output.audioBlock (at, 10), at);
            juce::Thread::sleep (10);
        }

        output.end();
        const std::scoped_lock hold (lock);

        // Everything due was sent, in order, none before the recording reached it.
        std::vector<PlanEvent> due;
        for (const auto& e : events.events)
            if (e.sample < events.takeStarts[1])
                due.push_back (e);

        ASSERT_GE (sent.size(), due.size());

        for (size_t i = 0; i < due.size(); ++i)
        {
            EXPECT_EQ (sent[i].first.getRawDataSize(), due[i].size);
            EXPECT_EQ (sent[i].first.getRawData()[1], due[i].bytes[1]);
            EXPECT_GE (sent[i].second + 20, due[i].sample) << "sent ahead of the recording";
        }

        // The second take's note was held when the run ended: it is let go.
        const auto key = plan.takes[1].note.key;
        const auto last = std::find_if (sent.rbegin(), sent.rend(), [key] (const auto& s) { return s.first.getNoteNumber() == key && s.first.isNoteOnOrOff(); });
        ASSERT_NE (last, sent.rend());
        EXPECT_TRUE (last->first.isNoteOff());
    }

    TEST (RunSummary, FlagsInPlainWordsNamingTheNotes)
    {
        SliceReport report;

        const struct { int key, velocity; bool silent, clipped, offPitch; } takes[] {
            { 60, 64, false, false, false },
            { 61, 64, true, false, false },
            { 62, 100, false, true, true },
            { 63, 127, false, true, false },
        };

        for (const auto& t : takes)
        {
            TakeResult result;
            result.key = t.key;
            result.velocity = t.velocity;
            result.silent = t.silent;
            result.clipped = t.clipped;
            result.offPitch = t.offPitch;
            report.takes.push_back (result);
        }

        const auto lines = RunSummary::flagLines (report);
        ASSERT_EQ (lines.size(), 3);
        EXPECT_EQ (lines[0], "SILENT: C#4 v64");
        EXPECT_EQ (lines[1], "CLIPPED: D4 v100, D#4 v127");
        EXPECT_EQ (lines[2], "OFF PITCH: D4 v100");

        report.takes.resize (1);
        EXPECT_TRUE (RunSummary::flagLines (report).isEmpty());
    }

    TEST (RunSummary, TakeLineAndDurations)
    {
        const auto plan = smallPlan();
        EXPECT_EQ (RunSummary::takeLine (plan, -1), "CALIBRATING");
        EXPECT_EQ (RunSummary::takeLine (plan, 1), "C4 v100 rr1, 2 of 4");

        const std::pair<double, const char*> cases[] { { 0.0, "0 s" }, { 44.2, "45 s" }, { 750.0, "12 min 30 s" }, { 3700.0, "1 h 1 min" } };

        for (const auto& [seconds, words] : cases)
            EXPECT_EQ (RunSummary::duration (seconds), words);
    }
}
