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
            int removedFiles = 0;          // files of an old set of this name that the new one replaced
            juce::StringArray clipped;     // files of takes that went above full scale
            int leftOut = 0;               // stored takes beyond the matrix, which the set does not hold
            juce::String nameChange;       // why the files have another name than the one typed; empty if not
            bool savedAsMono = false;      // stereo takes with a silent second channel, saved as mono
        };

        /** What a save says of the stored takes it leaves out (beyond a matrix of that size). */
        juce::String leftOutNote (int leftOut, int columns, int rows);

        /** The files of a set of this base name in the folder: exactly base_vNN_rrNN.wav,
            base.sfz and base.dspreset (the folder's Hydrogen kit is shared, so it is not one). */
        juce::Array<juce::File> existingSet (const juce::File& folder, const juce::String& legalBaseName);

        /** The instrument a saved set makes: one velocity layer per filled column, soft to loud,
            its takes in turn; across the keyboard around the played note, or every key playing
            the recording unchanged when it has none. It plays to its end whatever the note-off
            when it has no pitch or every take dies away before its end; otherwise note-off
            ends it. */
        Instrument instrumentFor (const std::vector<WavExporter::Item>& items, const juce::String& legalBaseName, int playedNote);

        /** The base name for a set with instrument files: also without the characters that
            instrument formats cannot hold in a file name ('=', '$', '<', '>'). */
        juce::String baseNameFor (const juce::String& requested, int formats);

        /** What writing instrument files gave. */
        struct InstrumentFiles
        {
            int asked = 0;                 // files the formats ask for
            juce::StringArray written;     // the names of those written
            juce::StringArray problems;    // why the others were not, in words
        };

        /** Writes the instrument files `formats` asks for over `instrument` into the folder: an
            SFZ file and a Decent Sampler preset named after the base name, and the instrument
            added to the folder's Hydrogen kit. For saved sets and sliced instruments alike. */
        InstrumentFiles writeInstrumentFiles (const Instrument& instrument, const juce::File& folder, const juce::String& legalBaseName,
                                              int formats);

        /** Writes the set. Once it is complete, the files of an old set of the same name that it
            did not write again are removed: one name holds one set, never two mixed. */
        Result save (const std::vector<WavExporter::Item>& items, const juce::File& folder, const juce::String& baseName,
                     int formats, int playedNote);
    }
}
