// A saved set: WAV files and the instrument files that play them.

#include "engine/SetExporter.h"
#include "engine/SafeFile.h"
#include "engine/instruments/HydrogenKit.h"
#include "engine/instruments/InstrumentWriters.h"

#include <map>

namespace corvel::SetExporter
{
    namespace
    {
        constexpr const char* awkwardCharacters = "=$<>";

        bool writeText (const juce::File& file, const juce::String& text)
        {
            juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return writeFileReplacing (file, data);
        }
    }

    juce::String baseNameFor (const juce::String& requested, int formats)
    {
        auto base = WavExporter::baseName (requested);

        if (formats != instrumentFormat::none)
        {
            for (auto* c = awkwardCharacters; *c != 0; ++c)
                base = base.replaceCharacter (static_cast<juce::juce_wchar> (*c), '_');
        }

        return base;
    }

    Instrument instrumentFor (const std::vector<WavExporter::Item>& items, const juce::String& base, int playedNote)
    {
        std::map<int, std::vector<const WavExporter::Item*>> columns;

        for (const auto& item : items)
            columns[item.column].push_back (&item);

        Instrument instrument;
        instrument.name = base;
        instrument.oneShot = playedNote < 0;

        Instrument::Zone zone;
        zone.followsKeys = playedNote >= 0;
        zone.rootKey = playedNote >= 0 ? playedNote : 60;

        const auto split = Instrument::velocitySplit (static_cast<int> (columns.size()));
        size_t layer = 0;

        for (auto& [column, cells] : columns)
        {
            std::sort (cells.begin(), cells.end(), [] (auto* a, auto* b) { return a->row < b->row; });
            Instrument::Layer entry;
            entry.loVel = split[layer].first;
            entry.hiVel = split[layer].second;

            for (auto* cell : cells)
                entry.takes.push_back (WavExporter::fileName (base, cell->column, cell->row));

            zone.layers.push_back (std::move (entry));
            ++layer;
        }

        instrument.zones.push_back (std::move (zone));
        return instrument;
    }

    Result save (const std::vector<WavExporter::Item>& items, const juce::File& folder, const juce::String& requestedBase,
                 int formats, int playedNote)
    {
        Result result;
        result.baseName = baseNameFor (requestedBase, formats);
        const auto wavs = WavExporter::exportItems (items, folder, result.baseName);
        result.wavWritten = wavs.written;
        result.wavTotal = static_cast<int> (items.size());
        result.message = wavs.message;
        result.success = wavs.success;

        if (formats == instrumentFormat::none || items.empty() || (result.wavWritten == 0 && ! folder.isDirectory()))
            return result;

        juce::StringArray notes;

        if (result.baseName != WavExporter::baseName (requestedBase))
            notes.add ("saved as '" + result.baseName + "': instrument files cannot name '=', '$', '<' or '>'");

        const auto instrument = instrumentFor (items, result.baseName, playedNote);
        const auto complete = wavs.success;

        const auto writeOne = [&] (int format, const juce::String& fileName, const std::function<bool (juce::String&)>& write)
        {
            if ((formats & format) == 0)
                return;

            ++result.instrumentTotal;
            juce::String problem;

            if (! complete)
                return; // it would name WAV files that are not there

            if (write (problem))
            {
                ++result.instrumentWritten;
                result.instrumentFiles.add (fileName);
            }
            else if (problem.isNotEmpty())
            {
                notes.add (problem);
            }
        };

        writeOne (instrumentFormat::sfz, result.baseName + ".sfz", [&] (juce::String&)
        {
            return writeText (folder.getChildFile (result.baseName + ".sfz"), writeSfz (instrument));
        });

        writeOne (instrumentFormat::decentSampler, result.baseName + ".dspreset", [&] (juce::String&)
        {
            return writeText (folder.getChildFile (result.baseName + ".dspreset"), writeDecentSampler (instrument));
        });

        writeOne (instrumentFormat::hydrogen, HydrogenKit::fileName, [&] (juce::String& problem)
        {
            return HydrogenKit::addInstrument (folder, instrument, problem);
        });

        if (! complete && result.instrumentTotal > 0)
            notes.add ("no instrument files, as not every WAV file was saved");

        result.message = "Saved " + juce::String (result.wavWritten) + " / " + juce::String (result.wavTotal) + " WAV files, "
                       + juce::String (result.instrumentWritten) + " / " + juce::String (result.instrumentTotal) + " instrument files";

        if (! notes.isEmpty())
            result.message << " (" << notes.joinIntoString ("; ") << ")";

        result.success = complete && result.instrumentWritten == result.instrumentTotal;
        return result;
    }
}
