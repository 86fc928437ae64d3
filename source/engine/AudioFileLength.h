#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvel
{
    /** How many frames an audio file can really hold. Its header may claim more (a recording cut
        short, a damaged file), and readers then return silence for hours: uncompressed frames
        cannot outnumber the file's bytes, and compressed ones cannot exceed a generous ratio. */
    juce::int64 readableLength (const juce::AudioFormatReader& reader, juce::int64 fileSize);

    /** Opens a file with the basic formats and trims its length to what it can hold. */
    std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file);
}
