#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>

namespace corvel
{
    /**
        Audio handed from the audio thread to a file: the audio thread copies blocks into a
        lock-free FIFO and never waits or signals; a thread of the spool's own wakes every few
        milliseconds, writes what is there, and brings the file's header up to date every second,
        so a run killed half-way leaves a file that opens. A write the disk refuses (full) is
        noted, not ignored.
    */
    class RecordingSpool : private juce::Thread
    {
    public:
        RecordingSpool (std::unique_ptr<juce::AudioFormatWriter> writer, int channels, int capacity, int flushInterval);

        /** Writes out everything handed over, brings the header up to date and closes the file. */
        ~RecordingSpool() override;

        /** Audio thread: copies the block in. False when there was no room (the disk is too slow). */
        bool write (const float* const* channels, int numSamples) noexcept;

        /** Audio thread: silence of this length after what was written so far. Only its length is
            handed over (the spool's thread writes the zeros), so the work is the same for any gap.
            False when too many gaps wait to be written. */
        bool writeSilence (int numSamples) noexcept;

        /** Whether the disk refused a write. */
        bool diskFailed() const noexcept { return failed.load(); }

    private:
        void run() override;
        void drain();

        void writeOut (const juce::AudioBuffer<float>& source, int start, int length);

        struct Gap
        {
            juce::int64 at = 0;   // how much audio was handed over before it
            int length = 0;
        };

        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::AbstractFifo fifo;
        juce::AudioBuffer<float> buffer;
        juce::int64 handedOver = 0;           // the audio thread's count
        juce::int64 drained = 0;              // the spool thread's count
        static constexpr int mostGaps = 64;
        std::array<Gap, mostGaps> gaps;
        juce::AbstractFifo gapFifo { mostGaps };
        juce::AudioBuffer<float> zeros;
        const int flushEvery;
        int sinceFlush = 0;
        std::atomic<bool> failed { false };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingSpool)
    };
}
