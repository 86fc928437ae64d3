/*
 * Converts the instrument-format bit flags to and from comma-separated words and to readable
 * names, and splits velocities and names notes for the writers. One table drives all three format
 * conversions, so a format added to it is listed, parsed and described alike.
 */
#include "engine/instruments/Instrument.h"

namespace corvel
{
    namespace instrumentFormat
    {
        namespace
        {
            struct Named { int format; const char* word; const char* description; };
            constexpr Named named[] { { sfz, "sfz", "SFZ" }, { decentSampler, "dspreset", "Decent Sampler" }, { hydrogen, "hydrogen", "Hydrogen kit" } };
        }

        juce::String toList (int formats)
        {
            juce::StringArray words;

            for (const auto& n : named)
                if ((formats & n.format) != 0)
                    words.add (n.word);

            // Words follow the table's order, not the caller's: sfz | hydrogen = 5 gives
            // "sfz,hydrogen", and 0 gives "none".
            return words.isEmpty() ? juce::String ("none") : words.joinIntoString (",");
        }

        bool fromList (const juce::String& list, int& formats)
        {
            auto result = 0;

            // Words are trimmed and lowercased, empty words and "none" are skipped, and repeats
            // merge: " SFZ, hydrogen,sfz" gives 1 | 4 = 5, while "" or "none" gives 0.
            for (auto word : juce::StringArray::fromTokens (list, ",", {}))
            {
                word = word.trim().toLowerCase();

                if (word.isEmpty() || word == "none")
                    continue;

                auto known = false;

                for (const auto& n : named)
                {
                    if (word == n.word)
                    {
                        result |= n.format;
                        known = true;
                    }
                }

                // One unknown word fails the whole list, and formats keeps the value it had before
                // the call.
                if (! known)
                    return false;
            }

            formats = result;
            return true;
        }

        juce::String describe (int formats)
        {
            juce::StringArray names;

            for (const auto& n : named)
                if ((formats & n.format) != 0)
                    names.add (n.description);

            return names.isEmpty() ? juce::String ("WAV files only") : names.joinIntoString (", ");
        }
    }

    std::vector<std::pair<int, int>> Instrument::velocitySplit (int layers)
    {
        std::vector<std::pair<int, int>> ranges;
        auto lo = 1;

        // Integer division spreads the 127 velocities as evenly as it can. Three layers end at 42,
        // 84 and 127, giving (1, 42), (43, 84) and (85, 127); zero layers give an empty list.
        for (int k = 1; k <= layers; ++k)
        {
            const auto hi = k * 127 / layers;
            ranges.emplace_back (lo, hi);
            lo = hi + 1;
        }

        return ranges;
    }

    juce::String noteName (int midiNote)
    {
        static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        const auto octave = midiNote / 12 - 1;
        // The octave is the note divided by 12, minus one, so 60 gives "C4" and 61 gives "C#4".
        // The double modulo keeps the name index within 0..11 for negative notes.
        return juce::String (names[((midiNote % 12) + 12) % 12]) + juce::String (octave);
    }
}
