// Saving the filled cells of the matrix as 24-bit WAV files.

#include "engine/WavExporter.h"
#include "engine/EngineConstants.h"
#include "engine/SafeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvel::WavExporter
{
    juce::String fileName (const juce::String& legalBaseName, int column, int row)
    {
        const auto twoDigits = [] (int value) { return juce::String (value).paddedLeft ('0', 2); };
        return legalBaseName + "_v" + twoDigits (column + 1) + "_rr" + twoDigits (row + 1) + ".wav";
    }

    juce::String baseName (const juce::String& requested)
    {
        const auto base = juce::File::createLegalFileName (requested.trim());
        return base.isEmpty() ? juce::String (defaultBaseName) : base;
    }

    bool encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, juce::MemoryBlock& wavData,
                    const juce::StringPairArray& metadata)
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (wavData, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              static_cast<unsigned int> (audio.getNumChannels()),
                                                                              24, metadata, 0));
        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset(); // completes the header
        return written;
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
            result.message = "Cannot create output folder";
            return result;
        }

        const auto base = baseName (requestedBase);

        for (const auto& item : items)
        {
            juce::MemoryBlock wavData;

            if (encodeWav (item.sample->audio, item.sampleRate, wavData)
                && writeFileReplacing (folder.getChildFile (fileName (base, item.column, item.row)), wavData))
                ++result.written;
        }

        const auto total = static_cast<int> (items.size());
        result.message = "Saved " + juce::String (result.written) + " / " + juce::String (total) + " WAV files";
        result.success = result.written == total;
        return result;
    }
}
