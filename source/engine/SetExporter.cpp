// A saved set: WAV files and the instrument files that play them.

#include "engine/SetExporter.h"
#include "engine/SafeFile.h"
#include "engine/instruments/HydrogenKit.h"
#include "engine/instruments/InstrumentWriters.h"

#include <algorithm>
#include <map>

namespace corvel::SetExporter
{
    namespace
    {
        // Each of these four characters is replaced by '_' in a base name, but only when some
        // instrument format is asked for; the reason save gives the user names the same four.
        constexpr const char* awkwardCharacters = "=$<>";

        // Counts how many of the three known format bits are set, ignoring any other bits; for
        // example, sfz together with hydrogen gives 2. save uses it when the WAV files failed, so
        // the result still reports how many instrument files were asked for.
        int countFormats (int formats)
        {
            auto asked = 0;

            for (const auto format : { instrumentFormat::sfz, instrumentFormat::decentSampler, instrumentFormat::hydrogen })
                asked += (formats & format) != 0 ? 1 : 0;

            return asked;
        }

        // A capture whose sound has died away before its end (its last stretch, fade aside, 30 dB
        // or more under its peak) holds the whole ring: a drum's, a mallet's, a plucked string's.
        // Nothing says when its note was let go, so it plays to its end.
        bool diesAway (const CapturedSample& sample)
        {
            // A take with no recorded rate is measured as if it were at 48 kHz, so the stretches
            // below still have a length.
            const auto rate = sample.sampleRate > 0.0 ? sample.sampleRate : 48000.0;
            const auto length = sample.audio.getNumSamples();
            // last leaves out the final 5 ms (the fade) and first lies 20 ms before it, both
            // clamped at 0. For example, at 48 kHz with 48000 samples, last is 47760 and first is
            // 46800, so 960 samples are measured. A take shorter than 5 ms gives an empty stretch.
            const auto last = std::max (0, length - static_cast<int> (0.005 * rate));
            const auto first = std::max (0, last - static_cast<int> (0.02 * rate));
            auto level = 0.0f;

            // Takes the loudest magnitude over every channel, so one channel still ringing keeps
            // the take from dying away.
            for (int ch = 0; ch < sample.audio.getNumChannels(); ++ch)
                level = std::max (level, sample.audio.getMagnitude (ch, first, last - first));

            // 0.0316 is the amplitude ratio for 30 dB down: with a peak of 0.5, the stretch must
            // stay at or under about 0.0158. A take with a peak of 0 passes only when its stretch
            // is exactly 0.
            return level <= 0.0316f * sample.peak;
        }
    }

    InstrumentFiles writeInstrumentFiles (const Instrument& instrument, const juce::File& folder, const juce::String& legalBaseName,
                                          int formats)
    {
        InstrumentFiles files;

        // Formats not asked for are skipped. Each asked format counts toward asked whether or not
        // it is written, so asked minus written equals the number of problems. A writer that fails
        // without saying why gets a description of the write failure of the file it meant to
        // write.
        const auto writeOne = [&] (int format, const juce::String& fileName, const std::function<bool (juce::String&)>& write)
        {
            if ((formats & format) == 0)
                return;

            ++files.asked;
            juce::String problem;

            if (write (problem))
                files.written.add (fileName);
            else
                files.problems.add (problem.isNotEmpty() ? problem
                                                         : fileName + ": " + WavExporter::describeWriteFailure (folder.getChildFile (fileName), 65536));
        };

        // The SFZ and Decent Sampler writers never set problem, so their failures are always
        // described by writeOne.
        writeOne (instrumentFormat::sfz, legalBaseName + ".sfz", [&] (juce::String&)
        {
            return writeTextReplacing (folder.getChildFile (legalBaseName + ".sfz"), writeSfz (instrument));
        });

        writeOne (instrumentFormat::decentSampler, legalBaseName + ".dspreset", [&] (juce::String&)
        {
            return writeTextReplacing (folder.getChildFile (legalBaseName + ".dspreset"), writeDecentSampler (instrument));
        });

        // The Hydrogen kit is one file for the whole folder, so its written entry is the kit's
        // file name rather than one built from the base name. addInstrument can give its own
        // reason through problem.
        writeOne (instrumentFormat::hydrogen, HydrogenKit::fileName, [&] (juce::String& problem)
        {
            return HydrogenKit::addInstrument (folder, instrument, problem);
        });

        return files;
    }

    // Starts from WavExporter's base name, and only when an instrument format is asked for swaps
    // each awkward character for '_'; for example, 'a=b' becomes 'a_b'. With no formats, the
    // WAV-only name is kept as is.
    juce::String baseNameFor (const juce::String& requested, int formats)
    {
        auto base = WavExporter::baseName (requested);

        if (formats != instrumentFormat::none)
        {
            // Walks the C string up to its terminating zero.
            for (auto* c = awkwardCharacters; *c != 0; ++c)
                base = base.replaceCharacter (static_cast<juce::juce_wchar> (*c), '_');
        }

        return base;
    }

    Instrument instrumentFor (const std::vector<WavExporter::Item>& items, const juce::String& base, int playedNote)
    {
        // std::map keeps the columns in ascending order, so the layers come out soft to loud
        // without a separate sort. A column with no items has no key and gets no layer.
        std::map<int, std::vector<const WavExporter::Item*>> columns;

        for (const auto& item : items)
            columns[item.column].push_back (&item);

        Instrument instrument;
        instrument.name = base;
        // The instrument is one-shot when there is no played note, or when every item has a sample
        // that dies away. With a played note, a single item without a sample makes it not
        // one-shot. all_of over no items is true.
        instrument.oneShot = playedNote < 0
                             || std::all_of (items.begin(), items.end(), [] (const auto& item) { return item.sample != nullptr && diesAway (*item.sample); });

        Instrument::Zone zone;
        // Pitched sets follow the keys around their note. Unpitched ones do not follow keys and
        // take 60 as their root key.
        zone.followsKeys = playedNote >= 0;
        zone.rootKey = playedNote >= 0 ? playedNote : 60;

        const auto split = Instrument::velocitySplit (static_cast<int> (columns.size()));
        size_t layer = 0;

        for (auto& [column, cells] : columns)
        {
            // Rows are sorted ascending, so round robins come in row order whatever order the
            // items arrived in.
            std::sort (cells.begin(), cells.end(), [] (auto* a, auto* b) { return a->row < b->row; });
            Instrument::Layer entry;
            entry.loVel = split[layer].first;
            entry.hiVel = split[layer].second;

            // Each take is named by the WAV file name the exporter gives that cell, so the
            // instrument names only files of this base.
            for (auto* cell : cells)
                entry.takes.push_back (WavExporter::fileName (base, cell->column, cell->row));

            zone.layers.push_back (std::move (entry));
            ++layer;
        }

        instrument.zones.push_back (std::move (zone));
        return instrument;
    }

    juce::Array<juce::File> existingSet (const juce::File& folder, const juce::String& legalBaseName)
    {
        // Exactly this set's names: base_vNN_rrNN.wav and its instrument files, nothing else.
        juce::Array<juce::File> found;

        // Not recursive, and files only, so subfolders and their contents are never touched.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        {
            const auto name = entry.getFile().getFileName();
            // rest is what follows the base name. It must be exactly 13 characters: '_v', two
            // digits, '_rr', two digits, '.wav'. For base 'kick', 'kick_v03_rr01.wav' matches,
            // while 'kick_v3_rr01.wav' (rest of 12) and 'kicks_v03_rr01.wav' (rest of 14) do not.
            const auto rest = name.substring (legalBaseName.length());
            const auto isTake = name.startsWith (legalBaseName) && rest.length() == 13 && rest.startsWith ("_v")
                                && rest.substring (2, 4).containsOnly ("0123456789") && rest.substring (4, 7) == "_rr"
                                && rest.substring (7, 9).containsOnly ("0123456789") && rest.endsWith (".wav");

            if (isTake || name == legalBaseName + ".sfz" || name == legalBaseName + ".dspreset")
                found.add (entry.getFile());
        }

        return found;
    }

    Result save (const std::vector<WavExporter::Item>& items, const juce::File& folder, const juce::String& requestedBase,
                 int formats, int playedNote)
    {
        Result result;
        result.baseName = baseNameFor (requestedBase, formats);
        // The old set is listed before anything is written, so that afterwards leftovers can be
        // told apart from files this save wrote again. A folder that does not exist yet has no old
        // set.
        const auto before = folder.isDirectory() ? existingSet (folder, result.baseName) : juce::Array<juce::File>();
        const auto wavs = WavExporter::exportItems (items, folder, result.baseName);
        result.wavWritten = wavs.written;
        result.wavTotal = static_cast<int> (items.size());
        result.success = wavs.success;
        // Collects every file name this save produced; it is later compared with the old set by
        // file name.
        juce::StringArray written = wavs.files;
        juce::StringArray notes;

        // Any change to the name the user typed is said, with why.
        if (! items.empty())
        {
            // When the awkward characters changed the name as well, the note must name the final
            // base. An existing description has its 'saved as' part rewritten to the final base.
            // Otherwise one is made against the final base, cut at its first ':', and the reason
            // is added.
            const auto fileName = WavExporter::baseName (requestedBase);
            auto change = WavExporter::describeNameChange (requestedBase, fileName);

            if (result.baseName != fileName)
            {
                const auto why = juce::String ("instrument files cannot name '=', '$', '<' or '>'");
                change = change.isEmpty() ? WavExporter::describeNameChange (requestedBase, result.baseName).upToFirstOccurrenceOf (":", false, false) + ": " + why
                                          : change.replace ("saved as '" + fileName + "'", "saved as '" + result.baseName + "'") + "; " + why;
            }

            result.nameChange = change;

            if (change.isNotEmpty())
                notes.add (change);
        }

        // The instrument files depend on this, because they name every WAV file.
        const auto complete = wavs.success;

        if (formats != instrumentFormat::none && ! items.empty())
        {
            if (complete)
            {
                const auto files = writeInstrumentFiles (instrumentFor (items, result.baseName, playedNote), folder, result.baseName, formats);
                result.instrumentTotal = files.asked;
                result.instrumentWritten = files.written.size();
                result.instrumentFiles = files.written;
                written.addArray (files.written);
                notes.addArray (files.problems);
            }
            else
            {
                // They would name WAV files that are not there.
                result.instrumentTotal = countFormats (formats);

                if (result.instrumentTotal > 0)
                    notes.add ("no instrument files, as not every WAV file was saved");
            }
        }

        // Success needs every WAV file and every asked instrument file. With no formats, both
        // instrument counts stay 0 and only the WAV files decide.
        result.success = complete && result.instrumentWritten == result.instrumentTotal;

        // The new set is in place: what is left of an old set of this name goes, so that the
        // folder never holds two sets mixed under one name.
        if (result.success)
        {
            // Only old files this save did not write again are deleted, and only after the whole
            // save succeeded; a partial save leaves the old set's files in place. A delete that
            // fails is not counted.
            for (const auto& old : before)
                if (! written.contains (old.getFileName()) && old.deleteFile())
                    ++result.removedFiles;

            if (result.removedFiles > 0)
                notes.add ("replaced the old set: " + juce::String (result.removedFiles) + " of its files removed");
        }

        // The note picks singular or plural from the number of clipped takes and lists their
        // files.
        if (! wavs.clipped.isEmpty())
            notes.add (juce::String (wavs.clipped.size()) + (wavs.clipped.size() == 1 ? " take" : " takes")
                       + " went above full scale and are clipped in the file: " + wavs.clipped.joinIntoString (", "));

        if (wavs.mixedRates)
            notes.add ("the takes were captured at different sample rates; each file keeps its own");

        // Silent when nothing was written, even if the exporter reports mono.
        if (wavs.savedAsMono && wavs.written > 0)
            notes.add ("saved as mono: the second input channel was silent in every take");

        result.savedAsMono = wavs.savedAsMono;

        result.clipped = wavs.clipped;
        // For example, 4 of 4 WAV files and 2 of 2 instrument files give 'Saved 4 / 4 WAV files, 2
        // / 2 instrument files'.
        result.message = "Saved " + juce::String (result.wavWritten) + " / " + juce::String (result.wavTotal) + " WAV files";

        if (result.instrumentTotal > 0)
            result.message << ", " << result.instrumentWritten << " / " << result.instrumentTotal << " instrument files";

        if (wavs.reason.isNotEmpty())
            result.message << ": " << wavs.reason;

        // With no items, the exporter's own message replaces the counts, but any notes are still
        // appended after it.
        if (items.empty())
            result.message = wavs.message;

        if (! notes.isEmpty())
            result.message << " (" << notes.joinIntoString ("; ") << ")";

        return result;
    }

    // leftOut picks the singular or plural wording; columns and rows only fill in the matrix size.
    juce::String leftOutNote (int leftOut, int columns, int rows)
    {
        return juce::String (leftOut) + (leftOut == 1 ? " stored take is" : " stored takes are") + " beyond the "
             + juce::String (columns) + juce::String (juce::CharPointer_UTF8 (" \xc3\x97 ")) + juce::String (rows) + " matrix and not in this save: add velocity layers "
             "or round robins to save " + (leftOut == 1 ? "it" : "them");
    }
}
