/*
 * Runs SliceRun end to end on recordings made by a synthetic instrument. Each test renders a plan
 * to a WAV file in a scratch folder, opens a reader on it, slices it into an out subfolder and
 * then checks the report and the files written there. sliceWith does the render, read and run in
 * that order. readTake loads a written take back with its metadata and bit depth, and firstAbove
 * finds where a take first reaches a fraction of its peak.
 */
#include "SliceRun.h"
#include "SyntheticInstrument.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel;
using corvel::test::SyntheticInstrument;

namespace
{
    // Scratch folder for one test. It uses the path of a temporary file as a directory, creates it
    // on construction and deletes it with all its contents on destruction, so it must outlive
    // every file the test reads from it.
    struct Folder
    {
        juce::TemporaryFile temp { "corvel-sample-test" };
        // Members initialise in declaration order, so temp already exists when its path is taken
        // here.
        juce::File dir = temp.getFile();

        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
    };

    // The Result that SliceRun::run returned, paired with the report it filled.
    struct Sliced
    {
        juce::Result result = juce::Result::ok();
        SliceReport report;
    };

    // Renders plan through synth to dir/recording.wav, slices that recording into dir/out and
    // returns both the result and the report. options is a copy, so setting folder here leaves the
    // caller's options unchanged.
    Sliced sliceWith (const SyntheticInstrument& synth, const SamplingPlan& plan, const juce::File& dir, SliceOptions options = {})
    {
        const auto recording = synth.renderToFile (plan, dir.getChildFile ("recording.wav"));
        auto reader = test::openReader (recording);
        options.folder = dir.getChildFile ("out");
        Sliced sliced;
        // The report is passed by reference and filled in place; sliced.report is what the tests
        // inspect afterwards.
        sliced.result = SliceRun::run (plan, *reader, options, sliced.report);
        return sliced;
    }

    // Reads the whole file into a buffer sized from the reader's channel count and length.
    // metadata and bits are written only when their pointers are non-null.
    juce::AudioBuffer<float> readTake (const juce::File& file, juce::StringPairArray* metadata = nullptr, int* bits = nullptr)
    {
        auto reader = test::openReader (file);
        juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        // Reads from file position 0 into the start of the buffer; the two trues ask for both the
        // reader's left and right channels.
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        if (metadata != nullptr)
            *metadata = reader->metadataValues;

        if (bits != nullptr)
            *bits = static_cast<int> (reader->bitsPerSample);

        return audio;
    }

    // An organ-like instrument: a steady sustain, a 0.5 s release (120 dB/s).
    SyntheticInstrument steadyInstrument()
    {
        SyntheticInstrument organ;
        // No loss while the key is held, so the sustain stays at one level and can be looped.
        organ.decayPerSecond = 0.0;
        return organ;
    }

    // The small plan, its notes held long enough for a loop.
    SamplingPlan heldPlan()
    {
        auto plan = test::smallPlan();
        // The hold changes after smallPlan already built, so build runs again to derive the plan
        // from the new hold, as every test here does after editing a plan.
        plan.hold = 1.5;
        plan.build();
        return plan;
    }

    // Returns the first sample index at which any channel reaches fractionOfPeak times the
    // buffer's peak, or -1 if none does. With a peak of 0.5 and a fraction of 0.01, the threshold
    // is 0.005. A silent buffer gets a threshold of 0, so it returns 0.
    int firstAbove (const juce::AudioBuffer<float>& audio, float fractionOfPeak)
    {
        const auto threshold = TakeSlicer::peak (audio, 0, audio.getNumSamples()) * fractionOfPeak;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                if (std::abs (audio.getSample (ch, i)) >= threshold)
                    return i;

        return -1;
    }
}

TEST (SliceRun, CutsEveryTakeAtItsOnsetWithTheLatencyMeasuredOnce)
{
    Folder folder;
    SyntheticInstrument synth;
    const auto plan = test::smallPlan();
    const auto sliced = sliceWith (synth, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();

    const auto& report = sliced.report;
    EXPECT_NEAR (report.latencyMs, 7.3, 0.1);
    EXPECT_LT (report.latencySpreadMs, 0.1);
    EXPECT_TRUE (report.warnings.isEmpty()) << report.warnings.joinIntoString ("; ");
    // One take per key, velocity and round robin. The small plan steps from 48 to 60 by 6 (three
    // keys), with two velocities and two round robins, which gives 12 takes.
    ASSERT_EQ (report.takes.size(), plan.keys().size() * plan.velocities.size() * static_cast<size_t> (plan.roundRobins));

    // Default rules, read for the pre-margin the slicer is expected to leave before each onset.
    const SliceRules rules;

    for (const auto& take : report.takes)
    {
        juce::StringPairArray metadata;
        int bits = 0;
        const auto file = folder.dir.getChildFile ("out").getChildFile (take.file);
        ASSERT_TRUE (file.existsAsFile()) << take.file;
        const auto audio = readTake (file, &metadata, &bits);

        EXPECT_EQ (bits, 24);
        EXPECT_EQ (audio.getNumChannels(), 2);
        EXPECT_EQ (metadata["MidiUnityNote"], juce::String (take.key)) << take.file;

        // The onset sits at the pre-margin; nothing before it was faded in.
        const auto onset = firstAbove (audio, 0.01f);
        // The onset index divided by the rate, in seconds, must match the pre-margin within 1 ms.
        EXPECT_NEAR (onset / synth.sampleRate, rules.preMargin, 0.001) << take.file;

        // Ended on the noise floor after the release, not at the limit, with a fade to silence.
        EXPECT_FALSE (take.cutAtLimit) << take.file;
        // Longer than the hold but shorter than hold plus maxTail means the take ended in its
        // release and not at the tail limit.
        EXPECT_LT (take.length, plan.hold + plan.maxTail);
        EXPECT_GT (take.length, plan.hold);
        EXPECT_LT (std::abs (audio.getSample (0, audio.getNumSamples() - 1)), 1.0e-5f);
        EXPECT_TRUE (take.flags().isEmpty()) << take.file << ": " << take.flags().joinIntoString (",");
        ASSERT_TRUE (take.cents.has_value()) << take.file;
        EXPECT_LT (std::abs (*take.cents), 5.0) << take.file;
    }

    // Takes run key first, then velocity, then round robin: index 3 is key 48, velocity 100, round
    // robin 2.
    EXPECT_EQ (report.takes[0].file, "samples/instrument_048_C3_v040_rr1.wav");
    EXPECT_EQ (report.takes[3].file, "samples/instrument_048_C3_v100_rr2.wav");
    EXPECT_TRUE (folder.dir.getChildFile ("out/instrument.sfz").existsAsFile());
    EXPECT_TRUE (folder.dir.getChildFile ("out/instrument.dspreset").existsAsFile());
    EXPECT_TRUE (folder.dir.getChildFile ("out/report.json").existsAsFile());
}

TEST (SliceRun, FlagsWhatTheCheckFinds)
{
    // Key 48 sounds 60 cents flat, key 60 does not sound, and velocity 127 overdrives the
    // instrument. (Key 54, the middle one, is what the calibration notes play.)
    Folder folder;
    SyntheticInstrument synth;
    synth.detuneCents = [] (int key) { return key == 48 ? -60.0 : 0.0; };
    synth.silentKey = [] (int key) { return key == 60; };
    // The renderer scales by level times the squared velocity fraction. At velocity 127 that is
    // 1.6, and the tone alone reaches 0.8 at a quarter period, so the sample hits 1.28. At
    // velocity 40 the scale is 1.6 × (40/127)² ≈ 0.16, which stays far below full scale.
    synth.level = 1.6f;
    auto plan = test::smallPlan();
    // Two velocities and two round robins over three keys give 12 takes.
    plan.velocities = { 40, 127 };
    plan.build();

    const auto sliced = sliceWith (synth, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();

    for (const auto& take : sliced.report.takes)
    {
        EXPECT_EQ (take.offPitch, take.key == 48) << take.file;
        EXPECT_EQ (take.silent, take.key == 60) << take.file;
        EXPECT_EQ (take.clipped, take.key != 60 && take.velocity == 127) << take.file;
        EXPECT_FALSE (take.cutAtLimit) << take.file;

        if (take.key == 48 && take.velocity == 40)
        {
            EXPECT_NEAR (take.cents.value_or (0.0), -60.0, 10.0);
        }
    }

    EXPECT_EQ (sliced.report.flaggedTakes(), 10);   // all four of keys 48 and 60, two of key 54
}

TEST (SliceRun, AToneThatOutlastsTheMaximumTailIsCutThereAndFlagged)
{
    Folder folder;
    SyntheticInstrument synth;
    // At 10 dB/s the tone is only 10 dB down after the 1 s maximum tail, so the noise floor is
    // never reached and the take must end at the limit.
    synth.releasePerSecond = 10.0;
    SamplingPlan plan;
    plan.lowKey = plan.highKey = 60;
    plan.velocities = { 100 };
    plan.roundRobins = 1;
    plan.hold = 0.5;
    plan.maxTail = 1.0;
    // The plan is rebuilt with one key, one velocity and one round robin.
    plan.gap = 3.0;   // the calibration notes die away before the next one
    plan.build();

    const auto sliced = sliceWith (synth, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();
    ASSERT_EQ (sliced.report.takes.size(), 1u);
    const auto& take = sliced.report.takes.front();
    EXPECT_TRUE (take.cutAtLimit);
    // A cut at the limit fixes the length: the pre-margin plus the 0.5 s hold plus the 1.0 s tail.
    EXPECT_NEAR (take.length, SliceRules().preMargin + plan.hold + plan.maxTail, 0.001);

    const auto audio = readTake (folder.dir.getChildFile ("out").getChildFile (take.file));
    EXPECT_LT (std::abs (audio.getSample (0, audio.getNumSamples() - 1)), 1.0e-4f);   // faded, though still loud
    // The 1000 samples that start 2000 before the end still peak above 0.01, so the tone was cut
    // while audible.
    EXPECT_GT (TakeSlicer::peak (audio, audio.getNumSamples() - 2000, 1000), 0.01f);
}

TEST (SliceRun, OneGainForTheWholeInstrument)
{
    SyntheticInstrument synth;
    const auto plan = test::smallPlan();

    // Three separate folders, so the three runs of the same recording do not overwrite each other.
    Folder plain, quieter, normalized;
    const auto reference = sliceWith (synth, plan, plain.dir);
    SliceOptions minusSix;
    minusSix.gainDb = -6.0f;
    const auto lowered = sliceWith (synth, plan, quieter.dir, minusSix);
    SliceOptions toMinusOne;
    toMinusOne.normalizeDb = -1.0f;
    const auto loudest = sliceWith (synth, plan, normalized.dir, toMinusOne);
    ASSERT_TRUE (reference.result.wasOk() && lowered.result.wasOk() && loudest.result.wasOk());

    auto peakOfAll = -100.0f;

    for (size_t i = 0; i < reference.report.takes.size(); ++i)
    {
        const auto& a = reference.report.takes[i];
        // A fixed -6 dB gain lowers every take's peak by exactly 6 dB.
        EXPECT_NEAR (lowered.report.takes[i].peakDb, a.peakDb - 6.0f, 0.02f);

        // The same gain for every take: the layers keep their levels.
        EXPECT_NEAR (loudest.report.takes[i].peakDb - a.peakDb, loudest.report.gainDb, 0.02f);
        peakOfAll = std::max (peakOfAll, loudest.report.takes[i].peakDb);
    }

    // Normalizing to -1 dB puts the loudest take's peak at -1 dB. Because the gain is shared,
    // every other take sits below it by the same margin as before.
    EXPECT_NEAR (peakOfAll, -1.0f, 0.02f);
}

TEST (SliceRun, ReportsLatencyThatVaries)
{
    Folder folder;
    SyntheticInstrument synth;
    // extraLatency is indexed by the note's position in plan.allNotes(), not by its key.
    synth.extraLatency = [] (int note) { return note == 1 ? 0.003 : 0.0; };   // the second calibration note
    const auto sliced = sliceWith (synth, test::smallPlan(), folder.dir);
    ASSERT_TRUE (sliced.result.wasOk());
    EXPECT_NEAR (sliced.report.latencyMs, 7.3, 0.1);   // the median ignores the late one
    // Only one note is 3 ms late, so the spread between notes is 3 ms.
    EXPECT_NEAR (sliced.report.latencySpreadMs, 3.0, 0.1);
    EXPECT_TRUE (sliced.report.warnings.joinIntoString (" ").contains ("spread"));
}

TEST (SliceRun, MeasuresLatencyFromWhereASlowAttackLeavesTheFloor)
{
    // A pad: each note rises over 200 ms from 90 dB down; -40 dB of its peak comes 110 ms in.
    Folder folder;
    SyntheticInstrument synth;
    // Quiet noise, so the floor sits well below the -80 dB threshold used below.
    synth.attackSeconds = 0.2;
    synth.noiseDb = -120.0f;
    const auto sliced = sliceWith (synth, test::smallPlan(), folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();
    EXPECT_NEAR (sliced.report.latencyMs, 7.3, 0.5);

    // So every take starts the pre-margin before its note: it comes within 80 dB of its peak
    // a ninth of the attack after that.
    const SliceRules rules;

    for (const auto& take : sliced.report.takes)
    {
        const auto audio = readTake (folder.dir.getChildFile ("out").getChildFile (take.file));
        // The ramp is linear in dB from 90 down to 0 over 0.2 s, so -80 dB (1e-4 of peak) comes
        // 10/90 of the way in: 0.2/9 ≈ 22 ms after the onset.
        EXPECT_NEAR (firstAbove (audio, 1.0e-4f) / synth.sampleRate, rules.preMargin + synth.attackSeconds / 9.0, 0.002) << take.file;
    }
}

TEST (SliceRun, RefusesWhatIsNotARecordingOfThePlan)
{
    const auto plan = test::smallPlan();

    struct Case
    {
        const char* name;
        // Edits the instrument or the plan handed to SliceRun, never the plan that was recorded.
        std::function<void (SyntheticInstrument&, SamplingPlan&)> change;
        const char* message;
    };

    const Case cases[] = {
        { "silent", [] (SyntheticInstrument& s, SamplingPlan&) { s.silentKey = [] (int) { return true; }; }, "no sound where the calibration" },
        { "too short", [] (SyntheticInstrument&, SamplingPlan& p) { p.takes.back().note.time += 100.0; }, "long" },
        { "surround", [] (SyntheticInstrument& s, SamplingPlan&) { s.channels = 4; }, "mono and stereo" },
        // Its first 1.2 s cut off: the first note ends where the plan is silent.
        { "trimmed", [] (SyntheticInstrument& s, SamplingPlan&) { s.recordingStartsLate = 1.2; }, "started late or trimmed" },
        // Started half a second before the plan: every note is heard 507 ms after the plan's time.
        { "started early", [] (SyntheticInstrument& s, SamplingPlan&) { s.latency += 0.5; }, "not where the plan puts them" },
        // Another plan's: the calibration notes are heard at different delays.
        { "another plan", [] (SyntheticInstrument&, SamplingPlan& p) { p.gap = 0.1; p.build(); }, "not where the plan puts them" },
    };

    for (const auto& c : cases)
    {
        Folder folder;
        SyntheticInstrument synth;
        // recorded is what gets rendered and sliced is what SliceRun is told, so editing only
        // sliced creates a mismatch between the plan and the recording.
        auto recorded = plan;
        auto sliced = plan;
        c.change (synth, sliced);
        const auto recording = synth.renderToFile (recorded, folder.dir.getChildFile ("recording.wav"));
        auto reader = test::openReader (recording);
        SliceOptions options;
        options.folder = folder.dir.getChildFile ("out");
        SliceReport report;
        const auto result = SliceRun::run (sliced, *reader, options, report);
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << c.name << ": " << result.getErrorMessage();
        // A refused run writes no instrument file.
        EXPECT_FALSE (options.folder.getChildFile ("instrument.sfz").exists()) << c.name;
    }
}

TEST (SliceRun, AResumedRunEndsWithTheSameFiles)
{
    SyntheticInstrument synth;
    const auto plan = test::smallPlan();

    Folder whole, resumed;
    ASSERT_TRUE (sliceWith (synth, plan, whole.dir).result.wasOk());

    // What a kill after five takes leaves: their files and journal lines, half of the sixth line,
    // and no instrument or report yet.
    ASSERT_TRUE (sliceWith (synth, plan, resumed.dir).result.wasOk());
    const auto out = resumed.dir.getChildFile ("out");
    const auto journal = out.getChildFile (SliceRun::journalFileName);
    juce::StringArray lines;
    lines.addLines (journal.loadFileAsString());
    lines.removeEmptyStrings();
    // At least the header and six lines must exist before five take lines are kept.
    ASSERT_GT (lines.size(), 6);
    lines.removeRange (6, lines.size()); // the header and five takes
    // Appends a cut-off start of the next entry, so resuming must tolerate a partial last line.
    ASSERT_TRUE (journal.replaceWithText (lines.joinIntoString ("\n") + "\n{\"index\": 5, \"fi"));

    // Deletes every output file that the kept journal lines do not name, which removes later
    // takes, the instrument and the report while keeping the journal itself.
    for (const auto& file : out.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (file != journal && ! lines.joinIntoString ("\n").contains (file.getFileName()))
            file.deleteFile();

    SliceOptions resume;
    resume.resume = true;
    const auto finished = sliceWith (synth, plan, resumed.dir, resume);
    ASSERT_TRUE (finished.result.wasOk()) << finished.result.getErrorMessage();
    // Only the five journalled takes are reused; the remaining takes are sliced again.
    EXPECT_EQ (finished.report.resumedTakes, 5);

    const auto files = whole.dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ (files.size(), resumed.dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size());

    // Byte-for-byte comparison of each file by its path relative to out. This works because the
    // renderer's fixed noise seed makes both recordings identical.
    for (const auto& file : files)
    {
        const auto other = resumed.dir.getChildFile ("out").getChildFile (file.getRelativePathFrom (whole.dir.getChildFile ("out")));
        juce::MemoryBlock a, b;
        file.loadFileAsData (a);
        other.loadFileAsData (b);
        EXPECT_TRUE (a == b) << file.getRelativePathFrom (whole.dir);
    }

    // A journal of another run is not continued.
    SliceOptions otherName;
    otherName.resume = true;
    otherName.name = "other";
    // Resuming under a different name must be refused because the journal belongs to another run.
    const auto refused = sliceWith (synth, plan, resumed.dir, otherName);
    EXPECT_TRUE (refused.result.getErrorMessage().contains ("another plan"));
}

TEST (SliceRun, ANameThatHadToChangeIsSaid)
{
    Folder folder;
    SyntheticInstrument synth;
    SliceOptions options;
    options.name = "pi*no?";
    const auto sliced = sliceWith (synth, test::smallPlan(), folder.dir, options);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();
    EXPECT_EQ (sliced.report.name, "pino");
    EXPECT_TRUE (sliced.report.warnings.contains ("The name 'pi*no?' is saved as 'pino': a file name cannot hold '*' or '?'"))
        << sliced.report.warnings.joinIntoString ("; ");
    EXPECT_TRUE (folder.dir.getChildFile ("out/pino.sfz").existsAsFile());
}

TEST (SliceRun, HeldNotesLoopInTuneWithoutClicksAndEndWithTheirMeasuredRelease)
{
    auto organ = steadyInstrument();
    // Key 54 is rendered 7 cents sharp, so its loop must fit the measured period and not the
    // period of the nominal key.
    organ.detuneCents = [] (int key) { return key == 54 ? 7.0 : 0.0; };   // measured periods, not the key's
    const auto plan = heldPlan();

    Folder folder;
    const auto sliced = sliceWith (organ, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();

    for (const auto& take : sliced.report.takes)
    {
        ASSERT_TRUE (take.loop.has_value()) << take.file << ": " << take.noLoop;
        EXPECT_TRUE (take.sustains) << take.file;
        EXPECT_EQ (take.noteOff, "ends") << take.file;
        ASSERT_TRUE (take.release.has_value()) << take.file;
        EXPECT_NEAR (*take.release, 0.5, 0.05) << take.file;

        // The loop, read back from the file: whole periods of the note as played, no click.
        juce::StringPairArray metadata;
        const auto audio = readTake (folder.dir.getChildFile ("out").getChildFile (take.file), &metadata);
        EXPECT_EQ (metadata["NumSampleLoops"], "1") << take.file;
        EXPECT_EQ (metadata["Loop0Start"].getIntValue(), take.loop->start) << take.file;
        EXPECT_EQ (metadata["Loop0End"].getIntValue(), take.loop->end) << take.file;

        // The same frequency the renderer uses, with 0.07 semitone (7 cents) added for key 54.
        const auto frequency = 440.0 * std::pow (2.0, (take.key - 69 + (take.key == 54 ? 0.07 : 0.0)) / 12.0);
        int periods = 0;
        const auto loopLength = take.loop->end - take.loop->start + 1;
        // The period in samples assumes 48 kHz; the loop length must hold a whole number of
        // periods within LoopJudge::mostCents.
        EXPECT_LE (std::abs (LoopJudge::centsFromWholePeriods (loopLength, 48000.0 / frequency, periods)), LoopJudge::mostCents) << take.file;
        EXPECT_LT (LoopJudge::clickScore (audio, take.loop->start, take.loop->end + 1), 1.0f) << take.file;
        EXPECT_GE (loopLength, 24000) << take.file;                     // half a second or more
        // The loop must end before (0.005 + hold) seconds, which is 72240 samples for the 1.5 s
        // hold.
        EXPECT_LT (take.loop->end, static_cast<int> ((0.005 + plan.hold) * 48000.0)) << take.file;   // before the note-off
    }

    const auto sfz = folder.dir.getChildFile ("out/instrument.sfz").loadFileAsString();
    EXPECT_TRUE (sfz.contains ("loop_mode=no_loop")) << sfz;     // the global default; each region loops
    // The lines are rejoined, and a positive index means loop_continuous appears after the file's
    // first character.
    EXPECT_EQ (juce::StringArray::fromLines (sfz).joinIntoString ("\n").indexOf ("loop_mode=loop_continuous") > 0, true);
    EXPECT_TRUE (sfz.contains ("ampeg_release=0.5")) << sfz;
}

TEST (SliceRun, WhatNoteOffDoesIsMeasured)
{
    struct Case
    {
        const char* what;
        // Both rates are in dB per second; equal rates mean the note-off changes nothing.
        double decay, release;     // dB per second while held and after the note-off
        double hold;
        const char* noteOff;
        bool oneShot;
    };

    // A damper at 80 dB/s against 6 dB/s while held gives "ends". Equal rates give "rings". For
    // the drum, 150 dB/s over a 1 s hold takes it 150 dB down by its note-off, where the renderer
    // stops, which gives "died".
    const Case cases[] = {
        { "a piano: the damper ends the note", 6.0, 80.0, 0.5, "ends", false },
        { "a mallet: note-off changes nothing", 20.0, 20.0, 0.5, "rings", true },
        { "a drum held long: rung out before its note-off", 150.0, 150.0, 1.0, "died", true },
    };

    for (const auto& c : cases)
    {
        SyntheticInstrument synth;
        synth.decayPerSecond = c.decay;
        synth.releasePerSecond = c.release;
        auto plan = test::smallPlan();
        plan.hold = c.hold;
        plan.build();

        Folder folder;
        const auto sliced = sliceWith (synth, plan, folder.dir);
        ASSERT_TRUE (sliced.result.wasOk()) << c.what << ": " << sliced.result.getErrorMessage();

        for (const auto& take : sliced.report.takes)
        {
            EXPECT_EQ (take.noteOff, c.noteOff) << c.what << ": " << take.file;
            EXPECT_FALSE (take.loop.has_value()) << c.what << ": " << take.file;   // nothing steady to loop
            EXPECT_FALSE (take.flags().contains ("no-loop")) << c.what << ": " << take.file;
        }

        const auto sfz = folder.dir.getChildFile ("out/instrument.sfz").loadFileAsString();
        // A one-shot region and ampeg_release exclude each other in every case.
        EXPECT_EQ (sfz.contains ("loop_mode=one_shot"), c.oneShot) << c.what;
        EXPECT_EQ (sfz.contains ("ampeg_release="), ! c.oneShot) << c.what;
        EXPECT_TRUE (sfz.contains ("pitch_keycenter=54")) << c.what;   // pitched either way: keys between play transposed
    }
}

TEST (SliceRun, LoopsOffWritesNone)
{
    const auto organ = steadyInstrument();
    const auto plan = heldPlan();

    Folder folder;
    SliceOptions options;
    // Clearing the optional loop settings turns the loop search off.
    options.loops.reset();
    const auto sliced = sliceWith (organ, plan, folder.dir, options);
    ASSERT_TRUE (sliced.result.wasOk());

    for (const auto& take : sliced.report.takes)
    {
        EXPECT_FALSE (take.loop.has_value());
        // No reason for a missing loop is given, because no search ran.
        EXPECT_TRUE (take.noLoop.isEmpty());
        EXPECT_TRUE (take.flags().isEmpty()) << take.flags().joinIntoString (",");
    }

    EXPECT_FALSE (folder.dir.getChildFile ("out/instrument.sfz").loadFileAsString().contains ("loop_continuous"));
}

TEST (SliceRun, AnInstrumentThatNeverLetsItsNotesGoIsSaid)
{
    auto stuck = steadyInstrument();
    // With no release the note never decays after its note-off, so every take runs to the tail
    // limit.
    stuck.releasePerSecond = 0.0;
    const auto plan = heldPlan();

    Folder folder;
    const auto sliced = sliceWith (stuck, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();

    for (const auto& take : sliced.report.takes)
    {
        EXPECT_EQ (take.noteOff, "rings") << take.file;
        EXPECT_TRUE (take.loop.has_value()) << take.file << ": " << take.noLoop;
        EXPECT_TRUE (take.cutAtLimit) << take.file;
    }

    EXPECT_TRUE (sliced.report.warnings.joinIntoString ("\n").contains ("did not stop at their note-off")) << sliced.report.warnings.joinIntoString ("\n");

    // Looped notes still end when let go: never one-shot.
    EXPECT_FALSE (folder.dir.getChildFile ("out/instrument.sfz").loadFileAsString().contains ("one_shot"));
}

TEST (SliceRun, ReleaseSamplesPlayAtNoteOffQuieterTheLongerTheNoteWasHeld)
{
    // A piano-like instrument: 6 dB/s while held, its damper 120 dB/s.
    SyntheticInstrument piano;
    piano.decayPerSecond = 6.0;
    auto plan = test::smallPlan();
    plan.releaseSamples = true;
    plan.build();

    Folder folder;
    const auto sliced = sliceWith (piano, plan, folder.dir);
    ASSERT_TRUE (sliced.result.wasOk()) << sliced.result.getErrorMessage();
    const auto out = folder.dir.getChildFile ("out");

    for (const auto& take : sliced.report.takes)
    {
        ASSERT_TRUE (out.getChildFile (take.releaseFile).existsAsFile()) << take.file;

        // The release file is the take from its note-off on.
        const auto whole = readTake (out.getChildFile (take.file));
        const auto release = readTake (out.getChildFile (take.releaseFile));
        const auto from = whole.getNumSamples() - release.getNumSamples();
        // The release file starts at the note-off, (0.005 + 0.5) s × 48000 ≈ 24240 samples in,
        // within 2 samples.
        EXPECT_NEAR (from, static_cast<int> ((0.005 + plan.hold) * 48000.0), 2) << take.file;
        // Equal samples mean the release is the take's own audio, copied without gain or fade at
        // that point.
        EXPECT_EQ (release.getSample (0, 100), whole.getSample (0, from + 100)) << take.file;

        ASSERT_TRUE (take.releaseDecay.has_value()) << take.file;
        // The hold decay is measured from the take and should match the 6 dB/s that was rendered.
        EXPECT_NEAR (*take.releaseDecay, 6.0, 0.3) << take.file;
    }

    const auto sfz = out.getChildFile ("instrument.sfz").loadFileAsString();
    EXPECT_EQ (juce::StringArray::fromLines (sfz).joinIntoString ("\n").indexOf ("trigger=release") > 0, true);
    // The text shrinks by 15 characters (the length of "trigger=release") for each occurrence, so
    // this asserts one release region per take.
    EXPECT_EQ (sfz.length() - sfz.replace ("trigger=release", "").length(), 15 * static_cast<int> (sliced.report.takes.size()));
    EXPECT_TRUE (sfz.contains ("rt_decay=6")) << sfz;
    EXPECT_TRUE (sfz.contains ("volume=3")) << sfz;           // 6 dB/s over the 0.5 s hold it was recorded after
    EXPECT_TRUE (sfz.contains ("ampeg_release=0.010 ")) << sfz; // the note makes way for its release

    const auto preset = out.getChildFile ("instrument.dspreset").loadFileAsString();
    EXPECT_TRUE (preset.contains ("trigger=\"release\"")) << preset;
}
