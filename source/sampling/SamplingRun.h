#pragma once

#include "PluginPlayerProcess.h"
#include "RunSegments.h"
#include "SamplingRecorder.h"
#include "SliceRun.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace corvel
{
    /**
        One sampling run in the app, on the message thread: plays the plan on a MIDI output while
        recording the audio device's input into the chosen folder, then slices the recording, finds
        the loops and writes the instrument there (on a thread of its own), as corvel-sample does.
        Whatever ends a run early (cancel, a silent synth, the device gone) keeps what was recorded.
    */
    class SamplingRun : private juce::Timer
    {
    public:
        enum class Phase { recording, slicing, done, failed, cancelled };

        struct Setup
        {
            SamplingPlan plan;            // built
            juce::File folder;
            juce::String name = "instrument";
            bool loops = true;
        };

        struct Status
        {
            Phase phase = Phase::recording;
            juce::String take;            // "C4 v64 rr1, 23 of 96", or what is being done
            double fraction = 0.0;        // of the whole run
            double secondsLeft = 0.0;     // of the recording
            float level = 0.0f;           // input peak since the last look
            bool clipping = false;        // a take has clipped so far
            juce::StringArray clipped;    // the notes that clipped: "C4 v127"
            int dropouts = 0;             // times the device lost audio (filled with silence)
            juce::String message;         // why it failed or stopped, in the page's words
            juce::StringArray flags;      // the report's, in plain words, once done
        };

        SamplingRun (juce::AudioDeviceManager&, PlanMidiOutput&);
        ~SamplingRun() override;

        /** Starts recording; fails (and starts nothing) with the reason in the page's words. */
        juce::Result start (const Setup&);

        /** Samples an instrument plug-in instead of a synth over MIDI: corvel-sample's player plays
            the plan into it offline (faster than real time) in a process of its own, and the
            instrument is made as after a recording. `plugin`: an LV2 URI or a VST3 bundle's path. */
        juce::Result startHosted (const Setup&, const juce::String& plugin, const juce::String& pluginName, const juce::File& tool);

        /** Goes on with the run a folder holds, which stopped before its end (cancelled, the app
            quit or was killed, the device went): records the takes it had not recorded whole,
            after the calibration notes again, then makes the instrument from all its recordings. */
        juce::Result resume (const juce::File& folder, bool loops);

        /** Whether a folder holds a run that stopped before its instrument was made, and where:
            "C4 v64 rr1, 23 of 96" (the first take it has not recorded whole). Empty if none. */
        static juce::String unfinishedRunIn (const juce::File& folder);

        /** Stops the notes and the recording; what was recorded stays in the folder. */
        void cancel();

        Status getStatus() const { return status; }
        const SliceReport& getReport() const { return report; }
        const Setup& getSetup() const { return setup; }

        /** Called on the message thread whenever the status changes. */
        std::function<void()> onChange;

        /** The free space where the run writes (the volume's; tests give their own). */
        std::function<juce::int64 (const juce::File&)> freeSpace = [] (const juce::File& f) { return f.getBytesFreeOnVolume(); };

        /** A recording stops, kept, when the disk has less than this left: what the writer
            cannot write it drops without a word, and the instrument's files need room too. */
        static constexpr juce::int64 diskReserve = 64 * 1024 * 1024;

        static constexpr const char* recordingFileName = "recording.wav";
        static constexpr const char* planFileName = "plan.json";
        static constexpr float silentSynthLevel = 0.001f;   // -60 dBFS: under this the calibration notes were not heard

    private:
        class Slicer;

        void timerCallback() override;
        juce::Result checkBeforeRecording (int channels);
        juce::Result record (const SamplingPlan& part, RunSegments::Segment, bool writePlan);
        void startSlicing();
        void stopRecording();
        void fail (const juce::String& message, Phase);
        void changed();

        juce::AudioDeviceManager& devices;
        PlanMidiOutput& midi;
        Setup setup;
        SamplingPlan part;            // what is played now: the whole plan, or the rest of it
        RunSegments segments;
        PlanEvents events;
        std::unique_ptr<SamplingRecorder> recorder;
        std::unique_ptr<Slicer> slicer;
        std::unique_ptr<PluginPlayerProcess> player;
        double sampleRate = 48000.0;
        juce::int64 warmUpSample = 0;
        Status status;
        SliceReport report;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplingRun)
    };
}
