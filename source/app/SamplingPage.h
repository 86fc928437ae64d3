#pragma once

#include "device/StandaloneHolder.h"
#include "sampling/SamplingRun.h"
#include "settings/MinimalAudioSettingsLookAndFeel.h"

#include <memory>

#if JucePlugin_Build_Standalone

namespace corvel
{
    class JackMidiOutput;

    /**
        SAMPLE A SYNTH: the app's page for sampling an instrument over MIDI, laid over the whole
        editor as SETTINGS is. Set up (MIDI output, channel, program, notes, velocities, round
        robins, hold, tail, loops, folder, with the run's length and size), run (the take being
        sampled, the input level with clipping marked, the time left, CANCEL), then the result
        (the report's flags in plain words and the folder) or what went wrong.

        On JACK the MIDI goes out of a port of Corvel's own; elsewhere to one of the system's MIDI
        outputs. The choices are kept in the app's settings.
    */
    class SamplingPage : public juce::Component,
                         private juce::Timer
    {
    public:
        SamplingPage (juce::StandalonePluginHolder&, std::function<void()> onClose);
        ~SamplingPage() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        enum class View { setup, running, result };
        View getView() const noexcept { return view; }

        /** Whether a run is recording or making its instrument now (quitting would stop it). */
        bool isBusy() const
        {
            return run != nullptr && (run->getStatus().phase == SamplingRun::Phase::recording || run->getStatus().phase == SamplingRun::Phase::slicing);
        }

        /** The plan the choices describe (built). */
        SamplingPlan planFromChoices() const;

        /** The folder the instrument goes to. */
        juce::File getFolder() const { return folder; }

        static constexpr const char* jackClientName = "Corvel MIDI";
        static constexpr const char* settingsKey = "samplingPage";

    private:
        friend struct SamplingPageTestAccess;

        struct Row
        {
            juce::Label caption;
            juce::ComboBox box;
        };

        void timerCallback() override;
        void openMidi();
        void fillMidiChoices();
        void chooseMidi();
        void updateEstimate();
        void start();
        void resume();
        void runAgain();
        void updateRunAgain();
        bool launch (const std::function<juce::Result (SamplingRun&)>& begin);
        PlanMidiOutput* chosenOutput();
        void showRun();
        void keepChoices();
        void restoreChoices();
        juce::Rectangle<int> contentArea() const;
        void setView (View);

        juce::StandalonePluginHolder& holder;
        std::function<void()> onClose;
        MinimalAudioSettingsLookAndFeel lookAndFeel;

        std::unique_ptr<JackMidiOutput> jackMidi;
        std::unique_ptr<juce::MidiOutput> deviceMidi;
        std::unique_ptr<PlanMidiOutput> timedMidi;
        juce::Array<juce::MidiDeviceInfo> deviceMidiChoices;
        NoMidiOutput noMidi;

        // Instrument plug-ins, listed by corvel-sample from a thread once the page opens.
        struct Plugin { juce::String identifier, name, format; };
        juce::Array<Plugin> plugins;
        static constexpr int firstPluginId = 1000;
        void listPlugins();
        const Plugin* chosenPlugin() const;
        std::unique_ptr<SamplingRun> run;

        Row midiRow, channelRow, programRow, lowRow, highRow, stepRow, velocityRow, roundRobinRow, holdRow, tailRow, loopRow;
        juce::Label folderCaption, folderLabel, estimateLabel, statusLabel, detailLabel;
        juce::TextButton folderButton { "CHOOSE" }, startButton { "START" }, resumeButton { "RESUME" }, closeButton { "CLOSE" },
                         cancelButton { "CANCEL" }, openButton { "OPEN FOLDER" },
                         againButton { "RUN AGAIN" };
        std::unique_ptr<juce::FileChooser> chooser;
        juce::File folder;
        juce::String unfinished;   // where the run in the folder stopped, if it did
        juce::String wantedSynth;  // the synth chosen last, selected again once it is listed

        View view = View::setup;
        float shownLevel = 0.0f;
        bool clipping = false;
        double fraction = 0.0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplingPage)
    };
}

#endif
