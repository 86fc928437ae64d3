// A whole sampling run in the app's classes, against a synth looped back into an audio device of
// our own: the recording on disk, the notes on the recording's clock, the instrument at the end,
// and each way a run stops early with what was recorded kept.

#include "LoopbackSynth.h"
#include "SmallPlan.h"
#include "sampling/SamplingRun.h"
#include "engine/RecordingFile.h"
#include "engine/EngineTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace
{
    // The loopback device runs at 48000 Hz with 256-sample blocks. The latency expected below is
    // one block, 256 / 48000 ≈ 5.33 ms.
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    // Keys 57 and 69, shown as A3 and A4, at velocities 50 and 120. The tests expect four takes in
    // the order A3 v50, A3 v120, A4 v50, A4 v120.
    SamplingPlan smallPlan() { return test::smallPlan (57, 69, { 50, 120 }, 0.4, 1.0); }

    // Gives the run a device manager whose only current type is the loopback device, and the synth
    // as its MIDI output. No page is involved.
    struct RunFixture : ::testing::Test
    {
        RunFixture()
        {
            devices.addAudioDeviceType (std::make_unique<LoopbackDeviceType> (synth, rate, block, 8.0));
            devices.setCurrentAudioDeviceType (LoopbackDeviceType::typeName, true);
            EXPECT_EQ (devices.initialise (1, 2, nullptr, false), juce::String());
        }

        // The run is destroyed before the device is closed, so it stops using the device first.
        // The device manager is declared after the synth, so it is destroyed before the synth.
        ~RunFixture() override
        {
            run.reset();
            devices.closeAudioDevice();
        }

        // Returns the result of start without waiting. Every change notification is counted so the
        // test can check the run reported its progress.
        juce::Result start (SamplingPlan plan = smallPlan())
        {
            run = std::make_unique<SamplingRun> (devices, synth);
            run->onChange = [this] { ++changes; };
            SamplingRun::Setup setup;
            setup.plan = std::move (plan);
            setup.folder = temp.folder.getChildFile ("Synth");
            setup.name = "synth";
            setup.loops = false;
            return run->start (setup);
        }

        bool waitFor (SamplingRun::Phase phase, int ms = 30000)
        {
            // Pumps messages until the run reports the phase or ms milliseconds have passed.
            return pumpUntil ([this, phase] { return run->getStatus().phase == phase; }, ms);
        }

        juce::File recording() const { return temp.folder.getChildFile ("Synth").getChildFile (SamplingRun::recordingFileName); }

        TemporaryFolder temp;
        LoopbackSynth synth;
        juce::AudioDeviceManager devices;
        std::unique_ptr<SamplingRun> run;
        int changes = 0;
    };
}

TEST_F (RunFixture, APlanBecomesAnInstrumentWithTakesOnTheirNotes)
{
    ASSERT_TRUE (start().wasOk());
    // Start moves to recording before it returns.
    EXPECT_EQ (run->getStatus().phase, SamplingRun::Phase::recording);
    ASSERT_TRUE (waitFor (SamplingRun::Phase::done)) << run->getStatus().message;

    const auto& report = run->getReport();
    ASSERT_EQ (report.takes.size(), 4u);

    // The synth answers one block after the note: the calibration notes measure exactly that.
    EXPECT_NEAR (report.latencyMs, 1000.0 * block / rate, 0.1);
    EXPECT_LT (report.latencySpreadMs, 0.05);

    for (const auto& take : report.takes)
    {
        EXPECT_TRUE (take.flags().isEmpty()) << take.file << ": " << take.flags().joinIntoString (",");
        ASSERT_TRUE (take.cents.has_value());
        EXPECT_LT (std::abs (*take.cents), 2.0);
        EXPECT_TRUE (temp.folder.getChildFile ("Synth").getChildFile (take.file).existsAsFile());
    }

    // Take 0 is A3 at velocity 50 and take 1 is A3 at velocity 120, so the first should be
    // quieter.
    EXPECT_LT (report.takes[0].levelDb, report.takes[1].levelDb);
    EXPECT_TRUE (run->getStatus().flags.isEmpty());
    EXPECT_DOUBLE_EQ (run->getStatus().fraction, 1.0);
    // More than three change notifications over the whole run.
    EXPECT_GT (changes, 3);

    // The recording stays beside the instrument: the whole plan, and a second past it.
    auto opened = RecordingFile::open (recording());
    ASSERT_NE (opened.reader, nullptr);
    // The full plan's events at 48000 Hz, plus 48000 samples for the extra second.
    EXPECT_EQ (opened.reader->lengthInSamples, PlanEvents::fromPlan (smallPlan(), rate).length + static_cast<juce::int64> (rate));
    EXPECT_EQ (synth.heldAtEnd.load(), 0);
}

TEST_F (RunFixture, AudioLostOnTheWayIsFilledSoLaterNotesKeepTheirPlace)
{
    // The drop starts 3000 samples before the second take's note, at its note time × 48000, and
    // removes 700 samples.
    synth.dropAt = static_cast<juce::int64> (smallPlan().takes[1].note.time * rate) - 3000;
    synth.dropLength = 700;
    ASSERT_TRUE (start().wasOk());
    ASSERT_TRUE (waitFor (SamplingRun::Phase::done)) << run->getStatus().message;

    EXPECT_EQ (run->getStatus().dropouts, 1);
    // The dropout flag is the last in the status flags.
    EXPECT_TRUE (run->getStatus().flags[run->getStatus().flags.size() - 1].startsWith ("AUDIO DROPOUTS: 1"));

    // Takes after the gap start where their notes do, as those before it.
    for (const auto& take : run->getReport().takes)
        EXPECT_TRUE (take.flags().isEmpty()) << take.file;

    auto opened = RecordingFile::open (recording());
    ASSERT_NE (opened.reader, nullptr);
    // The recording is as long as an undamaged run's, because the 700 lost samples were filled
    // rather than left out.
    EXPECT_EQ (opened.reader->lengthInSamples, PlanEvents::fromPlan (smallPlan(), rate).length + static_cast<juce::int64> (rate));
}

TEST_F (RunFixture, ASilentSynthStopsTheRunAfterTheCalibrationNotes)
{
    synth.muted = true;
    ASSERT_TRUE (start().wasOk());
    ASSERT_TRUE (waitFor (SamplingRun::Phase::failed));
    EXPECT_TRUE (run->getStatus().message.startsWith ("NO SOUND FROM THE SYNTH")) << run->getStatus().message;

    // It stopped at the warm-up note, not at the plan's end, and kept what it recorded.
    auto opened = RecordingFile::open (recording());
    ASSERT_NE (opened.reader, nullptr);
    const auto warmUp = static_cast<juce::int64> (smallPlan().warmUp.time * rate);
    // The recording ends within one second either side of the warm-up note, well short of the
    // plan's end.
    EXPECT_GE (opened.reader->lengthInSamples, warmUp - static_cast<juce::int64> (rate));
    EXPECT_LT (opened.reader->lengthInSamples, warmUp + static_cast<juce::int64> (rate));
    EXPECT_GE (synth.heldAtEnd.load(), 0) << "the synth was told the run ended";
}

TEST_F (RunFixture, ADiskFillingUpStopsTheRunWithTheRecordingKept)
{
    // Starts at 1 GiB of free space. It is atomic so the test can lower it while the run is going.
    std::atomic<juce::int64> free { 1024LL * 1024 * 1024 };
    run = std::make_unique<SamplingRun> (devices, synth);
    run->freeSpace = [&free] (const juce::File&) { return free.load(); };
    SamplingRun::Setup setup;
    setup.plan = smallPlan();
    setup.folder = temp.folder.getChildFile ("Synth");
    ASSERT_TRUE (run->start (setup).wasOk());
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.startsWith ("A3"); }, 20000));

    // One byte below the reserve, which must stop the run within 2000 ms.
    free = SamplingRun::diskReserve - 1;
    ASSERT_TRUE (waitFor (SamplingRun::Phase::failed, 2000));
    EXPECT_TRUE (run->getStatus().message.startsWith ("THE DISK IS NEARLY FULL")) << run->getStatus().message;
    EXPECT_TRUE (RecordingFile::open (recording()).reader != nullptr);
    EXPECT_FALSE (SamplingRun::unfinishedRunIn (setup.folder).isEmpty()) << "it can be resumed once there is room";

    // Without the room for the recording and the instrument, a run does not start.
    run = std::make_unique<SamplingRun> (devices, synth);
    // 1000 bytes is too little for the recording and the instrument. A fresh folder is used so the
    // unfinished run in "Synth" is not touched.
    run->freeSpace = [] (const juce::File&) { return juce::int64 (1000); };
    setup.folder = temp.folder.getChildFile ("Other");
    const auto refused = run->start (setup);
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("NOT ENOUGH DISK SPACE")) << refused.getErrorMessage();
}

TEST_F (RunFixture, ASynthThatGoesAwayStopsTheRun)
{
    ASSERT_TRUE (start().wasOk());
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.startsWith ("A3"); }, 20000));
    // The synth is disconnected after the run has reached its first take.
    synth.connected = false;

    ASSERT_TRUE (waitFor (SamplingRun::Phase::failed, 2000));
    EXPECT_TRUE (run->getStatus().message.startsWith ("THE MIDI CONNECTION TO THE SYNTH WAS LOST")) << run->getStatus().message;
    EXPECT_TRUE (RecordingFile::open (recording()).reader != nullptr);
}

TEST_F (RunFixture, CancelLetsGoOfTheNotesAndKeepsTheRecording)
{
    // Held 4 s (half a second at the device's speed): cancelled in the middle of the first hold.
    auto plan = smallPlan();
    plan.hold = 4.0;
    // Built again so the takes are laid out for the new hold.
    plan.build();
    const auto firstTake = plan.takes[0].note;
    ASSERT_TRUE (start (plan).wasOk());
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.startsWith ("A3"); }, 20000));
    // Pumps further into the first take's hold before cancelling.
    pumpMessages (150);
    run->cancel();

    // Cancel takes effect before it returns, with no pumping needed.
    EXPECT_EQ (run->getStatus().phase, SamplingRun::Phase::cancelled);
    EXPECT_EQ (run->getStatus().message, "CANCELLED: THE RECORDING SO FAR IS KEPT");
    EXPECT_EQ (synth.heldAtEnd.load(), 1) << "the note held at the cancel";

    auto opened = RecordingFile::open (recording());
    ASSERT_NE (opened.reader, nullptr);
    // The recording reaches past the first take's note, so the audio up to the cancel was kept.
    EXPECT_GT (opened.reader->lengthInSamples, static_cast<juce::int64> (firstTake.time * rate));

    // Nothing more is written once it is cancelled.
    const auto size = recording().getSize();
    pumpMessages (300);
    EXPECT_EQ (recording().getSize(), size);
}

TEST_F (RunFixture, ARunThatCannotStartSaysWhyAndStartsNothing)
{
    // Each case names itself, breaks one precondition, and gives the words the refusal must start
    // with.
    struct Case
    {
        const char* name;
        std::function<void (RunFixture&, SamplingPlan&)> arrange;
        const char* words;
    };

    const Case cases[] {
        { "no MIDI connection", [] (RunFixture& f, SamplingPlan&) { f.synth.connected = false; }, "NO MIDI CONNECTION" },
        { "no audio device", [] (RunFixture& f, SamplingPlan&) { f.devices.closeAudioDevice(); }, "NO AUDIO DEVICE" },
        { "an empty plan", [] (RunFixture&, SamplingPlan& p) { p.takes.clear(); }, "THE PLAN HAS NO NOTES" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Restores what an earlier case broke: the connection here, and a closed device just
        // below.
        synth.connected = true;

        if (devices.getCurrentAudioDevice() == nullptr)
            devices.restartLastAudioDevice();

        auto plan = smallPlan();
        c.arrange (*this, plan);
        const auto result = start (plan);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.words)) << result.getErrorMessage();
        // A refused start creates no recording at all.
        EXPECT_FALSE (recording().exists());
    }
}

TEST_F (RunFixture, AStoppedRunResumesWhereItStoppedAndMakesTheWholeInstrument)
{
    auto plan = smallPlan();
    // With a 2 s hold and a rebuilt plan, the third take lasts long enough to be caught partway
    // through.
    plan.hold = 2.0;
    plan.build();
    ASSERT_TRUE (start (plan).wasOk());

    // Stopped in the third take: the first two are recorded whole.
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.contains ("3 of 4"); }, 30000));
    run->cancel();
    const auto folder = temp.folder.getChildFile ("Synth");
    // Only the first two takes are complete, so the resume point is the third take, A4 v50.
    EXPECT_EQ (SamplingRun::unfinishedRunIn (folder), "A4 v50 rr1, 3 of 4");

    // Resumed on a device that answers later (another block size): the rest is measured apart.
    run.reset();
    devices.closeAudioDevice();
    devices.removeAudioDeviceType (devices.getCurrentDeviceTypeObject());
    // Blocks of 4 × 256 = 1024 samples make the synth answer about 21.3 ms late, where the first
    // device answered in 5.33 ms.
    devices.addAudioDeviceType (std::make_unique<LoopbackDeviceType> (synth, rate, 4 * block, 8.0));
    devices.setCurrentAudioDeviceType (LoopbackDeviceType::typeName, true);
    ASSERT_EQ (devices.initialise (1, 2, nullptr, false), juce::String());

    run = std::make_unique<SamplingRun> (devices, synth);
    ASSERT_TRUE (run->resume (folder, false).wasOk());
    // Waits for a take other than A3, which shows the resumed run has moved past the takes it
    // kept.
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.contains ("of 4") && ! run->getStatus().take.startsWith ("A3"); }, 30000))
        << run->getStatus().take;
    EXPECT_TRUE (run->getStatus().take.startsWith ("A4 v50")) << "it goes on from the take it stopped in";
    ASSERT_TRUE (waitFor (SamplingRun::Phase::done)) << run->getStatus().message;

    const auto& report = run->getReport();
    ASSERT_EQ (report.takes.size(), 4u);

    for (const auto& take : report.takes)
    {
        EXPECT_TRUE (take.flags().isEmpty()) << take.file << ": " << take.flags().joinIntoString (",");
        ASSERT_TRUE (take.cents.has_value());
        EXPECT_LT (std::abs (*take.cents), 2.0);
    }

    // Every take starts at its note, the pre-margin into its file, before and after the resume.
    for (const auto& take : report.takes)
    {
        auto opened = RecordingFile::open (folder.getChildFile (take.file));
        ASSERT_NE (opened.reader, nullptr);
        juce::AudioBuffer<float> audio (1, 2000);
        // Reads the first 2000 samples of each take's file.
        opened.reader->read (&audio, 0, 2000, 0, true, false);
        const auto peak = audio.getMagnitude (0, 0, 2000);
        int sound = 0;

        // Finds the first sample louder than 0.1% of the peak, which is where the note's sound
        // begins.
        while (sound < 2000 && std::abs (audio.getSample (0, sound)) < 1.0e-3f * peak)
            ++sound;

        // 0.005 s is 240 samples at 48000 Hz, and 0.0002 s allows about ±10 samples. This holds
        // for takes recorded at both latencies.
        EXPECT_NEAR (sound / rate, 0.005, 0.0002) << take.file;
    }

    // The resumed takes are as loud as the first ones at the same velocity: nothing cut.
    EXPECT_NEAR (report.takes[2].levelDb, report.takes[0].levelDb, 0.5);
    // Takes 2 and 3 are A4 at velocities 50 and 120, compared with the A3 takes at the same
    // velocities.
    EXPECT_NEAR (report.takes[3].levelDb, report.takes[1].levelDb, 0.5);
    // The resumed part of the run is recorded into a second file beside the first.
    EXPECT_TRUE (folder.getChildFile ("recording-2.wav").existsAsFile());
    EXPECT_TRUE (SamplingRun::unfinishedRunIn (folder).isEmpty());
}

TEST_F (RunFixture, AResumeAtAnotherSampleRateIsRefusedBeforeItRecords)
{
    auto plan = smallPlan();
    plan.hold = 2.0;
    plan.build();
    ASSERT_TRUE (start (plan).wasOk());
    ASSERT_TRUE (pumpUntil ([this] { return run->getStatus().take.contains ("2 of 4"); }, 30000));
    run->cancel();
    run.reset();

    devices.closeAudioDevice();
    devices.removeAudioDeviceType (devices.getCurrentDeviceTypeObject());
    // Only the sample rate changes, from 48000 Hz to 44100 Hz. The block size stays the same.
    devices.addAudioDeviceType (std::make_unique<LoopbackDeviceType> (synth, 44100.0, block, 8.0));
    devices.setCurrentAudioDeviceType (LoopbackDeviceType::typeName, true);
    ASSERT_EQ (devices.initialise (1, 2, nullptr, false), juce::String());

    const auto folder = temp.folder.getChildFile ("Synth");
    run = std::make_unique<SamplingRun> (devices, synth);
    const auto refused = run->resume (folder, false);
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("THE RUN WAS RECORDED AT 48000 HZ")) << refused.getErrorMessage();
    // The refusal comes before any audio is recorded into a second file.
    EXPECT_FALSE (folder.getChildFile ("recording-2.wav").exists());
    EXPECT_FALSE (SamplingRun::unfinishedRunIn (folder).isEmpty()) << "still there to resume at its own rate";
}
