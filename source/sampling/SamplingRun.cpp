#include "SamplingRun.h"

#include "engine/RecordingFile.h"
#include "RunSummary.h"

#include <cmath>

namespace corvel
{
    /** Slices the finished recording away from the message thread. */
    class SamplingRun::Slicer : public juce::Thread
    {
    public:
        Slicer (const SamplingPlan& p, SliceOptions o, juce::File r)
            : juce::Thread ("Corvel slicing"), plan (p), options (std::move (o)), recording (std::move (r))
        {
        }

        ~Slicer() override { stopThread (-1); }

        void run() override
        {
            auto opened = RecordingFile::open (recording);

            if (opened.reader == nullptr)
            {
                result = juce::Result::fail ("THE RECORDING CANNOT BE READ: " + opened.error.toUpperCase());
            }
            else
            {
                result = SliceRun::run (plan, *opened.reader, options, report, [this] (int done, int total)
                {
                    fraction.store (total > 0 ? static_cast<double> (done) / total : 1.0);
                });
            }

            finished.store (true);
        }

        const SamplingPlan& plan;
        const SliceOptions options;
        const juce::File recording;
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
        stopTimer();
        stopRecording();
        slicer.reset();
    }

    juce::Result SamplingRun::start (const Setup& toRun)
    {
        setup = toRun;
        auto* device = devices.getCurrentAudioDevice();

        if (device == nullptr)
            return juce::Result::fail ("NO AUDIO DEVICE: CHOOSE ONE IN SETTINGS");

        const auto inputs = device->getActiveInputChannels().countNumberOfSetBits();

        if (inputs == 0)
            return juce::Result::fail ("NO INPUT: CHOOSE THE SYNTH'S INPUT IN SETTINGS");

        if (! midi.isConnected())
            return juce::Result::fail ("NO MIDI CONNECTION: CONNECT THE MIDI OUTPUT TO THE SYNTH");

        if (setup.plan.takes.empty())
            return juce::Result::fail ("THE PLAN HAS NO NOTES");

        sampleRate = device->getCurrentSampleRate();
        const auto channels = juce::jmin (2, inputs);

        if (! setup.folder.createDirectory())
            return juce::Result::fail ("CANNOT MAKE THE FOLDER " + setup.folder.getFullPathName());

        // The recording, the samples and the rest: about twice the recording.
        const auto needed = 2 * setup.plan.recordingBytes (sampleRate, channels);

        if (setup.folder.getBytesFreeOnVolume() < needed)
            return juce::Result::fail ("NOT ENOUGH DISK SPACE: THE RUN NEEDS " + juce::File::descriptionOfSizeInBytes (needed).toUpperCase());

        if (! setup.folder.getChildFile (planFileName).replaceWithText (juce::JSON::toString (setup.plan.toJson())))
            return juce::Result::fail ("CANNOT WRITE IN " + setup.folder.getFullPathName());

        events = PlanEvents::fromPlan (setup.plan, sampleRate);
        warmUpSample = static_cast<juce::int64> (std::llround (setup.plan.warmUp.time * sampleRate));
        recorder = std::make_unique<SamplingRecorder> (events, midi);
        writerThread.startThread();

        if (auto opened = recorder->open (setup.folder.getChildFile (recordingFileName), sampleRate, channels, writerThread); opened.failed())
        {
            recorder.reset();
            return juce::Result::fail (opened.getErrorMessage().toUpperCase());
        }

        status = {};
        status.take = "CALIBRATING";
        midi.begin (events, sampleRate);
        devices.addAudioCallback (recorder.get());
        startTimerHz (20);
        changed();
        return juce::Result::ok();
    }

    void SamplingRun::stopRecording()
    {
        if (recorder == nullptr)
            return;

        devices.removeAudioCallback (recorder.get());
        midi.end();
        recorder->close();
        writerThread.stopThread (2000);
    }

    void SamplingRun::cancel()
    {
        if (status.phase == Phase::recording)
            fail ("CANCELLED: THE RECORDING SO FAR IS KEPT", Phase::cancelled);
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
        if (status.phase == Phase::recording)
        {
            const auto position = recorder->position();
            status.level = recorder->takePeak();
            status.take = RunSummary::takeLine (setup.plan, events.takeAt (position));
            status.secondsLeft = static_cast<double> (recorder->length() - position) / sampleRate;
            status.fraction = 0.9 * static_cast<double> (position) / static_cast<double> (juce::jmax<juce::int64> (1, recorder->length()));
            status.clipping = ! recorder->clippedTakes().isEmpty();
            status.dropouts = recorder->dropouts();

            if (recorder->lostAudio())
                return fail ("THE DISK COULD NOT KEEP UP: PART OF THE RECORDING WAS LOST", Phase::failed);

            if (recorder->deviceStopped())
                return fail ("THE AUDIO DEVICE STOPPED: THE RECORDING SO FAR IS KEPT", Phase::failed);

            // The synth quit, or its MIDI input went away: nothing more would be heard.
            if (! midi.isConnected())
                return fail ("THE MIDI CONNECTION TO THE SYNTH WAS LOST: THE RECORDING SO FAR IS KEPT", Phase::failed);

            if (position >= warmUpSample && recorder->calibrationPeak() < silentSynthLevel)
                return fail ("NO SOUND FROM THE SYNTH: THE CALIBRATION NOTES WERE NOT HEARD. CHECK ITS MIDI AND AUDIO CONNECTIONS",
                             Phase::failed);

            if (recorder->isFinished())
            {
                stopRecording();

                SliceOptions options;
                options.folder = setup.folder;
                options.name = setup.name;

                if (! setup.loops)
                    options.loops.reset();

                status.phase = Phase::slicing;
                status.take = "MAKING THE INSTRUMENT";
                slicer = std::make_unique<Slicer> (setup.plan, options, setup.folder.getChildFile (recordingFileName));
                slicer->startThread();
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

                    if (status.dropouts > 0)
                        status.flags.add ("AUDIO DROPOUTS: " + juce::String (status.dropouts) + " (NOTES PLAYED THEN MAY HAVE GAPS)");
                    status.take = "DONE: " + juce::String (static_cast<int> (report.takes.size())) + " SAMPLES";
                }
            }

            changed();
        }
    }
}
