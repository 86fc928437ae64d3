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
        };

        /** The file name a cell is exported under (column and row from 0). */
        juce::String fileName (const juce::String& legalBaseName, int column, int row);

        /** The base name an export really uses: made legal for file names, "autosample" when empty. */
        juce::String baseName (const juce::String& requested);

        /** Encodes one buffer as a 24-bit PCM WAV file in memory, with JUCE's WAV metadata
            (e.g. "MidiUnityNote" for the root key in the smpl chunk). */
        bool encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, juce::MemoryBlock& wavData,
                        const juce::StringPairArray& metadata = {});

        /** Writes the items; an existing file is replaced only by a completely written new one. */
        Result exportItems (const std::vector<Item>& items, const juce::File& folder, const juce::String& baseName);
    }
}
