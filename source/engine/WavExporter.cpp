// Saving the filled cells of the matrix as 24-bit WAV files.

#include "engine/WavExporter.h"
#include "engine/EngineConstants.h"
#include "engine/SafeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <set>

namespace corvel::WavExporter
{
    // Column and row count from 0 in the code and from 1 in the name, padded to two digits: base
    // "kick", column 0, row 2 gives "kick_v01_rr03.wav". paddedLeft only pads, so a value of 100
    // or more prints all its digits.
    juce::String fileName (const juce::String& legalBaseName, int column, int row)
    {
        const auto twoDigits = [] (int value) { return juce::String (value).paddedLeft ('0', 2); };
        return legalBaseName + "_v" + twoDigits (column + 1) + "_rr" + twoDigits (row + 1) + ".wav";
    }

    // Trimming again after the dots are stripped handles a name like ". snare", which becomes
    // "snare". A name made only of dots or illegal characters ends up empty and falls back to
    // defaultBaseName.
    juce::String baseName (const juce::String& requested)
    {
        // A name that starts with a dot would make hidden files.
        const auto base = juce::File::createLegalFileName (requested.trim()).trimCharactersAtStart (".").trim();
        return base.isEmpty() ? juce::String (defaultBaseName) : base;
    }

    // Only one extension is removed, found case-insensitively, and the first match returns.
    // "Kick.WAV" becomes "Kick" and "a.wav.wav" becomes "a.wav". ".wave" and ".aiff" are still
    // found because ".wav" and ".aif" are not their endings.
    juce::String withoutKnownExtension (const juce::String& fileName)
    {
        // Only a known extension is taken off: "snare 120.5bpm" is a name, not "snare 120" + "5bpm".
        for (const auto* extension : { ".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg", ".sfz", ".dspreset", ".xml" })
            if (fileName.endsWithIgnoreCase (extension))
                return fileName.dropLastCharacters (static_cast<int> (std::strlen (extension)));

        return fileName;
    }

    juce::String baseNameFromChosenFile (const juce::String& fileName)
    {
        // ".wav" loses its extension and becomes empty, so baseName turns it into the default
        // name.
        return baseName (withoutKnownExtension (fileName));
    }

    juce::String describeNameChange (const juce::String& requested, const juce::String& used)
    {
        const auto typed = requested.trim();

        // The trimmed request is compared, so surrounding spaces alone never produce a message.
        if (typed == used)
            return {};

        const auto quoted = [] (const juce::String& name) { return "'" + name + "'"; };
        auto text = "the name " + quoted (typed) + " is saved as " + quoted (used);

        if (typed.isEmpty())
            return text + ": it was empty";

        // What was taken out, in the order it appears.
        juce::String removed;

        // This is a set test, not a positional one: a character that was removed is missed when
        // the same character still occurs elsewhere in the used name. Dots are left out here
        // because a leading dot gets its own reason below. Example: "sn*re?" against "snre"
        // collects "*?".
        for (const auto c : typed)
            if (! used.containsChar (c) && ! removed.containsChar (c) && c != '.')
                removed += c;

        juce::StringArray why;

        if (removed.isNotEmpty())
        {
            juce::StringArray each;

            // An underscore is listed without quotes; every other character is quoted, as in "a
            // file name cannot hold '*' or '?'".
            for (const auto c : removed)
                each.add (c == '_' ? juce::String ("_") : "'" + juce::String::charToString (c) + "'");

            why.add ("a file name cannot hold " + each.joinIntoString (" or "));
        }

        if (typed.startsWithChar ('.') || typed.contains ("/."))
            why.add ("a name starting with a dot would make hidden files");

        // The cut is reported only when the request was over longestBaseName and the result still
        // nearly fills it. This keeps a long name that shrank mostly through removed characters
        // from being called cut.
        if (typed.length() > longestBaseName && used.length() >= longestBaseName - 1)
            why.add ("it is cut to " + juce::String (longestBaseName) + " characters");

        return why.isEmpty() ? text : text + ": " + why.joinIntoString ("; ");
    }

    juce::String describeWriteFailure (const juce::File& file, juce::int64 bytesNeeded, const juce::String& systemError)
    {
        const auto folder = file.getParentDirectory();

        // The system's error text is checked first and the first matching phrase wins. Only when
        // it says nothing known is the file system itself inspected, in the order below.
        for (const auto* full : { "No space", "too large", "quota" })
            if (systemError.containsIgnoreCase (full))
                return "the disk is full";

        for (const auto* denied : { "Permission denied", "Read-only", "not permitted" })
            if (systemError.containsIgnoreCase (denied))
                return "no permission to write in " + folder.getFullPathName();

        if (file.isDirectory())
            return "a folder named " + file.getFileName() + " is in the way";

        if (! folder.isDirectory())
            return "the folder " + folder.getFullPathName() + " does not exist";

        if (! folder.hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
            return "no permission to write in " + folder.getFullPathName();

        // A 64 KiB margin on top of the file's size: writing 10 MB with less than 10 MB + 65536
        // bytes free on the volume is reported as a full disk.
        if (folder.getBytesFreeOnVolume() < bytesNeeded + 65536)
            return "the disk is full";

        return "the file could not be written";
    }

    bool encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, juce::MemoryBlock& wavData,
                    const juce::StringPairArray& metadata)
    {
        // With false, the stream writes wavData from its start instead of appending to what it
        // held. If createWriterFor fails, the unique_ptr still owns the stream and frees it.
        auto stream = std::make_unique<juce::MemoryOutputStream> (wavData, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              static_cast<unsigned int> (audio.getNumChannels()),
                                                                              24, metadata, 0));
        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        // wavData holds a complete file only after the writer is destroyed, so the result is
        // returned after the reset.
        writer.reset(); // completes the header
        return written;
    }

    bool isMonoInStereo (const std::vector<Item>& items)
    {
        // An empty set is not mono. A single take that is not two-channel, or whose second channel
        // peaks above silentChannelPeak anywhere, keeps the whole set as it was recorded.
        if (items.empty())
            return false;

        for (const auto& item : items)
        {
            const auto& audio = item.sample->audio;

            if (audio.getNumChannels() != 2 || audio.getMagnitude (1, 0, audio.getNumSamples()) > silentChannelPeak)
                return false;
        }

        return true;
    }

    Result exportItems (const std::vector<Item>& items, const juce::File& folder, const juce::String& requestedBase)
    {
        Result result;

        if (items.empty())
        {
            result.message = "No samples to save";
            return result;
        }

        if (folder.createDirectory().failed())
        {
            auto why = "the folder " + folder.getFullPathName() + " cannot be made";

            // Walks from the folder up to the root. Each ancestor that is a plain file overwrites
            // the message, so the one nearest the root is named.
            for (auto f = folder; f != f.getParentDirectory(); f = f.getParentDirectory())
                if (f.existsAsFile())
                    why = "a file named " + f.getFileName() + " is in the way of the folder";

            result.reason = why;
            result.message = "Saved 0 / " + juce::String (static_cast<int> (items.size())) + " WAV files: " + why;
            return result;
        }

        const auto base = baseName (requestedBase);
        juce::String reason;
        juce::StringArray failed;
        std::set<double> rates;
        // The decision is made once for the whole set, so every file shares one channel count.
        result.savedAsMono = isMonoInStereo (items);

        for (const auto& item : items)
        {
            juce::MemoryBlock wavData;
            const auto file = folder.getChildFile (fileName (base, item.column, item.row));
            // Rates and clipping are gathered for every item, written or not.
            rates.insert (item.sampleRate);

            if (item.sample->peak > 1.0f)
                result.clipped.add (file.getFileName());

            juce::String systemError;

            // A mono source on a stereo input: its first channel alone.
            const auto& audio = item.sample->audio;
            // A one-channel buffer that refers to the take's first channel rather than copying it.
            // The cast only satisfies the constructor, since encodeWav reads it through a const
            // reference.
            const juce::AudioBuffer<float> firstChannel (const_cast<float* const*> (audio.getArrayOfReadPointers()), 1, audio.getNumSamples());

            // When encoding fails, systemError stays empty and describeWriteFailure falls back to
            // inspecting the file system.
            if (encodeWav (result.savedAsMono ? firstChannel : audio, item.sampleRate, wavData) && writeFileReplacing (file, wavData, &systemError))
            {
                ++result.written;
                result.files.add (file.getFileName());
            }
            else
            {
                failed.add (file.getFileName());

                // Only the first failure's reason is kept; later failures only add their names.
                if (reason.isEmpty())
                    reason = describeWriteFailure (file, static_cast<juce::int64> (wavData.getSize()), systemError);
            }
        }

        const auto total = static_cast<int> (items.size());
        result.mixedRates = rates.size() > 1;
        result.message = "Saved " + juce::String (result.written) + " / " + juce::String (total) + " WAV files";

        if (! failed.isEmpty())
        {
            // The reason, and the first files it kept from the disk.
            const auto shown = juce::jmin (3, failed.size());
            juce::StringArray first;

            for (int i = 0; i < shown; ++i)
                first.add (failed[i]);

            result.reason = reason + " (" + first.joinIntoString (", ") + (failed.size() > shown ? ", ..." : "") + ")";
            result.message << ": " << result.reason;
        }

        // Partial success still returns the files written; success needs every item.
        result.success = result.written == total;
        return result;
    }
}
