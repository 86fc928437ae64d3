/*
 * Defines the corvel-render command line with CLI11: help text, positional input files, options
 * that write straight into RenderOptions and its EngineSettings, and flags that choose the task.
 * parseRenderOptions first gathers plain strings, and only after a successful parse converts them
 * to juce::String as UTF-8. It returns -1 to go on, or an exit status: 0 after help, 2 after any
 * parse or validation error. baseNameFor picks the name for one input's output files.
 */
#include "RenderOptions.h"
#include "engine/WavExporter.h"

#include <CLI/CLI.hpp>

#include <map>
#include <ostream>

namespace corvel
{
    namespace
    {
        constexpr const char* description =
            "Auto-samples recordings with Corvel's capture engine. Each FILE (WAV, AIFF or FLAC, mono or\n"
            "stereo, at its own sample rate) is run through the engine as if it were played live with\n"
            "listening on; one second of silence is appended so that a hit at the very end can finish.\n"
            "By default the matrix of captures is saved as 24-bit WAV files, exactly like SAVE in the app:\n"
            "NAME_v01_rr01.wav ... NAME_v06_rr02.wav. Several files are rendered at once, on all cores,\n"
            "each into files named after it.";

        constexpr const char* footer =
            "Hit detection: 'level' opens a capture when the input reaches -34 dBFS and ends it after\n"
            "350 ms of near-silence (hits at least the retrigger cool-down apart, quiet input). 'onset'\n"
            "uses aubio's onset detector: it also separates notes that start while the previous one still\n"
            "rings, and measures the noise floor.\n"
            "\n"
            "Output: a summary and a table per file; with --json one JSON object per file, one per line.\n"
            "Exit status: the worst of the files: 0 everything saved, 1 something could not be saved\n"
            "(including an empty matrix), 2 bad usage or an unreadable input.";
    }

    juce::String RenderOptions::baseNameFor (const juce::File& input) const
    {
        // An explicit --base wins. With several inputs each gets its own file name passed through
        // WavExporter::baseName, so kick.wav and snare.wav write under names derived from "kick"
        // and "snare". A single input uses defaultBaseName.
        if (baseName.isNotEmpty())
            return baseName;

        return inputs.size() > 1 ? WavExporter::baseName (input.getFileNameWithoutExtension()) : juce::String (defaultBaseName);
    }

    int parseRenderOptions (int argc, const char* const* argv, RenderOptions& options, std::ostream& out, std::ostream& err)
    {
        CLI::App app { description, "corvel-render" };
        app.footer (footer);
        app.get_formatter()->column_width (26);

        std::vector<std::string> inputs;
        std::string outputFolder, baseName;
        auto& settings = options.settings;
        // The map backs the CheckedTransformer below; with ignore_case, "Onset" is accepted as
        // well as "onset".
        const std::map<std::string, DetectionMode> detectors { { "level", DetectionMode::level }, { "onset", DetectionMode::onset } };

        app.add_option ("FILE", inputs, "recordings to sample")->required();
        app.add_option ("--out", outputFolder, "folder for the files written (default: the current folder)")->type_name ("DIR");
        auto* base = app.add_option ("--base", baseName, "base name of the files (default: autosample; with several files, each file's name)")
            ->type_name ("NAME");
        app.add_option ("--columns", settings.columns, "velocity layers, 1 to 6 (default 6; clamped)")->type_name ("N");
        app.add_option ("--rows", settings.rows, "round robins per layer, 1 to 2 (default 2; clamped)")->type_name ("N");
        app.add_option ("--retrigger-ms", settings.retriggerMs, "retrigger cool-down, 20 to 500 ms (default 70; clamped)")->type_name ("MS");
        app.add_option ("--detector", settings.detection, "hit detection: level (default) or onset")
            ->transform (CLI::CheckedTransformer (detectors, CLI::ignore_case).description (""))->type_name ("level|onset");
        std::string instruments;
        // The check only validates, parsing into a throwaway int; the real conversion into the
        // settings happens after a successful parse.
        app.add_option ("--instruments", instruments, "instrument files written beside the WAV files: any of sfz,dspreset,hydrogen, "
                                                      "or none (default sfz,dspreset)")
            ->type_name ("LIST")
            ->check ([] (const std::string& text)
            {
                int formats = 0;
                return instrumentFormat::fromList (juce::String (juce::CharPointer_UTF8 (text.c_str())), formats)
                           ? std::string() : std::string ("not a list of sfz, dspreset, hydrogen or none: ") + text;
            });
        // An out-of-range value fails the parse, which ends with status 2.
        app.add_option ("--block-size", options.blockSize, "samples per processing block (default 512; the result does not depend on it)")
            ->check (CLI::Range (1, 1 << 20).description (""))->type_name ("N");
        app.add_option ("--jobs", options.jobs, "files rendered at once (default: one per core)")
            ->check (CLI::Range (1, 256).description (""))->type_name ("N");
        auto* listHits = app.add_flag ("--list-hits", "report every hit of the whole file (no matrix limit) and write nothing");
        auto* slice = app.add_flag ("--slice", "write every hit of the whole file to its own 24-bit WAV file: NAME_001.wav, ...");
        // Giving both flags is a parse error.
        listHits->excludes (slice);
        app.add_flag ("--json", options.json, "print one JSON object per file, one per line, instead of the table");

        try
        {
            app.parse (argc, argv);

            // This depends on how many inputs there are, so it runs after the parse; a
            // ValidationError is a ParseError, so it is caught below and ends with status 2.
            if (inputs.size() > 1 && base->count() > 0)
                throw CLI::ValidationError ("--base", "names one set of files; with several files each set takes its file's name");
        }
        catch (const CLI::CallForHelp&)
        {
            // Raised by -h or --help: help goes to out, and the caller stops with status 0.
            out << app.help();
            return 0;
        }
        catch (const CLI::ParseError& error)
        {
            // The reason goes to err, followed by the full help.
            err << "corvel-render: " << error.what() << "\n\n" << app.help();
            return 2;
        }

        for (const auto& input : inputs)
            options.inputs.push_back (juce::String (juce::CharPointer_UTF8 (input.c_str())));

        // A relative --out is resolved against the current folder and an absolute one is used as
        // given; without --out the struct's default, the current folder, stays.
        if (! outputFolder.empty())
            options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (outputFolder.c_str())));

        // This stays empty without --base, which baseNameFor reads as no explicit name.
        options.baseName = juce::String (juce::CharPointer_UTF8 (baseName.c_str()));

        // Used only when given, so the settings' own default formats stay otherwise; the result is
        // not checked again because the option's check already passed.
        if (! instruments.empty())
            instrumentFormat::fromList (juce::String (juce::CharPointer_UTF8 (instruments.c_str())), options.settings.instrumentFormats);
        // listHits and slice exclude each other, so at most one of these counts is nonzero.
        options.task = listHits->count() > 0 ? RenderOptions::Task::listHits
                     : slice->count() > 0    ? RenderOptions::Task::slice
                                             : RenderOptions::Task::matrix;
        // -1 tells the caller to go on and render.
        return -1;
    }
}
