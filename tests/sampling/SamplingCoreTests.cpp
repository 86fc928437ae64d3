// A sampling run's MIDI: the plan's events at their samples, handed on block by block, and sent
// to a plain MIDI output on the recording's clock; the rest of a plan and its recordings read as
// one when a run is resumed; the report's flags in words.

#include "PlanEvents.h"
#include "PluginPlayerProcess.h"
#include "RecordingSpool.h"
#include "SmallPlan.h"
#include "RunSegments.h"
#include "RunSummary.h"
#include "TimedMidiOutput.h"

#include <gtest/gtest.h>

#include <mutex>

namespace corvel
{
    namespace
    {
        // Keys 60 to 62 at velocities 40 and 100, with the program passed through as given. With
        // the default program 0 no program change is emitted, and the four-event test below relies
        // on that.
        SamplingPlan smallPlan (int program = 0) { return test::smallPlan (60, 62, { 40, 100 }, 0.5, 0.5, program); }
    }

    // The list holds a program change first, then an on and an off for each note, sorted by
    // sample. Each take's note-on sits at its time rounded to the nearest sample. takeAt gives -1
    // before the first take and gives the last take at the plan's end.
    TEST (PlanEvents, EveryNoteAtItsSampleWithOffsBeforeOns)
    {
        const auto plan = smallPlan (5);
        const auto events = PlanEvents::fromPlan (plan, 48000.0);
        const auto notes = plan.allNotes();

        ASSERT_EQ (events.events.size(), 1 + 2 * notes.size());
        EXPECT_TRUE (events.events.front().toMessage().isProgramChange());
        // A plan program of 5 comes out as MIDI program number 4, one lower.
        EXPECT_EQ (events.events.front().toMessage().getProgramChangeNumber(), 4);

        for (size_t i = 1; i < events.events.size(); ++i)
            EXPECT_LE (events.events[i - 1].sample, events.events[i].sample);

        for (const auto& take : plan.takes)
        {
            // For example, a take at 1.25 s lands at sample 60000 at 48 kHz.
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

    // The warm-up on key 60 ends at 1 s, where the take on the same key starts. At 1 kHz both fall
    // on sample 1000, and the off is placed before the on there. The four events are on, off, on,
    // off.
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

    // At every block size, each event is handed on exactly once and in order, at an offset inside
    // its block, and start plus offset gives back its sample. The loop runs one block past length
    // so the last events are reached.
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
        // The block starts 100 samples after event 2, so events 0 to 2 are all overdue and come at
        // once. The last of them arrives at offset 0 rather than a negative offset.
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
        // position is set before each block, so each sent message records where the audio thread
        // was when it left.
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
            // Nothing drops here, so audioBlock returns the position it is given.
            EXPECT_EQ (output.audioBlock (at, 10), at);
            juce::Thread::sleep (10);
        }

        output.end();
        const std::scoped_lock hold (lock);

        // Everything due was sent, in order, none before the recording reached it.
        std::vector<PlanEvent> due;
        // Only events before the second take's start are checked. Later ones may not have been
        // sent yet when the loop stops 20 samples further on.
        for (const auto& e : events.events)
            if (e.sample < events.takeStarts[1])
                due.push_back (e);

        ASSERT_GE (sent.size(), due.size());

        for (size_t i = 0; i < due.size(); ++i)
        {
            // Byte 1 is the note or program number, so the check covers both order and content.
            EXPECT_EQ (sent[i].first.getRawDataSize(), due[i].size);
            EXPECT_EQ (sent[i].first.getRawData()[1], due[i].bytes[1]);
            // position holds the block's start, so an event inside a 10-sample block may be sent
            // up to 9 samples before its own sample. The check allows 20.
            EXPECT_GE (sent[i].second + 20, due[i].sample) << "sent ahead of the recording";
        }

        // The second take's note was held when the run ended: it is let go.
        const auto key = plan.takes[1].note.key;
        // The test relies on the second take's note still being held when end runs. So the last
        // on-or-off message on that key must be the off that end sends.
        const auto last = std::find_if (sent.rbegin(), sent.rend(), [key] (const auto& s) { return s.first.getNoteNumber() == key && s.first.isNoteOnOrOff(); });
        ASSERT_NE (last, sent.rend());
        EXPECT_TRUE (last->first.isNoteOff());
    }

    // There is one line per kind of flag, in the order silent, clipped, off pitch. Each line names
    // the flagged takes' notes and velocities, with key 60 as C4. A take with two flags appears in
    // both lines, and clean takes alone give no lines.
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

        // Only the first, unflagged take is left.
        report.takes.resize (1);
        EXPECT_TRUE (RunSummary::flagLines (report).isEmpty());
    }

    TEST (RunSummary, TakeLineAndDurations)
    {
        const auto plan = smallPlan();
        // Take -1, the calibration, reads as CALIBRATING. Take index 1 is shown one-based, as the
        // second of the plan's four takes.
        EXPECT_EQ (RunSummary::takeLine (plan, -1), "CALIBRATING");
        EXPECT_EQ (RunSummary::takeLine (plan, 1), "C4 v100 rr1, 2 of 4");

        // 44.2 s shows as 45 s, so part seconds count up. Past an hour the seconds are dropped:
        // 3700 s gives 1 h 1 min.
        const std::pair<double, const char*> cases[] { { 0.0, "0 s" }, { 44.2, "45 s" }, { 750.0, "12 min 30 s" }, { 3700.0, "1 h 1 min" } };

        for (const auto& [seconds, words] : cases)
            EXPECT_EQ (RunSummary::duration (seconds), words);
    }

    // This runs for every first take, the empty rest included. The calibration and warm-up stay
    // where they were, and each remaining take moves earlier by shift, so the first remaining take
    // lands where the whole plan's first one did. If take 2 starts 3 s after take 0, shift is 3,
    // and the length shrinks by 3 too.
    TEST (ResumedPlan, TheRestOfThePlanAfterTheCalibrationAgainAsFarApartAsBefore)
    {
        const auto whole = smallPlan();

        for (int first = 0; first <= static_cast<int> (whole.takes.size()); ++first)
        {
            SCOPED_TRACE (first);
            // shift starts at -1 so the check below shows that resumedFrom sets it to 0 when first
            // is 0.
            double shift = -1.0;
            const auto rest = whole.resumedFrom (first, shift);

            ASSERT_EQ (rest.takes.size(), whole.takes.size() - static_cast<size_t> (first));
            EXPECT_EQ (rest.calibration.size(), whole.calibration.size());
            EXPECT_DOUBLE_EQ (rest.warmUp.time, whole.warmUp.time);

            for (size_t i = 0; i < rest.takes.size(); ++i)
            {
                const auto& was = whole.takes[i + static_cast<size_t> (first)];
                EXPECT_EQ (rest.takes[i].index, was.index);
                EXPECT_EQ (rest.takes[i].note.key, was.note.key);
                EXPECT_NEAR (rest.takes[i].note.time, was.note.time - shift, 1.0e-9);
            }

            // The first take of the rest lies where the whole plan's first one does.
            if (! rest.takes.empty())
            {
                EXPECT_NEAR (rest.takes.front().note.time, whole.takes.front().note.time, 1.0e-9);
            }

            EXPECT_NEAR (rest.length, whole.length - shift, 1.0e-9);
            EXPECT_EQ (shift == 0.0, first == 0);
        }
    }

    TEST (SegmentedRecording, EachPartFromItsPlaceWithSilenceAroundIt)
    {
        // Two parts of 10 samples: the second takes over at sample 6 and reads its own sample
        // (position - 3) there.
        const auto part = [] (float base)
        {
            juce::AudioBuffer<float> buffer (1, 10);

            for (int i = 0; i < 10; ++i)
                buffer.setSample (0, i, base + static_cast<float> (i));

            juce::MemoryBlock block;
            {
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false), 1000.0, 1, 32, {}, 0));
                writer->writeFromAudioSampleBuffer (buffer, 0, 10);
            }
            return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (block, true), true));
        };

        std::vector<SegmentedRecording::Part> parts (2);
        parts[0].reader = part (100.0f);
        parts[1].reader = part (200.0f);
        parts[1].from = 6;
        parts[1].offset = 3;
        SegmentedRecording recording (std::move (parts));

        // Part 1 starts at 6 with 10 − 3 = 7 samples left, so the recording is 13 samples long.
        EXPECT_EQ (recording.lengthInSamples, 13);
        EXPECT_EQ (recording.numChannels, 1u);

        juce::AudioBuffer<float> read (1, 16);
        // Reading from position -1 puts one sample before the start at index 0. The expected
        // values are then 0, part 0's 100 to 105 for positions 0 to 5, part 1's 203 to 209, and 0
        // past the end.
        recording.read (&read, 0, 16, -1, true, true);

        const float expected[] { 0, 100, 101, 102, 103, 104, 105, 203, 204, 205, 206, 207, 208, 209, 0, 0 };

        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ (read.getSample (0, i), expected[i]) << i;
    }

    // A take counts as recorded once the position passes its end plus maxTail plus 0.3 s. Just
    // before that point the same take is still next, and past the plan's end the answer is the
    // take count, 4.
    TEST (RunSegments, TheNextTakeIsTheFirstNotRecordedWholeAndTheFileNamesNothingOutside)
    {
        const auto plan = smallPlan();
        const RunSegments::Segment first { "recording.wav", 0, 0.0 };
        const auto endOf = [&plan] (size_t i)
        {
            const auto& note = plan.takes[i].note;
            return note.time + note.duration + plan.maxTail + 0.3;
        };

        const std::pair<double, int> cases[] {
            { 0.5, 0 }, { endOf (0) - 0.01, 0 }, { endOf (0) + 0.01, 1 }, { endOf (2) + 0.01, 3 }, { plan.length + 1.0, 4 }
        };

        for (const auto& [seconds, next] : cases)
            EXPECT_EQ (RunSegments::nextTake (plan, first, static_cast<juce::int64> (seconds * 48000.0), 48000.0), next) << seconds;

        // A resumed part counts from its own first take, on its own times.
        double shift = 0.0;
        // The second segment starts at take 2, so positions inside it are read on the resumed
        // plan's times. Passing its first take's end gives take 3, counted across the whole plan.
        const auto rest = plan.resumedFrom (2, shift);
        const RunSegments::Segment second { "recording-2.wav", 2, shift };
        const auto restEnd = rest.takes[0].note.time + rest.takes[0].note.duration + plan.maxTail + 0.3;
        EXPECT_EQ (RunSegments::nextTake (plan, second, static_cast<juce::int64> ((restEnd + 0.01) * 48000.0), 48000.0), 3);

        juce::TemporaryFile scratch { "corvel-run-test" };
        struct Folder { juce::File folder; ~Folder() { folder.deleteRecursively(); } } temp { scratch.getFile() };
        ASSERT_TRUE (temp.folder.createDirectory());
        RunSegments segments;
        // An empty list starts with recording.wav; with two segments listed, the next name is
        // recording-3.wav.
        EXPECT_EQ (segments.nextFileName(), "recording.wav");
        segments.segments = { first, second };
        EXPECT_EQ (segments.nextFileName(), "recording-3.wav");
        // The segments are written to the folder and read back, and each keeps its file, first
        // take and shift.
        ASSERT_TRUE (segments.write (temp.folder));
        const auto back = RunSegments::read (temp.folder);
        ASSERT_TRUE (back.has_value());
        ASSERT_EQ (back->segments.size(), 2u);
        EXPECT_EQ (back->segments[1].file, "recording-2.wav");
        EXPECT_EQ (back->segments[1].firstTake, 2);
        EXPECT_DOUBLE_EQ (back->segments[1].shift, shift);

        // read returns nothing for each of these names: one leading out of the folder, an absolute
        // path, an empty name and one starting with a dot.
        for (const auto* hostile : { "../outside.wav", "/etc/passwd", "", ".hidden" })
        {
            temp.folder.getChildFile (RunSegments::fileName)
                .replaceWithText (R"({"segments": [{"file": ")" + juce::String (hostile) + R"(", "firstTake": 0, "shift": 0}]})");
            EXPECT_FALSE (RunSegments::read (temp.folder).has_value()) << hostile;
        }
    }

    // Each writeSilence puts its zeros between the blocks written before and after it, and two in
    // a row add up: 10 + 25 + 10 + 7 + 3 + 10 = 65 samples.
    TEST (RecordingSpool, SilenceGoesWhereItWasHandedOverBetweenTheBlocks)
    {
        juce::MemoryBlock file;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (file, false), 1000.0, 1, 32, {}, 0));
            // The spool owns the writer and is destroyed at the end of this block, so the writer
            // is finished before the memory is read below.
            RecordingSpool spool (std::move (writer), 1, 64, 1000);

            float block[10];
            const float* channels[] { block };

            // 10 ones, a gap of 25, 10 twos, two gaps in a row (7 and 3), 10 threes: more in all
            // than the spool holds at once, so it must keep up while the gaps wait their turn.
            const auto fill = [&block] (float value) { std::fill (std::begin (block), std::end (block), value); };
            fill (1.0f);
            EXPECT_TRUE (spool.write (channels, 10));
            EXPECT_TRUE (spool.writeSilence (25));
            fill (2.0f);
            EXPECT_TRUE (spool.write (channels, 10));
            EXPECT_TRUE (spool.writeSilence (7));
            EXPECT_TRUE (spool.writeSilence (3));
            fill (3.0f);
            EXPECT_TRUE (spool.write (channels, 10));
            EXPECT_FALSE (spool.diskFailed());
        }

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (file, false), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 65);
        juce::AudioBuffer<float> read (1, 65);
        reader->read (&read, 0, 65, 0, true, false);

        for (int i = 0; i < 65; ++i)
        {
            // Samples 0 to 9 are ones, 10 to 34 are the first gap, 35 to 44 are twos, 45 to 54 are
            // the two gaps joined, and 55 to 64 are threes.
            const auto expected = i < 10 ? 1.0f : i < 35 ? 0.0f : i < 45 ? 2.0f : i < 55 ? 0.0f : 3.0f;
            EXPECT_FLOAT_EQ (read.getSample (0, i), expected) << i;
        }
    }

    // Each script prints lines and ends its own way. Only lines marked corvel-player count, and an
    // error line's text becomes the result in capitals. A crash after partial progress is reported
    // as stopping before the end, and cancel ends a 30 s sleep with CANCELLED.
    TEST (PluginPlayerProcess, ProgressErrorsAndCancelFromTheChildProcess)
    {
        juce::TemporaryFile scratch { "corvel-player-test" };
        struct Folder { juce::File folder; ~Folder() { folder.deleteRecursively(); } } temp { scratch.getFile() };
        ASSERT_TRUE (temp.folder.createDirectory());

        // Stand-ins for corvel-sample's player: what it prints, and how it ends.
        struct Case
        {
            const char* name;
            const char* script;
            bool cancel;
            const char* error;   // empty: ok
        };

        const Case cases[] {
            { "plays to the end", "echo 'corvel-player: loaded Fake'; echo 'corvel-player: progress 0.500'; echo 'noise';"
                                  " echo 'corvel-player: progress 1.000'; echo 'corvel-player: recorded'", false, "" },
            { "a plug-in that fails", "echo 'corvel-player: error The plug-in fake cannot be loaded'; exit 1", false,
              "THE PLUG-IN FAKE CANNOT BE LOADED" },
            { "a crash before the end", "echo 'corvel-player: progress 0.300'; kill -SEGV $$", false,
              "THE PLUG-IN STOPPED BEFORE THE END OF THE PLAN" },
            { "cancelled at once", "sleep 30", true, "CANCELLED" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto tool = temp.folder.getChildFile ("player.sh");
            // The script is written with LF endings and made executable, so it runs through its
            // shebang line.
            ASSERT_TRUE (tool.replaceWithText (juce::String ("#!/bin/sh\n") + c.script + "\n", false, false, "\n"));
            ASSERT_TRUE (tool.setExecutePermission (true));

            PluginPlayerProcess player (tool, "urn:fake", temp.folder.getChildFile ("plan.json"), temp.folder.getChildFile ("out.wav"), 48000.0);
            const auto started = juce::Time::getMillisecondCounterHiRes();
            player.start();

            if (c.cancel)
                player.cancel();

            // Waiting up to 10 s but expecting under 5 s makes a slow finish fail the test rather
            // than hang it. Cancelling has to end the 30 s sleep well before it runs out.
            while (! player.isFinished() && juce::Time::getMillisecondCounterHiRes() - started < 10000.0)
                juce::Thread::sleep (5);

            ASSERT_TRUE (player.isFinished());
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
            EXPECT_EQ (player.result().getErrorMessage(), juce::String (c.error));

            if (juce::String (c.error).isEmpty())
            {
                // The successful script printed progress 1.000 before its last line, and that is
                // what progress reports.
                EXPECT_DOUBLE_EQ (player.progress(), 1.0);
            }
        }

        // Nowhere to be found: said so, not hung.
        PluginPlayerProcess missing (temp.folder.getChildFile ("no-such-tool"), "urn:fake", {}, {}, 48000.0);
        missing.start();

        // 200 waits of 5 ms give the missing tool one second to be reported as not installed,
        // rather than hanging.
        for (int i = 0; i < 200 && ! missing.isFinished(); ++i)
            juce::Thread::sleep (5);

        EXPECT_TRUE (missing.result().getErrorMessage().startsWith ("CORVEL-SAMPLE IS NOT INSTALLED"));
    }
}
