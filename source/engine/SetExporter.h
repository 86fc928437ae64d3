#pragma once

#include "engine/WavExporter.h"
#include "engine/instruments/Instrument.h"

namespace corvel
{
    /**
        Saves the matrix as a set: one 24-bit WAV file per filled cell, then the chosen instrument
        files over them (an SFZ file and a Decent Sampler preset under the same base name, and the
        folder's Hydrogen drum kit). The instrument files are written only when every WAV file
        was, so they never point at a file that is missing.
    */
    namespace SetExporter
    {
        struct Result
        {
            bool success = false;
            juce::String message;
            juce::String baseName;       // the base name the files really have
            int wavWritten = 0, wavTotal = 0;
            int instrumentWritten = 0, instrumentTotal = 0;
            juce::StringArray instrumentFiles;
        };

        /** The instrument a saved set makes: one velocity layer per filled column, soft to loud,
            its takes in turn; across the keyboard around the played note, or every key playing
            the recording unchanged when it has none. */
        Instrument instrumentFor (const std::vector<WavExporter::Item>& items, const juce::String& legalBaseName, int playedNote);

        /** The base name for a set with instrument files: also without the characters that
            instrument formats cannot hold in a file name ('=', '$', '<', '>'). */
        juce::String baseNameFor (const juce::String& requested, int formats);

        Result save (const std::vector<WavExporter::Item>& items, const juce::File& folder, const juce::String& baseName,
                     int formats, int playedNote);
    }
}
