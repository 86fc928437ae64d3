/*
 * Records a slicing run so that a killed run can go on where it stopped: header() sums up what
 * both runs must share, read() checks a journal's first line against it and collects the finished
 * takes after it, and append() adds one take line at a time.
 */
#include "SliceJournal.h"

namespace corvel::SliceJournal
{
    juce::String header (const SamplingPlan& plan, juce::AudioFormatReader& reader, const juce::String& name, float gainDb,
                         const std::optional<LoopRules>& loops)
    {
        // What a resumed run must share with the one it continues.
        auto* object = new juce::DynamicObject();
        object->setProperty ("journal", "corvel-sample");
        // The plan is identified by a 64-bit hash of its one-line JSON text, in hex.
        object->setProperty ("plan", juce::String::toHexString (juce::JSON::toString (plan.toJson(), true).hashCode64()));
        object->setProperty ("name", name);
        object->setProperty ("sampleRate", reader.sampleRate);
        object->setProperty ("channels", static_cast<int> (reader.numChannels));
        object->setProperty ("length", reader.lengthInSamples);
        // The gain is kept as text with three decimals, so gains that differ only past the third
        // decimal give the same header.
        object->setProperty ("gainDb", juce::String (gainDb, 3));
        object->setProperty ("loops", loops.has_value() ? "crossfade " + juce::String (loops->crossfadeSeconds * 1000.0, 1) + " ms" : "off");
        // Written on one line, since read() compares whole lines.
        return juce::JSON::toString (juce::var (object), true);
    }

    juce::Result read (const juce::File& journal, const juce::String& header, std::vector<TakeResult>& done, juce::String& kept)
    {
        if (! journal.existsAsFile())
            return juce::Result::ok();

        const auto text = journal.loadFileAsString();
        auto lines = juce::StringArray::fromLines (text);

        // Text that does not end in a newline had its last line cut mid-write, so that line is
        // dropped.
        if (! text.endsWithChar ('\n'))
            lines.remove (lines.size() - 1);

        if (lines.isEmpty())
            return juce::Result::ok();

        if (lines[0] != header)
            return juce::Result::fail ("The journal in " + journal.getParentDirectory().getFullPathName()
                                       + " is from another plan, recording, name or gain: run without --resume to start over");

        kept << lines[0] << "\n";

        // Stops at the first line that is not a valid take: it and all lines after it stay out of
        // kept, so a journal rewritten from kept loses them.
        for (int i = 1; i < lines.size(); ++i)
        {
            const auto take = TakeResult::fromJson (juce::JSON::parse (lines[i]));

            if (! take.has_value())
                break;

            done.push_back (*take);
            kept << lines[i] << "\n";
        }

        return juce::Result::ok();
    }

    bool append (const juce::File& file, const juce::String& line)
    {
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        out.writeText (line + "\n", false, false, nullptr);
        out.flush();
        return out.getStatus().wasOk();
    }
}
