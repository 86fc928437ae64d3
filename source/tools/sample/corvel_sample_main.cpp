// corvel-sample: samples a whole instrument from a plan of notes, from a recording or a plug-in.

#include "ChildProcessRun.h"
#include "InstrumentMapping.h"
#include "PluginPlayer.h"
#include "ProgressBar.h"
#include "SampleOptions.h"
#include "SliceRun.h"
#include "engine/AudioFileLength.h"
#include "engine/RecordingFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
    using namespace corvel;

    // runPlay's line handler ignores any child output line that does not start with this tag, so a
    // plug-in's own prints are not taken for messages.
    constexpr const char* playerTag = "corvel-player:";    // marks the player process's own lines in its output
    // A played recording whose peak is under this level counts as no sound and is deleted.
    constexpr float silentRecordingDb = -80.0f;

    juce::String fromStd (const std::string& text)
    {
        // Decodes the bytes as UTF-8, so non-ASCII paths and names from the command line keep
        // their characters.
        return juce::String (juce::CharPointer_UTF8 (text.c_str()));
    }

    juce::File fileFrom (const std::string& path)
    {
        // Relative paths resolve against the working directory; getChildFile keeps an absolute
        // path as given.
        return juce::File::getCurrentWorkingDirectory().getChildFile (fromStd (path));
    }

    juce::String duration (double seconds)
    {
        // Rounds up to whole seconds before splitting: 3725.2 s gives 3726, printed as 1 h 2 min 6
        // s. Hours appear only when there is at least one.
        const auto total = static_cast<juce::int64> (std::ceil (seconds));
        const auto h = total / 3600, m = (total / 60) % 60, s = total % 60;
        return (h > 0 ? juce::String (h) + " h " : juce::String()) + juce::String (m) + " min " + juce::String (s) + " s";
    }

    juce::String megabytes (juce::int64 bytes)
    {
        const auto mb = static_cast<double> (bytes) / 1.0e6;
        // Decimal megabytes, with one decimal place under 10 MB and whole numbers otherwise:
        // 4,260,000 bytes prints 4.3 MB, and 123,456,789 prints 123 MB.
        return (mb < 10.0 ? juce::String (mb, 1) : juce::String (static_cast<juce::int64> (std::llround (mb)))) + " MB";
    }

    int fail (const SampleOptions& options, const juce::String& message)
    {
        // In JSON mode the error also goes to standard output as an object, so a caller reading
        // JSON sees it. The message always goes to standard error, and the function returns exit
        // status 1.
        if (options.json)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("error", message);
            std::cout << juce::JSON::toString (juce::var (object), true) << std::endl;
        }

        std::cerr << "corvel-sample: " << message << std::endl;
        return 1;
    }

    //==============================================================================
    int runPlan (const SampleOptions& options)
    {
        juce::String error;
        // A plan error exits with 2, not fail's 1, and prints no JSON even in JSON mode.
        const auto plan = planFromOptions (options, error);

        if (! plan.has_value())
        {
            std::cerr << "corvel-sample plan: " << error << std::endl;
            return 2;
        }

        const auto keys = plan->keys();
        const auto recording = plan->recordingBytes (options.sampleRate, options.channels);
        // Each take at most its hold and tail; with release samples, the tail once more.
        const auto perTake = plan->hold + plan->maxTail * (plan->releaseSamples ? 2.0 : 1.0);
        // Upper bound in bytes: seconds per take times rate times channels times 3 bytes for
        // 24-bit samples. For example, 100 takes of 8 s at 48 kHz in stereo gives 230,400,000.
        const auto samples = static_cast<juce::int64> (static_cast<double> (plan->takes.size()) * perTake * options.sampleRate)
                             * options.channels * 3;
        juce::StringArray velocityList;

        for (auto v : plan->velocities)
            velocityList.add (juce::String (v));

        if (options.json)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("takes", static_cast<int> (plan->takes.size()));
            object->setProperty ("notes", static_cast<int> (keys.size()));
            object->setProperty ("velocities", velocityList.joinIntoString (","));
            object->setProperty ("roundRobins", plan->roundRobins);
            object->setProperty ("seconds", plan->length);
            object->setProperty ("recordingBytes", recording);
            object->setProperty ("samplesBytesAtMost", samples);
            object->setProperty ("written", ! options.dryRun);
            std::cout << juce::JSON::toString (juce::var (object), true) << std::endl;
        }
        else
        {
            std::cout << plan->takes.size() << " takes: " << keys.size() << " notes (" << noteName (keys.front()) << " to "
                      << noteName (keys.back()) << ", every " << plan->step << " semitones) x " << plan->velocities.size()
                      << " velocities (" << velocityList.joinIntoString (" ") << ") x " << plan->roundRobins << " round robins\n"
                      << "Run time: " << duration (plan->length) << "\n"
                      << "Disk: the recording " << megabytes (recording) << " (" << options.sampleRate << " Hz, " << options.channels
                      << " channels, 24-bit), the samples at most " << megabytes (samples) << std::endl;
        }

        // A dry run only reports the cost and writes nothing.
        if (options.dryRun)
            return 0;

        const auto planFile = fileFrom (options.planOut), midiFile = fileFrom (options.midiOut);
        const auto midi = plan->toMidiFile();

        // Writes the plan as JSON and the MIDI file that plays it. If either write fails the
        // command fails, though the other file may already be on disk.
        if (! planFile.replaceWithText (juce::JSON::toString (plan->toJson()) + "\n") || ! midiFile.replaceWithData (midi.getData(), midi.getSize()))
            return fail (options, "cannot write " + planFile.getFullPathName() + " or " + midiFile.getFullPathName());

        if (! options.json)
            std::cout << "Wrote " << planFile.getFullPathName() << " and " << midiFile.getFullPathName() << std::endl;

        return 0;
    }

    std::optional<SamplingPlan> loadPlan (const SampleOptions& options, juce::String& error)
    {
        // Each failure sets `error` to a message naming the file and returns nothing;
        // SamplingPlan::fromJson's own message is prefixed with the path.
        const auto file = fileFrom (options.planFile);

        if (! file.existsAsFile())
        {
            error = "no plan at " + file.getFullPathName();
            return std::nullopt;
        }

        juce::var json;

        if (juce::JSON::parse (file.loadFileAsString(), json).failed())
        {
            error = file.getFullPathName() + " is not JSON";
            return std::nullopt;
        }

        auto plan = SamplingPlan::fromJson (json, error);

        if (! plan.has_value())
            error = file.getFullPathName() + ": " + error;

        return plan;
    }

    SliceOptions sliceOptions (const SampleOptions& options)
    {
        SliceOptions slice;
        slice.folder = fileFrom (options.outDir);
        slice.name = fromStd (options.name);
        slice.resume = options.resume;
        slice.gainDb = options.gainDb;
        slice.normalizeDb = options.normalizeDb;
        instrumentFormat::fromList (fromStd (options.instruments), slice.formats);

        // With --loop off, no loop rules are passed on. Otherwise the crossfade is given in
        // milliseconds and stored in seconds: 25 ms becomes 0.025.
        if (options.loop == "off")
            slice.loops.reset();
        else
            slice.loops->crossfadeSeconds = options.crossfadeMs / 1000.0;

        return slice;
    }

    // One line on the loops found and what note-off does.
    juce::String describeLoopsAndReleases (const SliceReport& report)
    {
        int looped = 0, ends = 0, rings = 0;
        double worstCents = 0.0, worstClick = 0.0;
        std::vector<double> releases;

        for (const auto& take : report.takes)
        {
            if (take.loop.has_value())
            {
                ++looped;
                // The worst pitch is taken by absolute value, so a loop 0.2 cents flat counts as
                // 0.2.
                worstCents = std::max (worstCents, std::abs (take.loop->cents));
                worstClick = std::max (worstClick, static_cast<double> (take.loop->click));
            }

            ends += take.noteOff == "ends" ? 1 : 0;
            rings += take.noteOff == "rings" ? 1 : 0;

            if (take.release.has_value())
                releases.push_back (*take.release);
        }

        juce::String text;
        text << "Loops: " << looped << " of " << report.takes.size() << " takes";

        if (looped > 0)
            text << " (pitch within " << juce::String (worstCents, 3) << " cents, click score at most " << juce::String (worstClick, 2) << ")";

        text << "; note-off ";

        // No take marked "ends" or "rings" means note-off was not measured.
        if (ends == 0 && rings == 0)
            return text << "not measured";

        // Checked before the release range, so a plan whose notes play to their end prints no
        // range.
        if (playsToTheEnd (report.takes))
            return text << "changes nothing: notes play to their end";

        // Sorted so that the first and last entries give the shortest and longest release, printed
        // as, say, 0.35-1.20 s.
        std::sort (releases.begin(), releases.end());
        text << "ends the notes";

        if (! releases.empty())
            text << " (release " << juce::String (releases.front(), 2) << "-" << juce::String (releases.back(), 2) << " s)";

        return text;
    }

    int printReport (const SampleOptions& options, const SliceReport& report, const juce::File& folder)
    {
        if (options.json)
        {
            // In JSON mode the report's own JSON is the only output.
            std::cout << juce::JSON::toString (report.toJson(), true) << std::endl;
            return 0;
        }

        std::cout << report.takes.size() << " takes in " << folder.getChildFile ("samples").getFullPathName();

        if (report.resumedTakes > 0)
            std::cout << " (" << report.resumedTakes << " from the stopped run)";

        std::cout << "\nLatency " << juce::String (report.latencyMs, 2) << " ms (calibration notes within "
                  << juce::String (report.latencySpreadMs, 2) << " ms), noise floor " << juce::String (report.noiseFloorDb, 1)
                  << " dBFS, gain " << juce::String (report.gainDb, 2) << " dB\n";

        for (const auto& warning : report.warnings)
            std::cout << "Warning: " << warning << "\n";

        // A take is listed when it has any flag, with its cents when it is pitched and, for
        // no-loop, the reason why.
        for (const auto& take : report.takes)
            if (! take.flags().isEmpty())
                std::cout << "Flagged: " << take.file << ": " << take.flags().joinIntoString (", ")
                          << (take.cents.has_value() ? " (" + juce::String (*take.cents, 1) + " cents)" : juce::String())
                          << (take.flags().contains ("no-loop") ? ": " + take.noLoop : juce::String()) << "\n";

        std::cout << describeLoopsAndReleases (report) << "\n";

        std::cout << "Instrument: " << (report.instrumentFiles.isEmpty() ? juce::String ("none") : report.instrumentFiles.joinIntoString (", "))
                  << "; report.json in " << folder.getFullPathName() << std::endl;
        return 0;
    }

    int slice (const SampleOptions& options, const SamplingPlan& plan, const juce::File& recording)
    {
        const auto opened = RecordingFile::open (recording);

        // Without a reader the open failed and `error` says why. A warning that comes with a
        // reader is kept for the report below.
        if (opened.reader == nullptr)
            return fail (options, "cannot use " + recording.getFullPathName() + ": " + opened.error);

        auto& reader = opened.reader;
        const auto settings = sliceOptions (options);

        // createDirectory also succeeds on an existing folder, so a second run into the same
        // folder goes on.
        if (! settings.folder.createDirectory())
            return fail (options, "cannot make the folder " + settings.folder.getFullPathName());

        SliceReport report;
        // The bar is drawn only when standard error is a terminal.
        ProgressBar bar ("corvel-sample", isatty (STDERR_FILENO) != 0);
        const auto result = SliceRun::run (plan, *reader, settings, report, [&bar] (int done, int total)
        {
            // std::max (1, total) keeps a plan with no takes from dividing by zero.
            bar.update (0, static_cast<double> (done) / std::max (1, total), "slicing " + juce::String (done) + " / " + juce::String (total));
        });
        bar.finish();

        if (result.failed())
            return fail (options, result.getErrorMessage());

        // Added only after a successful run. It keeps the warning's text after "the file " and
        // prefixes it with "The recording ".
        if (opened.warning.isNotEmpty())
            report.warnings.add ("The recording " + opened.warning.fromFirstOccurrenceOf ("the file ", false, false));

        return printReport (options, report, settings.folder);
    }

    int runSlice (const SampleOptions& options)
    {
        juce::String error;
        const auto plan = loadPlan (options, error);
        return plan.has_value() ? slice (options, *plan, fileFrom (options.recording)) : fail (options, error);
    }

    //==============================================================================
    float recordingPeakDb (const juce::File& file)
    {
        // A file that cannot be opened reads as -200 dB, under the silence threshold, so runPlay
        // treats it as silent.
        auto reader = openAudioFile (file);

        if (reader == nullptr)
            return -200.0f;

        juce::Range<float> ranges[2];
        // Only the first two channels are scanned. For a mono file the second range stays at its
        // default 0 to 0 and adds nothing.
        reader->readMaxLevels (0, reader->lengthInSamples, ranges, static_cast<int> (std::min (2u, reader->numChannels)));
        auto peak = 0.0f;

        for (const auto& range : ranges)
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });

        // A zero peak maps to -200 dB rather than minus infinity.
        return juce::Decibels::gainToDecibels (peak, -200.0f);
    }

    juce::String recordingIdentity (const SampleOptions& options, const SamplingPlan& plan)
    {
        // A recording counts as the same run when the plug-in, a 64-bit hash of the plan's JSON,
        // the rate and the block size all match. Changing any one of them makes the plan play
        // again.
        return fromStd (options.plugin) + "\n" + juce::String::toHexString (juce::JSON::toString (plan.toJson(), true).hashCode64()) + "\n"
               + juce::String (options.sampleRate) + "\n" + juce::String (options.blockSize) + "\n";
    }

    int runPlay (const SampleOptions& options)
    {
        juce::String error;
        const auto plan = loadPlan (options, error);

        if (! plan.has_value())
            return fail (options, error);

        const auto folder = fileFrom (options.outDir);

        if (! folder.createDirectory())
            return fail (options, "cannot make the folder " + folder.getFullPathName());

        // What the plug-in played is kept until the takes are sliced, so that --resume need not play it again.
        const auto recording = folder.getChildFile ("recording.wav");
        const auto identity = folder.getChildFile ("recording.id");
        const auto plugin = fromStd (options.plugin);
        // Resume reuses the recording only if both files exist and the stored identity matches
        // this run exactly.
        const auto playedAlready = options.resume && recording.existsAsFile() && identity.existsAsFile()
                                   && identity.loadFileAsString() == recordingIdentity (options, *plan);

        if (! playedAlready)
        {
            // The old identity goes first, so a recording left by a failed or interrupted play is
            // not matched on a later resume.
            identity.deleteFile();
            const auto log = juce::File::createTempFile (".log");
            juce::String pluginName, childError;
            auto recorded = false;
            ProgressBar bar ("corvel-sample", isatty (STDERR_FILENO) != 0);

            // The plug-in runs in a child copy of this program through the player-child command,
            // so a crash shows up in the child's result rather than here. Each output line goes to
            // the handler below, and the log keeps what was printed.
            const auto child = ChildProcessRun::run ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                       "player-child", plugin, fileFrom (options.planFile).getFullPathName(),
                                                       recording.getFullPathName(), "--rate", juce::String (options.sampleRate),
                                                       "--block", juce::String (options.blockSize) },
                                                     log, [&] (const juce::String& line)
            {
                if (! line.startsWith (playerTag))
                    return;

                // The messages are "loaded NAME", "progress FRACTION", "recorded" and "error
                // TEXT", as printed by runPlayerChild's say.
                const auto message = line.fromFirstOccurrenceOf (playerTag, false, false).trim();

                if (message.startsWith ("loaded "))
                    pluginName = message.fromFirstOccurrenceOf ("loaded ", false, false);
                else if (message.startsWith ("progress "))
                    bar.update (0, message.fromFirstOccurrenceOf ("progress ", false, false).getDoubleValue(), "playing " + pluginName);
                else if (message == "recorded")
                    recorded = true;
                else if (message.startsWith ("error "))
                    childError = message.fromFirstOccurrenceOf ("error ", false, false);
            });
            bar.finish();

            // Keeps up to the last five lines of the child's log for the error message.
            const auto logTail = [&log]
            {
                auto lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
                lines.removeRange (0, lines.size() - 5);
                return lines.isEmpty() ? juce::String() : "\nIts last messages:\n  " + lines.joinIntoString ("\n  ");
            }();
            // The tail was read above, before this deletion, so it outlives the file.
            log.deleteFile();

            if (! child.started)
                return fail (options, "cannot start the player process");

            // A crash after "recorded" only prints a warning, and the recording is still sliced.
            if (child.crashed && recorded)
            {
                // What it played is complete: a crash while it was unloaded loses nothing.
                std::cerr << "corvel-sample: warning: the plug-in " << plugin << " crashed when it was unloaded ("
                          << child.signalName << "), after playing the whole plan" << std::endl;
            }
            else if (child.crashed || child.exitStatus != 0)
            {
                // A failed play leaves no partial recording for a later resume.
                recording.deleteFile();
                // With no "loaded" line yet, the crash is put down to loading. A failure without a
                // crash uses the child's error text when it sent one.
                const auto what = child.crashed ? "The plug-in " + plugin + (pluginName.isEmpty() ? " crashed while loading (" : " crashed while playing (")
                                                      + child.signalName + ")"
                                                : childError.isNotEmpty() ? childError : "The plug-in " + plugin + " failed";
                return fail (options, what + ": no instrument was written" + logTail);
            }

            // Even a run that exited cleanly is refused when its recording peaks under -80 dBFS.
            if (recordingPeakDb (recording) < silentRecordingDb)
            {
                recording.deleteFile();
                return fail (options, "The plug-in " + (pluginName.isNotEmpty() ? pluginName : plugin)
                                      + " made no sound while the plan played: no instrument was written");
            }

            // Written only after the recording has passed every check, so its presence marks a
            // complete, sounding recording.
            identity.replaceWithText (recordingIdentity (options, *plan));
        }

        const auto status = slice (options, *plan, recording);

        // The recording and its identity are removed only after a successful slice without
        // keepRecording. After a failed slice they stay, so that --resume can use them.
        if (status == 0 && ! options.keepRecording)
        {
            recording.deleteFile();
            identity.deleteFile();
        }

        return status;
    }

    int runInstruments (const SampleOptions& options)
    {
        // The same offscreen setting as in runPlayerChild. setenv's last argument 0 leaves alone a
        // value that is already set.
        if (std::getenv ("DISPLAY") == nullptr && std::getenv ("WAYLAND_DISPLAY") == nullptr)
            setenv ("QT_QPA_PLATFORM", "offscreen", 0);

        const juce::ScopedJuceInitialiser_GUI juce;
        // In JSON mode instruments are collected and printed as one array at the end; text mode
        // prints one tab-separated line per instrument as it goes.
        juce::Array<juce::var> list;

        for (const auto& instrument : PluginPlayer::findInstruments())
        {
            if (options.json)
            {
                auto* object = new juce::DynamicObject();
                object->setProperty ("format", instrument.format);
                object->setProperty ("identifier", instrument.identifier);
                object->setProperty ("name", instrument.name);
                list.add (juce::var (object));
            }
            else
            {
                std::cout << instrument.format << "\t" << instrument.identifier << "\t" << instrument.name << std::endl;
            }
        }

        if (options.json)
            std::cout << juce::JSON::toString (juce::var (list), true) << std::endl;

        return 0;
    }

    int runPlayerChild (const SampleOptions& options)
    {
        // Without a display, plug-ins built on Qt abort unless Qt draws off screen.
        if (std::getenv ("DISPLAY") == nullptr && std::getenv ("WAYLAND_DISPLAY") == nullptr)
            setenv ("QT_QPA_PLATFORM", "offscreen", 0);

        const juce::ScopedJuceInitialiser_GUI juce;   // plug-ins are made on a message thread
        juce::String error;
        const auto plan = loadPlan (options, error);
        // Each line the parent acts on starts with playerTag; the parent ignores any other output.
        const auto say = [] (const juce::String& line) { std::cout << playerTag << " " << line << std::endl; };

        if (! plan.has_value())
        {
            say ("error " + error);
            return 1;
        }

        PluginPlayer::Settings settings;
        settings.sampleRate = options.sampleRate;
        settings.blockSize = options.blockSize;
        PluginPlayer::Events events;
        events.loaded = [&say] (const juce::String& name, int) { say ("loaded " + name); };
        events.progress = [&say] (double fraction) { say ("progress " + juce::String (fraction, 3)); };
        events.recorded = [&say] { say ("recorded"); };

        // Records into options.recording, which runPlay passes as the path of recording.wav.
        const auto result = PluginPlayer::play (fromStd (options.plugin), *plan, settings, fileFrom (options.recording), events);

        if (result.failed())
        {
            say ("error " + result.getErrorMessage());
            // Sending an error line before exiting with 1 lets runPlay report childError instead
            // of a generic failure.
            return 1;
        }

        return 0;
    }
}

int main (int argc, char* argv[])
{
    SampleOptions options;

    // A status of 0 or more means parsing has already decided the exit status; a negative status
    // goes on to run the command.
    if (const auto status = parseSampleOptions (argc, argv, options, std::cout, std::cerr); status >= 0)
        return status;

    switch (options.command)
    {
        case SampleOptions::Command::plan:        return runPlan (options);
        case SampleOptions::Command::slice:       return runSlice (options);
        case SampleOptions::Command::play:        return runPlay (options);
        case SampleOptions::Command::instruments: return runInstruments (options);
        case SampleOptions::Command::playerChild: return runPlayerChild (options);
    }

    // Reached only for a command value outside the cases listed.
    return 2;
}
