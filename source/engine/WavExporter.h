#pragma once

#include "engine/SampleStore.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace corvel
{
    /**
        Saves the filled cells of the matrix as 24-bit WAV files in one folder, one file per cell,
        named base_vNN_rrNN.wav after the cell's velocity layer and round robin.
    */
    namespace WavExporter
    {
        struct Item
        {
            SampleRef sample;
            int column = 0, row = 0;
            double sampleRate = 0.0; // the rate the file is written at
        };

        struct Result
        {
            bool success = false;
            juce::String message;
            int written = 0;
            juce::StringArray files;       // the files written, by name
            juce::String reason;           // why files were not written, and the first of them
            juce::StringArray clipped;     // takes that went above full scale: their files hold them clipped
            bool mixedRates = false;       // the files are at more than one sample rate
            bool savedAsMono = false;      // stereo takes whose second channel was silent in every one
        };

        /** Below this peak (-80 dBFS) a channel is silent: nothing but an idle input's noise. */
        constexpr float silentChannelPeak = 1.0e-4f;

        /** Whether every take is stereo with a second channel silent throughout (a mono source on
            a stereo input): such a set is saved as mono. */
        bool isMonoInStereo (const std::vector<Item>& items);

        /** The file name a cell is exported under (column and row from 0). */
        juce::String fileName (const juce::String& legalBaseName, int column, int row);

        /** The base name an export really uses: made legal for file names, without leading dots
            (hidden files), "autosample" when nothing is left. */
        juce::String baseName (const juce::String& requested);

        /** The base name for a file name typed in a save dialog: only a known audio or instrument
            extension is taken off ("snare 120.5bpm.wav" -> "snare 120.5bpm"; ".wav" -> "autosample"). */
        juce::String baseNameFromChosenFile (const juce::String& fileName);

        /** A file name typed in a save dialog without a known audio or instrument extension, and
            otherwise as typed: the name the user asked for. */
        juce::String withoutKnownExtension (const juce::String& fileName);

        /** Why a name the user typed is saved under another ("'sn*re?' is saved as 'snre': a file
            name cannot hold '*' or '?'"); empty when it is saved as typed. */
        juce::String describeNameChange (const juce::String& requested, const juce::String& used);

        /** The longest base name kept (a file name may hold 255 bytes; the set's suffixes need room). */
        constexpr int longestBaseName = 128;

        /** Why a file could not be written, in words: a full disk, no permission, a folder in the
            way, a missing folder; from the system's error text when there is one. */
        juce::String describeWriteFailure (const juce::File& file, juce::int64 bytesNeeded, const juce::String& systemError = {});

        /** Encodes one buffer as a 24-bit PCM WAV file in memory, with JUCE's WAV metadata
            (e.g. "MidiUnityNote" for the root key in the smpl chunk). */
        bool encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, juce::MemoryBlock& wavData,
                        const juce::StringPairArray& metadata = {});

        /** Writes the items (as mono when isMonoInStereo); an existing file is replaced only by a
            completely written new one. */
        Result exportItems (const std::vector<Item>& items, const juce::File& folder, const juce::String& baseName);
    }
}
