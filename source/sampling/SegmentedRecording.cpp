/*
 * Presents several part readers as one float reader on a single timeline. The constructor sorts
 * the parts by their `from` sample and takes the widest channel count and the first part's rate.
 * readSamples first clears the destination. It then walks the requested range one stretch at a
 * time: for each position it finds the last part that has started, reads that part's samples into
 * a reused scratch buffer, and copies them into every destination channel.
 */
#include "SegmentedRecording.h"

namespace corvel
{
    SegmentedRecording::SegmentedRecording (std::vector<Part> p)
        : juce::AudioFormatReader (nullptr, "Segmented recording"), parts (std::move (p))
    {
        // readSamples relies on this order: it scans from the last part down for the first one
        // whose `from` is not after the position.
        std::sort (parts.begin(), parts.end(), [] (const Part& a, const Part& b) { return a.from < b.from; });
        // The destination int buffers are reinterpreted as float in readSamples, so this reader
        // always hands out float data.
        usesFloatingPointData = true;
        bitsPerSample = 32;

        for (const auto& part : parts)
            numChannels = juce::jmax (numChannels, part.reader->numChannels);

        if (! parts.empty())
        {
            sampleRate = parts.front().reader->sampleRate;
            // The length is whichever is later: the start of the last part, or the end of its
            // content on the timeline. For example, from 1000, offset 1000 and 500 samples give
            // 1500.
            lengthInSamples = juce::jmax (parts.back().from, parts.back().reader->lengthInSamples + parts.back().offset);
        }
    }

    bool SegmentedRecording::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                          juce::int64 startSampleInFile, int numSamples)
    {
        // Clearing first leaves silence wherever no part supplies samples.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer, numSamples);

        auto done = 0;

        while (done < numSamples)
        {
            const auto position = startSampleInFile + done;
            auto index = static_cast<int> (parts.size()) - 1;

            // The scan stops at index 0 even if that part starts after the position, so the check
            // below is needed.
            while (index > 0 && parts[static_cast<size_t> (index)].from > position)
                --index;

            // This covers two cases: an empty parts list (index is -1), and positions before the
            // first part. It advances one sample at a time until the first part starts.
            if (index < 0 || parts[static_cast<size_t> (index)].from > position)
            {
                ++done;   // before the first part: silence
                continue;
            }

            const auto& part = parts[static_cast<size_t> (index)];
            // A part runs up to the next part's start; the last part runs to the end of the
            // requested range. For example, with parts from 0 and 100, reading 20 samples from 90
            // takes 10 from the first part, then 10 from the second.
            const auto until = static_cast<size_t> (index) + 1 < parts.size() ? parts[static_cast<size_t> (index) + 1].from
                                                                              : startSampleInFile + numSamples;
            const auto count = static_cast<int> (juce::jmin<juce::int64> (numSamples - done, until - position));
            const auto source = position - part.offset;

            // Only what the part holds; around it, silence.
            const auto first = juce::jmax<juce::int64> (0, source);
            const auto last = juce::jmin<juce::int64> (source + count, part.reader->lengthInSamples);

            if (last > first)
            {
                const auto length = static_cast<int> (last - first);
                // The scratch buffer is resized without keeping its contents and avoids
                // reallocating when it is already large enough.
                scratch.setSize (static_cast<int> (part.reader->numChannels), length, false, false, true);
                part.reader->read (&scratch, 0, length, first, true, true);

                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                        juce::FloatVectorOperations::copy (reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer + done
                                                               + static_cast<int> (first - source),
                                                           scratch.getReadPointer (juce::jmin (ch, scratch.getNumChannels() - 1)), length);
            }

            // The count is skipped even when nothing was read; those samples stay cleared.
            done += count;
        }

        return true;
    }
}
