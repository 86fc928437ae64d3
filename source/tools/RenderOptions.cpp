#include "RenderOptions.h"

namespace corvel
{
    namespace
    {
        bool parseInteger (const juce::String& text, int& value)
        {
            const auto trimmed = text.trim();
            const auto digits = trimmed.substring (trimmed.startsWithChar ('-') ? 1 : 0);

            if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
                return false;

            value = trimmed.getIntValue();
            return true;
        }
    }

    bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error)
    {
        juce::StringArray positional;

        for (int i = 0; i < args.size(); ++i)
        {
            auto arg = args[i];
            juce::String value;
            auto hasInlineValue = false;

            if (arg.startsWith ("--") && arg.containsChar ('='))
            {
                value = arg.fromFirstOccurrenceOf ("=", false, false);
                arg = arg.upToFirstOccurrenceOf ("=", false, false);
                hasInlineValue = true;
            }

            const auto takeValue = [&] (juce::String& out) -> bool
            {
                if (hasInlineValue)
                {
                    out = value;
                    return true;
                }

                if (i + 1 >= args.size())
                {
                    error = arg + " needs a value";
                    return false;
                }

                out = args[++i];
                return true;
            };

            const auto takeInteger = [&] (int& out, int minimum) -> bool
            {
                juce::String text;

                if (! takeValue (text))
                    return false;

                if (! parseInteger (text, out) || out < minimum)
                {
                    error = arg + " needs a whole number" + (minimum > 0 ? " of at least " + juce::String (minimum) : juce::String())
                          + ", not '" + text + "'";
                    return false;
                }

                return true;
            };

            if (arg == "--help" || arg == "-h")
            {
                options.help = true;
            }
            else if (arg == "--json")
            {
                options.json = true;
            }
            else if (arg == "--out")
            {
                juce::String folder;

                if (! takeValue (folder))
                    return false;

                if (folder.isEmpty())
                {
                    error = "--out needs a folder";
                    return false;
                }

                options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (folder);
            }
            else if (arg == "--base")
            {
                if (! takeValue (options.baseName))
                    return false;
            }
            else if (arg == "--columns")
            {
                if (! takeInteger (options.columns, std::numeric_limits<int>::min()))
                    return false;
            }
            else if (arg == "--rows")
            {
                if (! takeInteger (options.rows, std::numeric_limits<int>::min()))
                    return false;
            }
            else if (arg == "--retrigger-ms")
            {
                if (! takeInteger (options.retriggerMs, std::numeric_limits<int>::min()))
                    return false;
            }
            else if (arg == "--block-size")
            {
                if (! takeInteger (options.blockSize, 1))
                    return false;
            }
            else if (arg.startsWith ("-") && arg != "-")
            {
                error = "unknown option '" + arg + "'";
                return false;
            }
            else
            {
                positional.add (arg);
            }
        }

        if (options.help)
            return true;

        if (positional.isEmpty())
        {
            error = "no input file given";
            return false;
        }

        if (positional.size() > 1)
        {
            error = "only one input file may be given, not " + juce::String (positional.size());
            return false;
        }

        options.inputPath = positional[0];
        return true;
    }

    juce::String renderUsageText()
    {
        return "Usage: corvel-render [options] INPUT\n"
               "\n"
               "Auto-samples a recording: runs Corvel's capture engine over INPUT (WAV, AIFF or FLAC,\n"
               "mono or stereo, at its own sample rate) as if it were played live with listening on,\n"
               "then saves the matrix of captures as 24-bit WAV files, exactly like SAVE in the app.\n"
               "One second of silence is appended so that a hit at the very end can finish.\n"
               "\n"
               "Options:\n"
               "  --out DIR           folder for the WAV files (default: the current folder)\n"
               "  --base NAME         base name of the files (default: autosample), giving\n"
               "                      NAME_v01_rr01.wav ... NAME_v06_rr02.wav\n"
               "  --columns N         velocity layers, 1 to 6 (default 6; clamped)\n"
               "  --rows N            round robins per layer, 1 to 2 (default 2; clamped)\n"
               "  --retrigger-ms MS   retrigger cool-down, 20 to 500 ms (default 70; clamped)\n"
               "  --block-size N      samples per processing block (default 512; the result\n"
               "                      does not depend on it)\n"
               "  --json              print one JSON object instead of the table\n"
               "  --help              show this text\n"
               "\n"
               "Exit status: 0 when every filled cell was saved, 1 when something could not be\n"
               "saved (including an empty matrix), 2 for bad usage or an unreadable input.\n";
    }
}
