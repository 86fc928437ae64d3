#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace corvel
{
    /**
        Several recordings read as one, on one timeline: a run that stopped and was resumed made
        one recording a part. From its `from` sample on, the timeline reads a part's sample
        `position - offset` (silence outside the part); each part runs until the next one's `from`.
        Every part has the first one's rate; the channels are the most any part has (a mono part
        reads the same on both).
    */
    class SegmentedRecording : public juce::AudioFormatReader
    {
    public:
        struct Part
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            juce::int64 from = 0;
            juce::int64 offset = 0;
        };

        explicit SegmentedRecording (std::vector<Part> parts);

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

    private:
        std::vector<Part> parts;
        juce::AudioBuffer<float> scratch;
    };
}
