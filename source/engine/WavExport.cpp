// Saving the filled cells of the matrix as 24-bit WAV files.

#include "engine/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
    struct ExportItem
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        int column = 0;
        int row = 0;
    };

    bool encodeWav (const ExportItem& item, juce::MemoryBlock& wavData)
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (wavData, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), item.sampleRate,
                                                                              static_cast<unsigned int> (item.audio.getNumChannels()),
                                                                              24, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        const auto written = writer->writeFromAudioSampleBuffer (item.audio, 0, item.audio.getNumSamples());
        writer.reset(); // completes the header
        return written;
    }

    // The new file is written completely next to the old one and only then renamed over it, so a
    // save that fails half-way never destroys a take that was saved before.
    bool writeFileReplacing (const juce::File& target, const juce::MemoryBlock& data)
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            auto out = temporary.getFile().createOutputStream (32768);

            if (out == nullptr || ! out->openedOk())
                return false;

            if (! out->write (data.getData(), data.getSize()))
                return false;

            out->flush();

            if (out->getStatus().failed())
                return false;
        }

        if (temporary.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
            return false;

       #if JUCE_WINDOWS
        return temporary.getFile().replaceFileIn (target);
       #else
        // A plain rename replaces the old file in one step; JUCE's fallback would delete the old
        // file first and then copy, which is exactly what must not happen to a saved take.
        return std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }
}

juce::String VanekoautosamplerAudioProcessor::exportFileName (const juce::String& legalBaseName, int column, int row)
{
    const auto twoDigits = [] (int value) { return juce::String (value).paddedLeft ('0', 2); };
    return legalBaseName + "_v" + twoDigits (column + 1) + "_rr" + twoDigits (row + 1) + ".wav";
}

juce::String VanekoautosamplerAudioProcessor::exportBaseName (const juce::String& baseName)
{
    const auto base = juce::File::createLegalFileName (baseName.trim());
    return base.isEmpty() ? juce::String ("autosample") : base;
}

bool VanekoautosamplerAudioProcessor::exportSamplesToFolder (const juce::File& folder, const juce::String& baseName,
                                                             juce::String& message)
{
    // Snapshot the map in one short lock; records never change once stored, so each one is then
    // copied under its own short lock and the audio thread never waits for all twelve at once.
    struct Slot { int storeIndex, column, row; double sampleRate; };
    std::vector<Slot> slots;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);

        for (int column = 0; column < activeVelocityColumns.load(); ++column)
        {
            for (int row = 0; row < activeRoundRobinRows.load(); ++row)
            {
                const auto index = cellSampleIndex[static_cast<size_t> (row * maxVelocityColumns + column)];

                if (index >= 0 && index < static_cast<int> (capturedSamples.size()))
                {
                    const auto rate = capturedSamples[static_cast<size_t> (index)].sampleRate;
                    slots.push_back ({ index, column, row, rate > 0.0 ? rate : currentSampleRate });
                }
            }
        }
    }

    std::vector<ExportItem> items;
    items.reserve (slots.size());

    for (const auto& slot : slots)
    {
        ExportItem item;
        item.sampleRate = slot.sampleRate;
        item.column = slot.column;
        item.row = slot.row;

        if (copyStoredAudio (slot.storeIndex, item.audio))
            items.push_back (std::move (item));
    }

    if (items.empty())
    {
        message = "No samples to save";
        return false;
    }

    if (folder.createDirectory().failed())
    {
        message = "Cannot create output folder";
        return false;
    }

    const auto base = exportBaseName (baseName);

    int written = 0;

    for (const auto& item : items)
    {
        juce::MemoryBlock wavData;

        if (encodeWav (item, wavData) && writeFileReplacing (folder.getChildFile (exportFileName (base, item.column, item.row)), wavData))
            ++written;
    }

    message = "Saved " + juce::String (written) + " / " + juce::String (static_cast<int> (items.size())) + " WAV files";
    return written == static_cast<int> (items.size());
}
