/*
 * Runs one sampling session on the message thread, polled by a 20 Hz timer, along three routes.
 * record plays a plan, or the rest of one, over MIDI while a SamplingRecorder records it.
 * startHosted hands the whole plan to a PluginPlayerProcess. resume rebuilds the run from the
 * plan.json and run.json a folder holds. Each recording route ends in startSlicing, which gives
 * the plan, the options and the parts to a Slicer thread; the timer reads its atomics and copies
 * its report once it has finished. Status holds everything the page shows, and onChange follows
 * each change.
 */
#include "SamplingRun.h"

#include "engine/RecordingFile.h"
#include "RunSummary.h"
#include "engine/instruments/Instrument.h"

#include <cmath>

namespace corvel
{
    /** Slices the finished recording away from the message thread. */
    class SamplingRun::Slicer : public juce::Thread
    {
    public:
        Slicer (const SamplingPlan& p, SliceOptions o, RunSegments s)
            : juce::Thread ("Corvel slicing"), plan (p), options (std::move (o)), segments (std::move (s))
        {
            // SliceRun sees stop requests through this pointer. Both live in the Slicer, so the
            // pointer stays valid as long as the options do.
            options.stop = &stopping;
        }

        /** Stops after the take it is on (the journal keeps what is done) and waits for that. */
        ~Slicer() override
        {
            // The flag is set before stopThread(-1), which waits without a time limit. Destroying
            // a Slicer therefore waits for the take being sliced.
            stopping.store (true);
            stopThread (-1);
        }

        void run() override
        {
            std::unique_ptr<juce::AudioFormatReader> recording;

            if (const auto opened = segments.open (plan, options.folder, options.rules, recording); opened.failed())
            {
                result = juce::Result::fail ("THE RECORDING CANNOT BE READ: " + opened.getErrorMessage().toUpperCase());
            }
            else
            {
                result = SliceRun::run (plan, *recording, options, report, [this] (int done, int total)
                {
                    // Progress runs from 0 to 1; a total of zero counts as done.
                    fraction.store (total > 0 ? static_cast<double> (done) / total : 1.0);
                });
            }

            // Set last, after result and report are filled, because the timer reads them only once
            // this is true.
            finished.store (true);
        }

        std::atomic<bool> stopping { false };
        const SamplingPlan& plan;
        SliceOptions options;
        const RunSegments segments;
        SliceReport report;
        juce::Result result = juce::Result::ok();
        std::atomic<double> fraction { 0.0 };
        std::atomic<bool> finished { false };
    };

    SamplingRun::SamplingRun (juce::AudioDeviceManager& d, PlanMidiOutput& m) : devices (d), midi (m)
    {
    }

    SamplingRun::~SamplingRun()
    {
        // The timer stops first so no callback runs during teardown. The audio callback is removed
        // before its recorder is freed, and the slicer's destructor waits for its thread.
        stopTimer();
        player.reset();
        stopRecording();
        slicer.reset();
    }

    juce::Result SamplingRun::checkBeforeRecording (int channels)
    {
        if (! setup.folder.createDirectory())
            return juce::Result::fail ("CANNOT MAKE THE FOLDER " + setup.folder.getFullPathName());

        // The recording, the samples and the rest: about twice the recording.
        const auto needed = 2 * part.recordingBytes (sampleRate, channels);

        if (freeSpace (setup.folder) < needed)
            return juce::Result::fail ("NOT ENOUGH DISK SPACE: THE RUN NEEDS " + juce::File::descriptionOfSizeInBytes (needed).toUpperCase());

        return juce::Result::ok();
    }

    juce::Result SamplingRun::start (const Setup& toRun)
    {
        setup = toRun;

        if (setup.plan.takes.empty())
            return juce::Result::fail ("THE PLAN HAS NO NOTES");

        // A fresh run drops any parts from before. Its only part starts at take 0 with no shift,
        // and plan.json is written.
        segments = {};
        return record (setup.plan, { segments.nextFileName(), 0, 0.0 }, true);
    }

    juce::Result SamplingRun::startHosted (const Setup& toRun, const juce::String& plugin, const juce::String& pluginName, const juce::File& tool)
    {
        setup = toRun;

        if (setup.plan.takes.empty())
            return juce::Result::fail ("THE PLAN HAS NO NOTES");

        part = setup.plan;
        // The hosted player renders at a fixed 48000 Hz. The disk check assumes two channels at
        // that rate.
        sampleRate = 48000.0;

        if (auto checked = checkBeforeRecording (2); checked.failed())
            return checked;

        const auto planFile = setup.folder.getChildFile (planFileName);

        if (! planFile.replaceWithText (juce::JSON::toString (setup.plan.toJson())))
            return juce::Result::fail ("CANNOT WRITE IN " + setup.folder.getFullPathName());

        // Played again whole if stopped: it is quick, so nothing is noted to resume.
        segments = {};
        // Only one part is noted, because a stopped hosted run is played again whole.
        segments.segments.push_back ({ segments.nextFileName(), 0, 0.0 });
        player = std::make_unique<PluginPlayerProcess> (tool, plugin, planFile, setup.folder.getChildFile (segments.segments.front().file),
                                                        sampleRate);
        player->start();
        // Resetting status leaves the phase at recording, which is what makes the timer poll the
        // player.
        status = {};
        status.take = "PLAYING " + pluginName.toUpperCase();
        startTimerHz (20);
        changed();
        return juce::Result::ok();
    }

    juce::String SamplingRun::unfinishedRunIn (const juce::File& folder)
    {
        const auto saved = RunSegments::read (folder);
        juce::String error;
        const auto plan = SamplingPlan::fromJson (juce::JSON::parse (folder.getChildFile (planFileName)), error);

        // A folder with a slice report holds a finished run. A folder missing either file holds no
        // run.
        if (! saved.has_value() || ! plan.has_value() || folder.getChildFile (SliceRun::reportFileName).exists())
            return {};

        const auto& last = saved->segments.back();
        const auto opened = RecordingFile::open (folder.getChildFile (last.file));
        // An unreadable last recording counts as holding none of its takes, so the run goes on
        // from that part's first take.
        const auto next = opened.reader == nullptr ? last.firstTake
                                                   : RunSegments::nextTake (*plan, last, opened.reader->lengthInSamples, opened.reader->sampleRate);
        return next >= static_cast<int> (plan->takes.size()) ? juce::String ("EVERY NOTE RECORDED") : RunSummary::takeLine (*plan, next);
    }

    juce::Result SamplingRun::resume (const juce::File& folder, bool loops)
    {
        juce::String error;
        const auto plan = SamplingPlan::fromJson (juce::JSON::parse (folder.getChildFile (planFileName)), error);
        auto saved = RunSegments::read (folder);

        if (! plan.has_value() || ! saved.has_value())
            return juce::Result::fail ("NOTHING TO RESUME IN " + folder.getFullPathName());

        // Everything but the plan, folder and loops takes its default; the name becomes the
        // folder's name.
        setup = {};
        setup.plan = *plan;
        setup.folder = folder;
        setup.name = folder.getFileName();
        setup.loops = loops;
        segments = *saved;

        // From the first take the last recording did not hold whole; a recording that holds none
        // is made again.
        const auto last = segments.segments.back();
        const auto opened = RecordingFile::open (folder.getChildFile (last.file));
        const auto next = opened.reader == nullptr ? last.firstTake
                                                   : RunSegments::nextTake (setup.plan, last, opened.reader->lengthInSamples, opened.reader->sampleRate);

        // A last part that holds none of its takes is removed, so the part record adds takes its
        // place.
        if (next == last.firstTake)
            segments.segments.pop_back();

        // Parts at two rates cannot be read as one recording.
        if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && opened.reader != nullptr
            && ! juce::approximatelyEqual (device->getCurrentSampleRate(), opened.reader->sampleRate)
            && next < static_cast<int> (setup.plan.takes.size()))
            return juce::Result::fail ("THE RUN WAS RECORDED AT " + juce::String (opened.reader->sampleRate, 0)
                                       + " HZ: SET THE AUDIO DEVICE TO THAT RATE IN SETTINGS, THEN RESUME");

        // With every take recorded, the run goes straight to slicing. The timer still starts, to
        // follow the slicer.
        if (next >= static_cast<int> (setup.plan.takes.size()))
        {
            status = {};
            startSlicing();
            startTimerHz (20);
            changed();
            return juce::Result::ok();
        }

        double shift = 0.0;
        // shift is filled by resumedFrom and noted with the new part, so slicing can place its
        // takes in the whole plan.
        const auto rest = setup.plan.resumedFrom (next, shift);
        // plan.json is not rewritten, so it keeps the whole plan rather than the rest.
        return record (rest, { segments.nextFileName(), next, shift }, false);
    }

    juce::Result SamplingRun::record (const SamplingPlan& toPlay, RunSegments::Segment segment, bool writePlan)
    {
        auto* device = devices.getCurrentAudioDevice();

        if (device == nullptr)
            return juce::Result::fail ("NO AUDIO DEVICE: CHOOSE ONE IN SETTINGS");

        const auto inputs = device->getActiveInputChannels().countNumberOfSetBits();

        if (inputs == 0)
            return juce::Result::fail ("NO INPUT: CHOOSE THE SYNTH'S INPUT IN SETTINGS");

        part = toPlay;
        sampleRate = device->getCurrentSampleRate();
        // One input records mono; two or more record stereo from the first two.
        const auto channels = juce::jmin (2, inputs);

        if (! midi.isConnected())
            return juce::Result::fail ("NO MIDI CONNECTION: CONNECT THE MIDI OUTPUT TO THE SYNTH");

        if (auto checked = checkBeforeRecording (channels); checked.failed())
            return checked;

        // JACK counts frames modulo 2^32: a run stays well inside that.
        if (static_cast<double> (part.length) * sampleRate >= static_cast<double> (juce::int64 { 1 } << 31))
            return juce::Result::fail ("THE PLAN IS TOO LONG FOR ONE RUN AT THIS RATE: SAMPLE FEWER NOTES AT A TIME");

        // Noted before the first sample, so a run killed at any moment can be resumed.
        segments.segments.push_back (segment);

        // run.json is written with the new part before any audio, so a run killed from here on can
        // be resumed.
        if ((writePlan && ! setup.folder.getChildFile (planFileName).replaceWithText (juce::JSON::toString (setup.plan.toJson())))
            || ! segments.write (setup.folder))
            return juce::Result::fail ("CANNOT WRITE IN " + setup.folder.getFullPathName());

        // warmUpSample marks where the silent-synth check may start, at the device's rate.
        events = PlanEvents::fromPlan (part, sampleRate);
        warmUpSample = static_cast<juce::int64> (std::llround (part.warmUp.time * sampleRate));
        // The recorder keeps a reference to the events member, which must not change while it
        // records.
        recorder = std::make_unique<SamplingRecorder> (events, midi);
        if (auto opened = recorder->open (setup.folder.getChildFile (segment.file), sampleRate, channels); opened.failed())
        {
            recorder.reset();
            return juce::Result::fail (opened.getErrorMessage().toUpperCase());
        }

        status = {};
        status.take = "CALIBRATING";
        // The MIDI output gets the events before the callback is added, so the first callback's
        // audioBlock call already has them.
        midi.begin (events, sampleRate);
        devices.addAudioCallback (recorder.get());
        startTimerHz (20);
        changed();
        return juce::Result::ok();
    }

    void SamplingRun::startSlicing()
    {
        SliceOptions options;
        options.folder = setup.folder;
        options.name = setup.name;

        if (! setup.loops)
            options.loops.reset();

        status.phase = Phase::slicing;
        status.take = "MAKING THE INSTRUMENT";
        // The options and parts are copied into the Slicer, but the plan is passed by reference to
        // setup.plan. setup must therefore stay unchanged while it slices.
        slicer = std::make_unique<Slicer> (setup.plan, options, segments);
        slicer->startThread();
    }

    void SamplingRun::stopRecording()
    {
        if (recorder == nullptr)
            return;

        // The callback is removed before MIDI ends and the file closes, so no block is written
        // into a closing spool.
        devices.removeAudioCallback (recorder.get());
        midi.end();
        recorder->close();
    }

    void SamplingRun::cancel()
    {
        // A hosted run has no recorder, so fail's stopRecording does nothing here.
        if (player != nullptr && status.phase == Phase::recording)
        {
            player->cancel();
            player.reset();
            return fail ("CANCELLED: THE PLUG-IN WAS STOPPED", Phase::cancelled);
        }

        if (status.phase == Phase::recording)
            fail ("CANCELLED: THE RECORDING SO FAR IS KEPT", Phase::cancelled);

        if (status.phase == Phase::slicing)
        {
            // Destroying the Slicer waits for the take it is on. The recording and run.json stay,
            // so resume can slice again.
            slicer.reset();
            fail ("CANCELLED: THE RECORDING IS KEPT. RESUME MAKES THE INSTRUMENT", Phase::cancelled);
        }
    }

    void SamplingRun::fail (const juce::String& message, Phase phase)
    {
        stopTimer();
        stopRecording();
        status.phase = phase;
        status.message = message;
        changed();
    }

    void SamplingRun::changed()
    {
        if (onChange != nullptr)
            onChange();
    }

    void SamplingRun::timerCallback()
    {
        if (status.phase == Phase::recording && player != nullptr)
        {
            // Recording fills the first nine tenths of the bar, and slicing the rest. The player
            // gives no time left.
            status.fraction = 0.9 * player->progress();
            status.secondsLeft = 0.0;

            if (player->isFinished())
            {
                const auto played = player->result();
                player.reset();

                if (played.failed())
                    return fail (played.getErrorMessage(), Phase::failed);

                // run.json is written only after the plugin has played the plan, so an interrupted
                // hosted run is not offered for resuming.
                segments.write (setup.folder);
                startSlicing();
            }

            changed();
            return;
        }

        if (status.phase == Phase::recording)
        {
            const auto position = recorder->position();
            status.level = recorder->takePeak();
            // Takes by their place in the whole plan, also in a resumed run.
            const auto playing = events.takeAt (position);
            // takeAt counts within the part. The take's own index gives its place in the whole
            // plan.
            const auto index = playing >= 0 ? part.takes[static_cast<size_t> (playing)].index : -1;
            const auto total = static_cast<double> (juce::jmax<size_t> (1, setup.plan.takes.size()));
            const auto before = part.takes.empty() ? total : static_cast<double> (part.takes.front().index);
            status.take = RunSummary::takeLine (setup.plan, index);
            status.secondsLeft = static_cast<double> (recorder->length() - position) / sampleRate;
            // Takes recorded by earlier parts count as done. With 100 takes, resumed at take 40
            // and halfway through this part: 0.9 × (40 + 60 × 0.5) / 100 = 0.63.
            status.fraction = 0.9 * (before + (total - before) * static_cast<double> (position)
                                                  / static_cast<double> (juce::jmax<juce::int64> (1, recorder->length()))) / total;
            status.clipping = ! recorder->clippedTakes().isEmpty();
            status.clipped.clear();

            for (const auto take : recorder->clippedTakes())
            {
                const auto& note = part.takes[static_cast<size_t> (take)].note;
                status.clipped.addIfNotAlreadyThere (noteName (note.key) + " v" + juce::String (note.velocity));
            }
            status.dropouts = recorder->dropouts();

            // The checks run in this order, and the first that fails names the reason.
            if (recorder->lostAudio())
                return fail ("THE DISK COULD NOT KEEP UP: PART OF THE RECORDING WAS LOST", Phase::failed);

            if (recorder->diskFailed())
                return fail ("THE DISK IS FULL: THE RECORDING SO FAR IS KEPT. MAKE ROOM, THEN RESUME", Phase::failed);

            if (freeSpace (setup.folder) < diskReserve)
                return fail ("THE DISK IS NEARLY FULL: THE RECORDING SO FAR IS KEPT. MAKE ROOM, THEN RESUME", Phase::failed);

            if (recorder->deviceStopped())
                return fail ("THE AUDIO DEVICE STOPPED: THE RECORDING SO FAR IS KEPT", Phase::failed);

            // The synth quit, or its MIDI input went away: nothing more would be heard.
            if (! midi.isConnected())
                return fail ("THE MIDI CONNECTION TO THE SYNTH WAS LOST: THE RECORDING SO FAR IS KEPT", Phase::failed);

            // Only after the warm-up: a calibration peak under silentSynthLevel by then means the
            // synth was not heard.
            if (position >= warmUpSample && recorder->calibrationPeak() < silentSynthLevel)
                return fail ("NO SOUND FROM THE SYNTH: THE CALIBRATION NOTES WERE NOT HEARD. CHECK ITS MIDI AND AUDIO CONNECTIONS",
                             Phase::failed);

            if (recorder->isFinished())
            {
                // The file is closed before slicing starts, so the slicer reads it with its header
                // written out.
                stopRecording();
                startSlicing();
            }

            changed();
            return;
        }

        if (status.phase == Phase::slicing && slicer != nullptr)
        {
            status.fraction = 0.9 + 0.1 * slicer->fraction.load();

            if (slicer->finished.load())
            {
                stopTimer();
                // run() has already returned; stopThread(-1) joins the thread before its report is
                // copied.
                slicer->stopThread (-1);
                report = slicer->report;

                if (slicer->result.failed())
                {
                    status.phase = Phase::failed;
                    status.message = slicer->result.getErrorMessage();
                }
                else
                {
                    status.phase = Phase::done;
                    status.fraction = 1.0;
                    status.flags = RunSummary::flagLines (report);

                    // The device's dropouts are added after the report's own flags.
                    if (status.dropouts > 0)
                        status.flags.add ("AUDIO DROPOUTS: " + juce::String (status.dropouts) + " (NOTES PLAYED THEN MAY HAVE GAPS)");
                    status.take = "DONE: " + juce::String (static_cast<int> (report.takes.size())) + " SAMPLES";
                }
            }

            changed();
        }
    }
}
