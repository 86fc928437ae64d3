/*
 * A page over the editor that samples a synth. Its rows of combo boxes make a SamplingPlan. The
 * sound source is either a MIDI output or a plug-in listed by a helper tool: the output is a JACK
 * port when the audio runs on JACK, and otherwise a system MIDI device wrapped in TimedMidiOutput.
 * A SamplingRun records into the chosen folder, and its onChange drives showRun. The view member
 * switches between setup, running and result, and setView shows the controls of each. A timer
 * refreshes the MIDI choices once a second during setup and redraws the level meter 20 times a
 * second while a run goes on. The choices are stored as JSON in the holder's settings and restored
 * when the page is made.
 */
#include "app/SamplingPage.h"

#include "editor/Palette.h"
#include "sampling/JackMidiOutput.h"
#include "sampling/RunSegments.h"
#include "sampling/RunSummary.h"
#include "sampling/TimedMidiOutput.h"
#include "settings/SettingsStyle.h"
#include "engine/instruments/Instrument.h"

#if JucePlugin_Build_Standalone

namespace corvel
{
    namespace
    {
        // Combo box ids are index + 1 into these tables, and planFromChoices maps them back: for
        // example, step id 3 is steps[2], three semitones.
        const int steps[] { 1, 2, 3, 4, 6, 12 };
        const double holds[] { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
        const double tails[] { 1.0, 2.0, 4.0, 6.0, 8.0, 12.0 };
        // The key boxes use key + 1 as the id, because a ComboBox id of 0 means nothing selected:
        // key 36 has id 37.
        constexpr int lowestKey = 21, highestKey = 108;

        // One decimal below a second, none above: 0.5 gives "0.5 S" and 2.0 gives "2 S".
        juce::String seconds (double value) { return juce::String (value, value < 1.0 ? 1 : 0) + " S"; }

        void styleButton (juce::TextButton& button)
        {
            button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
            button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
            button.setColour (juce::TextButton::textColourOffId, optionsGold);
            button.setColour (juce::TextButton::textColourOnId, optionsGold);
        }

        juce::PropertySet* settingsOf (juce::StandalonePluginHolder& holder) { return holder.settings.get(); }

        juce::File defaultFolder()
        {
            // The default folder's name carries the current date and time to the minute, so pages
            // opened within the same minute share it; start() moves to a sibling folder once run
            // files exist.
            return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Corvel")
                .getChildFile ("Synth " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H%M"));
        }
    }

    SamplingPage::SamplingPage (juce::StandalonePluginHolder& h, std::function<void()> close)
        : holder (h), onClose (std::move (close))
    {
        setOpaque (false);
        setInterceptsMouseClicks (true, true);
        setLookAndFeel (&lookAndFeel);

        // Every row's box first gets updateEstimate as its change handler; the MIDI row's handler
        // is replaced below.
        const std::pair<Row*, const char*> rows[] {
            { &midiRow, "SYNTH" }, { &channelRow, "CHANNEL" }, { &programRow, "PROGRAM" },
            { &lowRow, "LOWEST" }, { &highRow, "HIGHEST" }, { &stepRow, "EVERY" },
            { &velocityRow, "VELOCITIES" }, { &roundRobinRow, "ROUND ROBINS" },
            { &holdRow, "HOLD" }, { &tailRow, "MAX TAIL" }, { &loopRow, "LOOPS" }
        };

        for (const auto& [row, caption] : rows)
        {
            row->caption.setText (caption, juce::dontSendNotification);
            settingsStyle::label (row->caption);
            settingsStyle::comboBox (row->box);
            addAndMakeVisible (row->caption);
            addAndMakeVisible (row->box);
            row->box.onChange = [this] { updateEstimate(); };
        }

        for (int ch = 1; ch <= 16; ++ch)
            channelRow.box.addItem (juce::String (ch), ch);

        // NONE is id 1 and program p is id p + 1, so planFromChoices turns NONE into program 0 and
        // program 5 into 5.
        programRow.box.addItem ("NONE", 1);

        for (int p = 1; p <= 128; ++p)
            programRow.box.addItem (juce::String (p), p + 1);

        for (int key = lowestKey; key <= highestKey; ++key)
        {
            lowRow.box.addItem (noteName (key), key + 1);
            highRow.box.addItem (noteName (key), key + 1);
        }

        for (size_t i = 0; i < std::size (steps); ++i)
            stepRow.box.addItem (juce::String (steps[i]) + (steps[i] == 1 ? " SEMITONE" : " SEMITONES"), static_cast<int> (i) + 1);

        for (int v = 1; v <= 6; ++v)
            velocityRow.box.addItem (juce::String (v), v);

        for (int r = 1; r <= 4; ++r)
            roundRobinRow.box.addItem (juce::String (r), r);

        for (size_t i = 0; i < std::size (holds); ++i)
            holdRow.box.addItem (seconds (holds[i]), static_cast<int> (i) + 1);

        for (size_t i = 0; i < std::size (tails); ++i)
            tailRow.box.addItem (seconds (tails[i]), static_cast<int> (i) + 1);

        loopRow.box.addItem ("ON", 1);
        loopRow.box.addItem ("OFF", 2);

        // Defaults that make a playable instrument in about twenty minutes.
        channelRow.box.setSelectedId (1, juce::dontSendNotification);
        // Defaults: no program, keys 36 to 96, a step of 3 semitones, 4 velocities, 2 round
        // robins, 3 s hold, 4 s tail and loops on.
        programRow.box.setSelectedId (1, juce::dontSendNotification);
        lowRow.box.setSelectedId (36 + 1, juce::dontSendNotification);
        highRow.box.setSelectedId (96 + 1, juce::dontSendNotification);
        stepRow.box.setSelectedId (3, juce::dontSendNotification);
        velocityRow.box.setSelectedId (4, juce::dontSendNotification);
        roundRobinRow.box.setSelectedId (2, juce::dontSendNotification);
        holdRow.box.setSelectedId (4, juce::dontSendNotification);
        tailRow.box.setSelectedId (3, juce::dontSendNotification);
        loopRow.box.setSelectedId (1, juce::dontSendNotification);
        folder = defaultFolder();

        folderCaption.setText ("FOLDER", juce::dontSendNotification);
        settingsStyle::label (folderCaption);

        for (auto* label : { &folderLabel, &estimateLabel, &detailLabel })
        {
            label->setColour (juce::Label::textColourId, creamText.withAlpha (0.9f));
            label->setFont (makeFont (11.0f));
        }

        statusLabel.setColour (juce::Label::textColourId, creamText);
        statusLabel.setFont (makeFont (15.0f, true));
        statusLabel.setJustificationType (juce::Justification::centred);
        estimateLabel.setJustificationType (juce::Justification::centred);
        detailLabel.setJustificationType (juce::Justification::centredTop);
        folderLabel.setMinimumHorizontalScale (0.6f);

        for (auto* button : { &folderButton, &startButton, &resumeButton, &closeButton, &cancelButton, &openButton, &againButton })
            styleButton (*button);

        for (juce::Component* c : { static_cast<juce::Component*> (&folderCaption), static_cast<juce::Component*> (&folderLabel),
                                    static_cast<juce::Component*> (&estimateLabel), static_cast<juce::Component*> (&folderButton),
                                    static_cast<juce::Component*> (&startButton), static_cast<juce::Component*> (&closeButton) })
            addAndMakeVisible (c);

        // These are added hidden; setView shows them for the running or result views.
        addChildComponent (statusLabel);
        addChildComponent (detailLabel);
        addChildComponent (cancelButton);
        addChildComponent (openButton);
        addChildComponent (resumeButton);
        addChildComponent (againButton);

        // The MIDI row connects the chosen synth instead of only refreshing the estimate.
        midiRow.box.onChange = [this] { chooseMidi(); };
        folderButton.onClick = [this]
        {
            // The chooser is kept as a member so it stays alive while the asynchronous dialog is
            // open.
            chooser = std::make_unique<juce::FileChooser> ("Choose the folder for the instrument", folder.getParentDirectory());
            juce::Component::SafePointer<SamplingPage> safeThis (this);
            chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                  [safeThis] (const juce::FileChooser& chosen)
            {
                // A cancelled dialog returns an empty File, and the folder then stays as it was.
                if (safeThis != nullptr && chosen.getResult() != juce::File())
                {
                    safeThis->folder = chosen.getResult();
                    safeThis->updateEstimate();
                }
            });
        };
        startButton.onClick = [this] { start(); };
        resumeButton.onClick = [this] { resume(); };
        againButton.onClick = [this] { runAgain(); };
        // Cancel only asks the run to stop; the run's change callback then shows the final phase.
        cancelButton.onClick = [this] { if (run != nullptr) run->cancel(); };
        openButton.onClick = [this] { folder.revealToUser(); };
        closeButton.onClick = [this]
        {
            // The choices are stored before the editor closes the page.
            keepChoices();

            if (onClose)
                onClose();
        };

        // The choices are restored first, so wantedSynth is known when the MIDI list is filled.
        // The plug-in list arrives later and fills the list again.
        restoreChoices();
        openMidi();
        listPlugins();

        // The synth chosen last time, connected again when it is there.
        if (midiRow.box.getSelectedId() != 0)
            chooseMidi();

        updateEstimate();
        // A one-second timer keeps the MIDI choices current while the page is in setup.
        startTimer (1000);
    }

    SamplingPage::~SamplingPage()
    {
        // The run is released first, then the MIDI outputs it was given.
        run.reset();
        timedMidi.reset();
        jackMidi.reset();
        setLookAndFeel (nullptr);
    }

    //==============================================================================
    void SamplingPage::openMidi()
    {
        // JACK's own port where the audio runs on JACK: its clock is the recording's.
        if (holder.deviceManager.getCurrentAudioDeviceType() == "JACK")
        {
            juce::String error;
            // The error text is not used; when no port is opened, jackMidi stays null and the list
            // below offers the system MIDI devices instead.
            jackMidi = JackMidiOutput::open (jackClientName, error);
        }

        fillMidiChoices();
    }

    void SamplingPage::fillMidiChoices()
    {
        // The output a run is using stays as it is until the run ends.
        if (view != View::setup)
            return;

        // The current text is remembered so the same entry can be selected again after the refill.
        const auto previous = midiRow.box.getText();
        midiRow.box.clear (juce::dontSendNotification);
        deviceMidiChoices.clear();
        // MIDI entries are numbered from 1, and plug-ins from firstPluginId.
        int id = 1;

        if (jackMidi != nullptr)
        {
            for (const auto& port : jackMidi->midiInputs())
                midiRow.box.addItem (port, id++);
        }
        else
        {
            deviceMidiChoices = juce::MidiOutput::getAvailableDevices();

            for (const auto& device : deviceMidiChoices)
                midiRow.box.addItem (device.name, id++);
        }

        // After the MIDI inputs, the plug-ins: played offline rather than over MIDI.
        for (int i = 0; i < plugins.size(); ++i)
            midiRow.box.addItem (plugins[i].name + " (" + plugins[i].format + " PLUG-IN)", firstPluginId + i);

        midiRow.box.setTextWhenNothingSelected (midiRow.box.getNumItems() == 0 ? "NO MIDI INPUT TO SEND TO" : "CHOOSE THE SYNTH");

        // The port we are connected to shows, also when it was connected from outside.
        auto wanted = previous.isNotEmpty() ? previous : wantedSynth;

        // A JACK connection made from outside wins over the remembered name when it is not the
        // previous selection; the first connection listed is the one used.
        if (jackMidi != nullptr)
            if (const auto connected = jackMidi->connections(); ! connected.isEmpty() && ! connected.contains (previous))
                wanted = connected[0];

        // Entries are matched by text, so a synth that is no longer listed leaves nothing
        // selected.
        for (int i = 0; i < midiRow.box.getNumItems(); ++i)
            if (midiRow.box.getItemText (i) == wanted)
                midiRow.box.setSelectedItemIndex (i, juce::dontSendNotification);

        // The synth is reconnected only when the selection actually changed, so the timer's
        // refresh every second does not reconnect it each time.
        if (midiRow.box.getSelectedId() != 0 && midiRow.box.getText() != previous)
            chooseMidi();
    }

    const SamplingPage::Plugin* SamplingPage::chosenPlugin() const
    {
        // MIDI entries give a negative index here, so they count as not being a plug-in.
        const auto index = midiRow.box.getSelectedId() - firstPluginId;
        return juce::isPositiveAndBelow (index, plugins.size()) ? &plugins.getReference (index) : nullptr;
    }

    void SamplingPage::listPlugins()
    {
        juce::Component::SafePointer<SamplingPage> safeThis (this);

        // The tool runs on a background thread; its path is found on the message thread when the
        // lambda captures it.
        juce::Thread::launch ([safeThis, tool = PluginPlayerProcess::findTool()]
        {
            juce::ChildProcess lister;
            juce::Array<Plugin> found;

            // When the tool is missing or fails to start, found stays empty and the plug-in list
            // is cleared.
            if (tool.existsAsFile() && lister.start (juce::StringArray { tool.getFullPathName(), "instruments", "--json" },
                                                     juce::ChildProcess::wantStdOut))
            {
                const auto listed = juce::JSON::parse (lister.readAllProcessOutput());

                if (const auto* list = listed.getArray())
                    for (const auto& item : *list)
                        found.add ({ item["identifier"].toString(), item["name"].toString(), item["format"].toString() });
            }

            // The results are handed back on the message thread and dropped when the page has
            // closed in the meantime.
            juce::MessageManager::callAsync ([safeThis, found]
            {
                if (safeThis != nullptr)
                {
                    safeThis->plugins = found;
                    safeThis->fillMidiChoices();
                }
            });
        });
    }

    void SamplingPage::chooseMidi()
    {
        const auto chosen = midiRow.box.getText();

        // During a run the output in use is left alone.
        if (chosen.isEmpty() || view != View::setup)
            return;

        wantedSynth = chosen;

        // A plug-in is played offline, so choosing one connects nothing; the choice is only
        // stored.
        if (chosenPlugin() != nullptr)
        {
            keepChoices();
            return;
        }

        if (jackMidi != nullptr)
        {
            // On JACK the port's connections are replaced by this one input.
            jackMidi->connectOnlyTo (chosen);
        }
        else if (const auto index = midiRow.box.getSelectedItemIndex(); juce::isPositiveAndBelow (index, deviceMidiChoices.size()))
        {
            // The old wrapper goes first because its lambda holds the raw pointer of the device
            // that the next line replaces.
            timedMidi.reset();
            deviceMidi = juce::MidiOutput::openDevice (deviceMidiChoices[index].identifier);

            if (auto* out = deviceMidi.get())
                timedMidi = std::make_unique<TimedMidiOutput> (chosen, [out] (const juce::MidiMessage& m) { out->sendMessageNow (m); });
        }

        keepChoices();
    }

    //==============================================================================
    SamplingPlan SamplingPage::planFromChoices() const
    {
        SamplingPlan plan;
        // Low and high are swapped when they are reversed: ids 97 and 37 still give keys 36 to 96.
        plan.lowKey = juce::jmin (lowRow.box.getSelectedId(), highRow.box.getSelectedId()) - 1;
        plan.highKey = juce::jmax (lowRow.box.getSelectedId(), highRow.box.getSelectedId()) - 1;
        // The ids are clamped to the table, so nothing selected (id 0) picks the first entry.
        plan.step = steps[static_cast<size_t> (juce::jlimit (1, static_cast<int> (std::size (steps)), stepRow.box.getSelectedId()) - 1)];
        plan.velocities = SamplingPlan::velocitiesFor (juce::jmax (1, velocityRow.box.getSelectedId()), SamplingPlan::Curve::linear);
        plan.roundRobins = juce::jmax (1, roundRobinRow.box.getSelectedId());
        plan.hold = holds[static_cast<size_t> (juce::jlimit (1, static_cast<int> (std::size (holds)), holdRow.box.getSelectedId()) - 1)];
        plan.maxTail = tails[static_cast<size_t> (juce::jlimit (1, static_cast<int> (std::size (tails)), tailRow.box.getSelectedId()) - 1)];
        plan.channel = juce::jmax (1, channelRow.box.getSelectedId());
        // A program of 0 stands for NONE.
        plan.program = juce::jmax (0, programRow.box.getSelectedId() - 1);
        plan.build();
        return plan;
    }

    void SamplingPage::updateEstimate()
    {
        const auto plan = planFromChoices();
        // With no open device, the estimate assumes 48000 Hz stereo.
        auto rate = 48000.0;
        auto channels = 2;

        if (auto* device = holder.deviceManager.getCurrentAudioDevice())
        {
            rate = device->getCurrentSampleRate();
            // The channel count is clamped to 1 or 2; a device with no active inputs counts as
            // mono.
            channels = juce::jlimit (1, 2, device->getActiveInputChannels().countNumberOfSetBits());
        }

        estimateLabel.setText (juce::String (static_cast<int> (plan.takes.size())) + " NOTES  \xc2\xb7  "
                                   + RunSummary::duration (plan.length).toUpperCase() + "  \xc2\xb7  "
                                   + juce::File::descriptionOfSizeInBytes (plan.recordingBytes (rate, channels)).toUpperCase(),
                               juce::dontSendNotification);
        folderLabel.setText (folder.getFullPathName(), juce::dontSendNotification);

        // A run in this folder that stopped before its end goes on from where it stopped.
        unfinished = SamplingRun::unfinishedRunIn (folder);
        resumeButton.setVisible (view == View::setup && unfinished.isNotEmpty());

        // An unfinished run replaces the estimate. The text is upper-cased, but " of " is kept in
        // lower case.
        if (unfinished.isNotEmpty())
            estimateLabel.setText ("THE RUN IN THIS FOLDER STOPPED AT " + unfinished.toUpperCase().replace (" OF ", " of "),
                                   juce::dontSendNotification);
    }

    void SamplingPage::keepChoices()
    {
        auto* settings = settingsOf (holder);

        if (settings == nullptr)
            return;

        // The var takes ownership of this object.
        auto* object = new juce::DynamicObject();
        // When the synth is absent and nothing is selected, the name wanted earlier is kept rather
        // than an empty one.
        object->setProperty ("midi", midiRow.box.getSelectedId() != 0 ? midiRow.box.getText() : wantedSynth);

        for (const auto& [name, row] : { std::pair<const char*, const Row*> { "channel", &channelRow }, { "program", &programRow },
                                         { "low", &lowRow }, { "high", &highRow }, { "step", &stepRow },
                                         { "velocities", &velocityRow }, { "roundRobins", &roundRobinRow },
                                         { "hold", &holdRow }, { "tail", &tailRow }, { "loops", &loopRow } })
            object->setProperty (name, row->box.getSelectedId());

        object->setProperty ("folder", folder.getFullPathName());
        settings->setValue (settingsKey, juce::JSON::toString (juce::var (object), true));
    }

    void SamplingPage::restoreChoices()
    {
        auto* settings = settingsOf (holder);

        if (settings == nullptr)
            return;

        const auto kept = juce::JSON::parse (settings->getValue (settingsKey));

        if (! kept.isObject())
            return;

        for (const auto& [name, row] : { std::pair<const char*, Row*> { "channel", &channelRow }, { "program", &programRow },
                                         { "low", &lowRow }, { "high", &highRow }, { "step", &stepRow },
                                         { "velocities", &velocityRow }, { "roundRobins", &roundRobinRow },
                                         { "hold", &holdRow }, { "tail", &tailRow }, { "loops", &loopRow } })
        {
            // An id the box does not have (a settings file from elsewhere) keeps the default.
            const auto id = static_cast<int> (kept.getProperty (name, 0));

            // This check keeps ids out of range from being selected.
            if (row->box.indexOfItemId (id) >= 0)
                row->box.setSelectedId (id, juce::dontSendNotification);
        }

        // Only an absolute path replaces the default folder.
        if (const auto path = kept.getProperty ("folder", {}).toString(); juce::File::isAbsolutePath (path))
            folder = juce::File (path);

        wantedSynth = kept.getProperty ("midi", {}).toString();
    }

    //==============================================================================
    PlanMidiOutput* SamplingPage::chosenOutput()
    {
        // The JACK port is preferred; without one this is the timed device output, which may be
        // null.
        return jackMidi != nullptr ? static_cast<PlanMidiOutput*> (jackMidi.get()) : timedMidi.get();
    }

    // Stores the choices, makes a run on the chosen output and starts it with begin. It returns
    // false on failure, leaving the error in the result view.
    bool SamplingPage::launch (const std::function<juce::Result (SamplingRun&)>& begin)
    {
        keepChoices();
        // Plug-in runs get noMidi, since they send no live MIDI.
        auto* midi = chosenPlugin() != nullptr ? &noMidi : chosenOutput();
        statusLabel.setColour (juce::Label::textColourId, creamText);
        juce::Result started = juce::Result::fail ("NO MIDI OUTPUT: CHOOSE THE SYNTH'S MIDI INPUT");

        if (midi != nullptr)
        {
            run = std::make_unique<SamplingRun> (holder.deviceManager, *midi);
            run->onChange = [this] { showRun(); };
            started = begin (*run);
        }

        if (started.failed())
        {
            statusLabel.setText (started.getErrorMessage(), juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, warningRed);
            detailLabel.setText ({}, juce::dontSendNotification);
            // A run that failed to start is discarded; only its message remains on screen.
            run.reset();
            setView (View::result);
            return false;
        }

        setView (View::running);
        showRun();
        // While running, the timer ticks at 20 Hz for the meter; setView puts it back to one
        // second afterwards.
        startTimerHz (20);
        return true;
    }

    void SamplingPage::start()
    {
        // Another run's files stay: a used folder gets a new one beside it.
        if (folder.getChildFile (RunSegments::fileName).exists() || folder.getChildFile (SamplingRun::recordingFileName).exists())
            folder = folder.getNonexistentSibling (false);

        // The run is named after the folder, so a sibling folder also gives the instrument its new
        // name.
        SamplingRun::Setup setup;
        setup.plan = planFromChoices();
        setup.folder = folder;
        setup.name = folder.getFileName();
        setup.loops = loopRow.box.getSelectedId() == 1;

        // The plug-in is copied into the lambda, so the run does not depend on the plugins list
        // being refilled later.
        if (const auto* plugin = chosenPlugin())
            launch ([setup, chosen = *plugin] (SamplingRun& r)
            {
                return r.startHosted (setup, chosen.identifier, chosen.name, PluginPlayerProcess::findTool());
            });
        else
            launch ([setup] (SamplingRun& r) { return r.start (setup); });
    }

    void SamplingPage::updateRunAgain()
    {
        // Offered once the input clipped: while the run goes on, and with its result.
        const auto clipped = run != nullptr && run->getStatus().clipping
                             && (view == View::running || (view == View::result && run->getStatus().phase == SamplingRun::Phase::done));
        // The run-again button shows only after clipping, and in the result view only for a run
        // that finished.
        againButton.setVisible (clipped);
    }

    void SamplingPage::runAgain()
    {
        // The same plan afresh, in a new folder, once the user has lowered the synth's level;
        // the run that clipped stays as it is.
        if (run != nullptr)
            run->cancel();

        // The old run is released before start(), which makes a new one through launch.
        run.reset();
        folder = folder.getNonexistentSibling (false);
        start();
    }

    void SamplingPage::resume()
    {
        const auto loops = loopRow.box.getSelectedId() == 1;
        // Resuming uses the current folder and the loops choice; the other rows are not read.
        launch ([this, loops] (SamplingRun& r) { return r.resume (folder, loops); });
    }

    void SamplingPage::showRun()
    {
        if (run == nullptr)
            return;

        const auto status = run->getStatus();
        // The progress and clipping state are copied for paint.
        fraction = status.fraction;
        clipping = status.clipping;
        updateRunAgain();

        switch (status.phase)
        {
            case SamplingRun::Phase::recording:
            case SamplingRun::Phase::slicing:
                statusLabel.setText (status.take, juce::dontSendNotification);
                // The detail line shows the time left, then up to six clipped take names with "AND
                // MORE" beyond that, then any dropout count; while slicing it shows a fixed line.
                detailLabel.setText (status.phase == SamplingRun::Phase::recording
                                         ? RunSummary::duration (status.secondsLeft).toUpperCase() + " LEFT"
                                               + (status.clipping ? "\nCLIPPED: " + status.clipped.joinIntoString (", ", 0, 6)
                                                                        + (status.clipped.size() > 6 ? " AND MORE" : "")
                                                                        + "\nLOWER THE SYNTH'S LEVEL AND RUN AGAIN, OR LET THE RUN CONTINUE"
                                                                  : juce::String())
                                               + (status.dropouts > 0 ? "  \xc2\xb7  " + juce::String (status.dropouts) + " AUDIO DROPOUTS" : "")
                                         : juce::String ("SLICING, FINDING LOOPS, WRITING FILES"),
                                     juce::dontSendNotification);
                break;

            case SamplingRun::Phase::done:
            {
                statusLabel.setText (status.take, juce::dontSendNotification);
                auto lines = status.flags;

                // With no flags raised, a single all-clear line stands in their place; the folder
                // path always follows.
                if (lines.isEmpty())
                    lines.add ("EVERY NOTE IS IN TUNE, CLEAN AND COMPLETE");

                lines.add (folder.getFullPathName());
                detailLabel.setText (lines.joinIntoString ("\n"), juce::dontSendNotification);
                setView (View::result);
                break;
            }

            case SamplingRun::Phase::failed:
            case SamplingRun::Phase::cancelled:
                // The message is split at its first colon: "X: details" shows "X" as the status
                // and "details" below it.
                statusLabel.setText (status.message.upToFirstOccurrenceOf (":", false, false), juce::dontSendNotification);
                statusLabel.setColour (juce::Label::textColourId, warningRed);
                // The folder path is added only when a recording file was written there.
                detailLabel.setText (status.message.fromFirstOccurrenceOf (":", false, false).trim()
                                         + (folder.getChildFile (SamplingRun::recordingFileName).exists() ? "\n" + folder.getFullPathName() : juce::String()),
                                     juce::dontSendNotification);
                setView (View::result);
                break;
        }

        repaint();
    }

    void SamplingPage::timerCallback()
    {
        if (view == View::setup)
        {
            // A JACK server that went and came back gets a new port.
            if (jackMidi != nullptr && jackMidi->isServerGone())
            {
                jackMidi.reset();
                openMidi();
            }

            fillMidiChoices();   // synths come and go
            return;
        }

        if (view == View::running && run != nullptr)
        {
            // Falls back by 20 dB a second, as the editor's meter does.
            shownLevel = juce::jmax (run->getStatus().level, shownLevel * 0.79f);
            repaint();
        }
    }

    void SamplingPage::setView (View newView)
    {
        view = newView;
        const auto setup = view == View::setup;

        for (auto* row : { &midiRow, &channelRow, &programRow, &lowRow, &highRow, &stepRow, &velocityRow, &roundRobinRow,
                           &holdRow, &tailRow, &loopRow })
        {
            row->caption.setVisible (setup);
            row->box.setVisible (setup);
        }

        for (juce::Component* c : { static_cast<juce::Component*> (&folderCaption), static_cast<juce::Component*> (&folderLabel),
                                    static_cast<juce::Component*> (&folderButton), static_cast<juce::Component*> (&estimateLabel),
                                    static_cast<juce::Component*> (&startButton) })
            c->setVisible (setup);

        resumeButton.setVisible (setup && unfinished.isNotEmpty());

        statusLabel.setVisible (! setup);
        detailLabel.setVisible (! setup);
        cancelButton.setVisible (view == View::running);
        closeButton.setVisible (view != View::running);
        openButton.setVisible (view == View::result && run != nullptr && run->getStatus().phase == SamplingRun::Phase::done);
        updateRunAgain();

        // Leaving the running view returns the timer to its one-second setup pace.
        if (view != View::running)
            startTimer (1000);

        // The layout is redone and the page repainted for the new set of visible controls.
        resized();
        repaint();
    }

    //==============================================================================
    juce::Rectangle<int> SamplingPage::contentArea() const
    {
        auto body = getLocalBounds();
        body.removeFromTop (layout::headerHeight);   // the editor's header and footer stay in view
        body.removeFromBottom (layout::footerHeight);
        // The margins are 44 px at the sides and 12 px at the top and bottom.
        return body.reduced (44, 12);
    }

    void SamplingPage::resized()
    {
        auto content = contentArea();
        content.removeFromTop (18); // title

        auto buttonRow = content.removeFromBottom (20);
        content.removeFromBottom (8);

        // Close and cancel share one place; setView never shows both at once.
        for (auto* button : { &closeButton, &cancelButton })
            button->setBounds (buttonRow.getRight() - 72, buttonRow.getY(), 72, buttonRow.getHeight());

        startButton.setBounds (buttonRow.getRight() - 72 - 8 - 72, buttonRow.getY(), 72, buttonRow.getHeight());
        // Resume sits 80 px to the left of start.
        resumeButton.setBounds (startButton.getBounds().translated (-80, 0));
        openButton.setBounds (buttonRow.getRight() - 72 - 8 - 110, buttonRow.getY(), 110, buttonRow.getHeight());
        againButton.setBounds (buttonRow.getX(), buttonRow.getY(), 100, buttonRow.getHeight());

        // Three columns of caption and choice; the MIDI output takes two.
        const auto columnWidth = content.getWidth() / 3;
        // Each row is 18 px high with a 2 px gap below it.
        auto rowArea = [&content] { auto row = content.removeFromTop (18); content.removeFromTop (2); return row; };
        auto place = [columnWidth] (juce::Rectangle<int> row, int column, int span, Row& r)
        {
            // With content 600 px wide, each column is 200 px, and the MIDI row spans 400.
            auto cell = juce::Rectangle<int> (row.getX() + column * columnWidth, row.getY(), columnWidth * span, row.getHeight());
            r.caption.setBounds (cell.removeFromLeft (86));
            cell.removeFromLeft (6);
            r.box.setBounds (cell.withTrimmedRight (10));
        };

        auto row = rowArea();
        place (row, 0, 2, midiRow);
        place (row, 2, 1, channelRow);
        row = rowArea();
        place (row, 0, 1, lowRow);
        place (row, 1, 1, highRow);
        place (row, 2, 1, stepRow);
        row = rowArea();
        place (row, 0, 1, velocityRow);
        place (row, 1, 1, roundRobinRow);
        place (row, 2, 1, programRow);
        row = rowArea();
        place (row, 0, 1, holdRow);
        place (row, 1, 1, tailRow);
        place (row, 2, 1, loopRow);
        row = rowArea();
        folderCaption.setBounds (row.removeFromLeft (86));
        row.removeFromLeft (6);
        folderButton.setBounds (row.removeFromRight (72).withTrimmedRight (10));
        folderLabel.setBounds (row.withTrimmedRight (6));
        estimateLabel.setBounds (rowArea());

        // Running and result: the status, then the bar and meter, then the details.
        auto body = contentArea();
        body.removeFromTop (18);
        body.removeFromBottom (28);
        statusLabel.setBounds (body.removeFromTop (24));
        body.removeFromTop (30); // the progress bar and the meter
        detailLabel.setBounds (body);
    }

    void SamplingPage::paint (juce::Graphics& g)
    {
        settingsStyle::paintOverlayCard (g, getLocalBounds());

        const auto content = contentArea();
        g.setColour (optionsGold.withAlpha (0.94f));
        g.setFont (makeFont (11.5f, true));
        g.drawFittedText ("SAMPLE A SYNTH", content.getX(), content.getY(), content.getWidth(), 16, juce::Justification::centred, 1, 0.76f);

        if (view == View::running)
        {
            // The run's progress, then the input level with a red end once a take clipped.
            const auto area = juce::Rectangle<int> (content.getX(), statusLabel.getBottom() + 4, content.getWidth(), 22).toFloat();
            const auto bar = area.withHeight (8.0f);
            g.setColour (optionsGold.withAlpha (0.25f));
            g.fillRoundedRectangle (bar, 3.0f);
            g.setColour (optionsGold);
            // The fraction is clamped, so the bar never draws outside its track.
            g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * static_cast<float> (juce::jlimit (0.0, 1.0, fraction))), 3.0f);

            const auto level = area.withTrimmedTop (14.0f).withHeight (6.0f);
            const auto db = juce::Decibels::gainToDecibels (shownLevel, -60.0f);
            // The strip maps -60 to 0 dB onto its width: -12 dB fills 80 %.
            const auto width = level.getWidth() * juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
            // Red above -0.1 dB, yellow above -12 dB, green below.
            g.setColour (db > -0.1f ? meter::red : db > -12.0f ? meter::yellow : meter::green);
            g.fillRect (level.withWidth (width));
            g.setColour (clipping ? meter::red : creamText.withAlpha (0.25f));
            // The 4 px end marker turns red once a take has clipped.
            g.fillRect (level.withLeft (level.getRight() - 4.0f));
        }
    }
}

#endif
