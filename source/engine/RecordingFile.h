#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace corvel
{
    /** A recording opened for the tools, or why it cannot be used. */
    struct RecordingFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader; // null: `error` says why
        juce::String error;   // in words: "file not found", "permission denied: …"
        juce::String warning; // usable, but not whole: "the file is shorter than its header claims: …"

        /** Opens a WAV, AIFF or FLAC recording, mono or stereo, at the rate of a recording, with
            its length trimmed to what the file really holds. */
        static RecordingFile open (const juce::File& file);
    };
}
