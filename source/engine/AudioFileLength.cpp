/*
 * Opens audio files and caps the length their reader reports at what the file's size could hold,
 * so a header claiming more frames cannot send reads past the real data.
 */
#include "engine/AudioFileLength.h"

namespace corvel
{
    namespace
    {
        // FLAC's largest blocks of digital silence take a few bytes per 65535 frames.
        constexpr juce::int64 compressedFramesPerByte = 1 << 14;
    }

    juce::int64 readableLength (const juce::AudioFormatReader& reader, juce::int64 fileSize)
    {
        const auto name = reader.getFormatName();
        const auto uncompressed = name.containsIgnoreCase ("WAV") || name.containsIgnoreCase ("AIFF");
        const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * std::max (1u, reader.bitsPerSample / 8);
        // For WAV or AIFF, a 4000-byte stereo 16-bit file gives at most 4000 / 4 = 1000 frames, so
        // a header claiming a million is cut to 1000; other formats get the file size times 16384.
        const auto most = uncompressed ? fileSize / std::max<juce::int64> (1, bytesPerFrame) : fileSize * compressedFramesPerByte;
        return juce::jlimit<juce::int64> (0, most, reader.lengthInSamples);
    }

    std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // A file no basic format opens yields a null reader, returned as is.
        if (reader != nullptr)
            reader->lengthInSamples = readableLength (*reader, file.getSize());

        return reader;
    }
}
