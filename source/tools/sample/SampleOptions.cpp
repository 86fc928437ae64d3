/*
 * Defines the corvel-sample command line with CLI11 and turns the plan subcommand's options into a
 * SamplingPlan. parseSampleOptions declares five subcommands, player-child hidden, whose options
 * bind to fields of one SampleOptions. Exactly one subcommand must be given, so options shared by
 * name, such as --rate or --json, never collide. It returns -1 for the caller to go on, or an exit
 * status once help or an error has been printed. planFromOptions then checks what CLI11 left as
 * text, the note names and velocities, copies the rest into the plan and builds it.
 */
#include "SampleOptions.h"
#include "engine/instruments/Instrument.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <map>
#include <ostream>

namespace corvel
{
    namespace
    {
        // Shown at the top of the help, above the subcommands.
        constexpr const char* description =
            "Samples a whole instrument: every few semitones across the keyboard, at several velocities,\n"
            "with round robins, into 24-bit WAV files and a playable SFZ and Decent Sampler instrument.\n"
            "  1. 'plan' writes the sampling plan (plan.json) and its MIDI file (plan.mid).\n"
            "  2. Play plan.mid into the instrument from any sequencer and record it from the start of the\n"
            "     file, then 'slice' cuts the recording into takes; or let 'play' host an LV2 or VST3\n"
            "     instrument plug-in, play the plan into it offline and slice what it played.";

        // Shown at the bottom of the help; the status 2 it lists is what parseSampleOptions
        // returns on any parse error.
        constexpr const char* footer =
            "Note names: MIDI note 60 is C4 (middle C); sharps with '#', flats with 'b' (F#3, Bb5); a\n"
            "number 0-127 works too.\n"
            "The plan starts with a second of silence (the noise floor is measured there), three loud\n"
            "calibration notes (they measure the instrument's latency) and one warm-up note; then every\n"
            "take: note-on, hold, note-off, the maximum tail, the gap.\n"
            "Exit status: 0 done, 1 the run failed (the message says why), 2 bad usage.";

        /** A duration in seconds, with its allowed range said in words (CLI11's own ranges would
            print the largest double). */
        CLI::Validator seconds (bool zeroAllowed)
        {
            // CLI11 passes the value when the function returns an empty string and prints any
            // other string as the error. For example, 'abc' and 'inf' are not a number of seconds,
            // and --hold 0 gives 'must be more than 0 s (not 0)'. The empty description and name
            // keep the validator out of the help.
            return CLI::Validator ([zeroAllowed] (const std::string& text)
            {
                double value = 0.0;

                if (! CLI::detail::lexical_cast (text, value) || ! std::isfinite (value))
                    return "'" + text + "' is not a number of seconds";

                if (zeroAllowed ? value < 0.0 : value <= 0.0)
                    return std::string (zeroAllowed ? "must be 0 s or more" : "must be more than 0 s") + " (not " + text + ")";

                return std::string();
            }, "", "");
        }

        // Declares the options slice and play share. Both bind to the same fields, and only the
        // subcommand that is parsed fills them.
        void addSliceOptions (CLI::App& command, SampleOptions& options, bool& outGiven)
        {
            command.add_option ("--out", options.outDir, "folder for the samples, the instrument files and report.json")
                ->type_name ("DIR")->required();
            command.add_option ("--name", options.name, "name of the instrument and its files")->type_name ("NAME")->capture_default_str();
            auto* gain = command.add_option ("--gain", options.gainDb, "one gain in dB for the whole instrument (default 0: off)")
                             ->type_name ("DB");
            // The empty range description keeps CLI11's range text out of the help; values outside
            // the range are still rejected.
            auto* normalize = command.add_option ("--normalize", options.normalizeDb,
                                                  "one gain for the whole instrument that brings the loudest take's peak to DBFS "
                                                  "(never one per sample: that would flatten the velocity layers)")
                                  ->type_name ("DBFS")->check (CLI::Range (-60.0, 0.0).description (""));
            // Giving --gain and --normalize together is a parse error.
            gain->excludes (normalize);
            command.add_option ("--instruments", options.instruments, "instrument files: sfz, dspreset, both (default sfz,dspreset) or none")
                ->type_name ("LIST")
                ->check ([] (const std::string& text)
                {
                    // fromList turns the text into format bits. The option fails on a list
                    // fromList refuses, or on one whose bits include hydrogen.
                    int formats = 0;
                    const auto ok = instrumentFormat::fromList (juce::String (juce::CharPointer_UTF8 (text.c_str())), formats)
                                    && (formats & instrumentFormat::hydrogen) == 0;
                    return ok ? std::string() : "not a list of sfz, dspreset or none: " + text;
                });
            // IsMember accepts only auto and off, exactly as written.
            command.add_option ("--loop", options.loop, "sustain loops: auto (find one in each held note's steady sustain) or off")
                ->type_name ("MODE")->check (CLI::IsMember ({ "auto", "off" }))->capture_default_str();
            // Any value from 0 to 500 passes, fractions included, as the range is of doubles.
            command.add_option ("--crossfade", options.crossfadeMs,
                                "milliseconds of crossfade baked in before each loop's end, from the audio before its start (0: none, and no blended loops)")
                ->type_name ("MS")->check (CLI::Range (0.0, 500.0).description (""))->capture_default_str();
            command.add_flag ("--resume", options.resume, "continue a run that was stopped: keep the takes its journal lists as done");
            command.add_flag ("--json", options.json, "print the report as JSON instead of a summary");
            outGiven = true;
        }
    }

    int parseSampleOptions (int argc, const char* const* argv, SampleOptions& options, std::ostream& out, std::ostream& err)
    {
        CLI::App app { description, "corvel-sample" };
        app.footer (footer);
        // Widens the option column of the help to 28 characters.
        app.get_formatter()->column_width (28);
        // Exactly one subcommand: giving none, or two, is a parse error and exit status 2.
        app.require_subcommand (1);

        auto* plan = app.add_subcommand ("plan", "write a sampling plan (JSON) and its MIDI file");
        // Kept as text: planFromOptions reads a name such as F#3 or a number.
        plan->add_option ("--low", options.low, "lowest note (name or number)")->capture_default_str();
        plan->add_option ("--high", options.high, "highest note (name or number)")->capture_default_str();
        plan->add_option ("--step", options.step, "step between sampled notes, in semitones")
            ->check (CLI::Range (1, 127).description (""))->capture_default_str();
        // Kept as text; planFromOptions decides whether it is a count or a list.
        plan->add_option ("--velocities", options.velocities, "a count of velocity layers (1-16), or a list of velocities such as 40,80,127")
            ->capture_default_str();
        const std::map<std::string, std::string> curves { { "linear", "linear" }, { "exp", "exp" }, { "log", "log" } };
        // Case-insensitive, and stored in lower case: 'EXP' becomes 'exp', the only spelling
        // planFromOptions compares.
        plan->add_option ("--curve", options.curve, "spacing of the layers for a count: linear, exp or log")
            ->transform (CLI::CheckedTransformer (curves, CLI::ignore_case).description (""))->capture_default_str();
        plan->add_option ("--round-robins", options.roundRobins, "takes per velocity")
            ->check (CLI::Range (1, 16).description (""))->capture_default_str();
        plan->add_option ("--hold", options.hold, "note hold, in seconds")->check (seconds (false))->capture_default_str();
        plan->add_option ("--max-tail", options.maxTail, "the longest tail kept after note-off, in seconds")
            ->check (seconds (false))->capture_default_str();
        plan->add_option ("--gap", options.gap, "silence between takes, in seconds")->check (seconds (true))->capture_default_str();
        plan->add_option ("--channel", options.channel, "MIDI channel")->check (CLI::Range (1, 16).description (""))->capture_default_str();
        // No default is printed. The range 1-128 follows the players' numbering, and fromPlan
        // sends the program as 0-127.
        plan->add_option ("--program", options.program, "a program change (1-128) before the first note (default: none)")
            ->check (CLI::Range (1, 128).description (""));
        plan->add_option ("--out", options.planOut, "the plan file")->type_name ("FILE")->capture_default_str();
        plan->add_option ("--midi", options.midiOut, "the MIDI file")->type_name ("FILE")->capture_default_str();
        plan->add_flag ("--release-samples", options.releaseSamples,
                        "record each note's release as a sample of its own, played at note-off (adds each key once, held twice as long)");
        plan->add_flag ("--dry-run", options.dryRun, "print the number of takes, the run time and the disk space; write nothing");
        // Under plan, --rate and --channels change only the printed disk estimate; play has its
        // own --rate on the same field.
        plan->add_option ("--rate", options.sampleRate, "sample rate the estimate of disk space assumes")->capture_default_str();
        plan->add_option ("--channels", options.channels, "channels the estimate of disk space assumes")
            ->check (CLI::Range (1, 2).description (""))->capture_default_str();
        plan->add_flag ("--json", options.json, "print the plan's figures as JSON");

        auto* slice = app.add_subcommand ("slice", "cut a recording of a plan into takes and make the instrument");
        // Positional, in this order: the plan, then the recording.
        slice->add_option ("PLAN", options.planFile, "the plan (plan.json)")->required();
        slice->add_option ("RECORDING", options.recording, "the recording of plan.mid played into the instrument (WAV, AIFF or FLAC)")
            ->required();
        bool outGiven = false;
        addSliceOptions (*slice, options, outGiven);

        auto* play = app.add_subcommand ("play", "play a plan into an instrument plug-in offline, then slice what it played");
        // Takes the plan from its file, as slice does, and shares slice's output options through
        // addSliceOptions.
        play->add_option ("PLUGIN", options.plugin, "an LV2 plug-in's URI, or the path of a VST3 plug-in")->required();
        play->add_option ("PLAN", options.planFile, "the plan (plan.json)")->required();
        addSliceOptions (*play, options, outGiven);
        // The same sampleRate field as plan's --rate; here it is the rate the plug-in runs at,
        // 8000 to 384000 Hz.
        play->add_option ("--rate", options.sampleRate, "sample rate to run the plug-in at")
            ->check (CLI::Range (8000.0, 384000.0).description (""))->capture_default_str();
        play->add_option ("--block", options.blockSize, "samples per processing block")
            ->check (CLI::Range (16, 8192).description (""))->capture_default_str();
        play->add_flag ("--keep-recording", options.keepRecording, "keep what the plug-in played (recording.wav in DIR)");

        auto* instruments = app.add_subcommand ("instruments", "list the instrument plug-ins installed (LV2 and VST3), for play");
        // Binds the same json field as plan and slice; only one subcommand ever parses.
        instruments->add_flag ("--json", options.json, "print them as JSON: format, identifier, name");

        // Runs the plug-in in a process of its own, so that a crash while loading is reported.
        auto* child = app.add_subcommand ("player-child", "")->group ("");
        // No checks and no help text: these options are bound as given.
        child->add_option ("PLUGIN", options.plugin)->required();
        child->add_option ("PLAN", options.planFile)->required();
        child->add_option ("RECORDING", options.recording)->required();
        child->add_option ("--rate", options.sampleRate);
        child->add_option ("--block", options.blockSize);

        try
        {
            app.parse (argc, argv);
        }
        catch (const CLI::CallForHelp& e)
        {
            // Help is printed to out, and app.exit gives 0.
            return app.exit (e, out, err);
        }
        catch (const CLI::ParseError& e)
        {
            // Exits that CLI11 counts as success stay 0; every real error becomes 2, the footer's
            // bad usage.
            return app.exit (e, out, err) == 0 ? 0 : 2;
        }

        // Exactly one subcommand parsed, so player-child is the one left when the other four are
        // not.
        options.command = plan->parsed() ? SampleOptions::Command::plan
                        : slice->parsed() ? SampleOptions::Command::slice
                        : play->parsed() ? SampleOptions::Command::play
                        : instruments->parsed() ? SampleOptions::Command::instruments
                                         : SampleOptions::Command::playerChild;
        // -1 is no exit status: the caller goes on with options.command.
        return -1;
    }

    std::optional<SamplingPlan> planFromOptions (const SampleOptions& options, juce::String& error)
    {
        SamplingPlan plan;
        // parseKey gives nothing for a name or number it cannot read.
        const auto low = parseKey (options.low), high = parseKey (options.high);

        if (! low.has_value() || ! high.has_value())
        {
            // Names the first bad value, --low's when both are bad.
            error = "--low and --high take a note name (C4 = 60) or a number 0-127: " + juce::String (! low ? options.low : options.high);
            return std::nullopt;
        }

        // Equal notes pass; only low above high is refused.
        if (*low > *high)
        {
            error = "--low is above --high";
            return std::nullopt;
        }

        const juce::String velocities (options.velocities);

        // A comma makes it a list, taken in order. '40,80,127' gives 40, 80 and 127, while '80,40'
        // fails at 40, as each value must be above the one before.
        if (velocities.containsChar (','))
        {
            for (const auto& word : juce::StringArray::fromTokens (velocities, ",", {}))
            {
                const auto value = word.trim().getIntValue();

                // containsOnly catches what getIntValue would read only in part: '40x' reads as 40
                // but is refused, as is '+5'.
                if (! word.trim().containsOnly ("0123456789") || value < 1 || value > 127
                    || (! plan.velocities.empty() && value <= plan.velocities.back()))
                {
                    error = "--velocities takes a count, or velocities 1-127 from soft to loud: " + velocities;
                    return std::nullopt;
                }

                plan.velocities.push_back (value);
            }
        }
        else
        {
            // A count of layers, spaced by velocitiesFor. '4.5' reads as 4 but fails containsOnly.
            const auto count = velocities.trim().getIntValue();

            if (! velocities.trim().containsOnly ("0123456789") || count < 1 || count > 16)
            {
                error = "--velocities takes a count of layers (1-16) or a list such as 40,80,127: " + velocities;
                return std::nullopt;
            }

            // Its transformer has already lowered --curve to linear, exp or log, so anything
            // unmatched here is linear.
            const auto curve = options.curve == "exp" ? SamplingPlan::Curve::exponential
                             : options.curve == "log" ? SamplingPlan::Curve::logarithmic
                                                      : SamplingPlan::Curve::linear;
            plan.velocities = SamplingPlan::velocitiesFor (count, curve);
        }

        // The rest is copied without checks here. CLI11's ranges have already run on step, round
        // robins, channel and any program given, and hold, maxTail and gap have passed the seconds
        // validator.
        plan.lowKey = *low;
        plan.highKey = *high;
        plan.step = options.step;
        plan.roundRobins = options.roundRobins;
        plan.hold = options.hold;
        plan.releaseSamples = options.releaseSamples;
        plan.maxTail = options.maxTail;
        plan.gap = options.gap;
        plan.channel = options.channel;
        plan.program = options.program;
        // Built once every setting above is in place; what build makes of them is returned.
        plan.build();
        return plan;
    }
}
