/*
 * Moves recorded audio from the audio thread to a file writer through two lock-free FIFOs. One
 * holds sample frames in buffer; the other holds gaps, each only a position and a length. drain
 * runs on the spool thread every 5 ms and once more in the destructor after the thread has
 * stopped. It writes each gap as zeros exactly where handedOver placed it, and flushes the writer
 * once flushEvery samples have gone out since the last flush.
 */
#include "RecordingSpool.h"

namespace corvel
{
    namespace
    {
        constexpr int wakeEveryMs = 5;
    }

    RecordingSpool::RecordingSpool (std::unique_ptr<juce::AudioFormatWriter> w, int channels, int capacity, int flushInterval)
        : juce::Thread ("Corvel recording spool"), writer (std::move (w)), fifo (capacity), buffer (channels, capacity),
          zeros (channels, 4096), flushEvery (flushInterval)
    {
        // zeros is cleared once and only read afterwards.
        zeros.clear();
        startThread();
    }

    RecordingSpool::~RecordingSpool()
    {
        // -1 waits without a time limit; the last drain then runs on this thread with no other
        // drain running.
        stopThread (-1);
        drain();

        if (writer != nullptr)
            writer->flush();
    }

    bool RecordingSpool::write (const float* const* channels, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return true;

        int start1, size1, start2, size2;
        fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

        // A block is taken whole or not at all: when it does not fit, nothing is copied.
        if (size1 + size2 < numSamples)
            return false;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            if (size1 > 0)
                buffer.copyFrom (ch, start1, channels[ch], size1);

            if (size2 > 0)
                buffer.copyFrom (ch, start2, channels[ch] + size1, size2);
        }

        fifo.finishedWrite (size1 + size2);
        // Only accepted samples are counted, so a gap's position lines up with the spool thread's
        // drained count.
        handedOver += numSamples;
        return true;
    }

    bool RecordingSpool::writeSilence (int numSamples) noexcept
    {
        if (numSamples <= 0)
            return true;

        int start1, size1, start2, size2;
        gapFifo.prepareToWrite (1, start1, size1, start2, size2);

        if (size1 + size2 < 1)
            return false;

        // For example, after 48000 samples handed over, a 512-sample gap is stored as {48000,
        // 512}, and drain writes it once drained reaches 48000.
        gaps[static_cast<size_t> (size1 > 0 ? start1 : start2)] = { handedOver, numSamples };
        gapFifo.finishedWrite (1);
        return true;
    }

    void RecordingSpool::run()
    {
        while (! threadShouldExit())
        {
            drain();
            wait (wakeEveryMs);
        }
    }

    void RecordingSpool::writeOut (const juce::AudioBuffer<float>& source, int start, int length)
    {
        if (length > 0 && ! writer->writeFromAudioSampleBuffer (source, start, length))
            failed.store (true);

        sinceFlush += length;
    }

    void RecordingSpool::drain()
    {
        for (;;)
        {
            // A gap due here goes in first, as zeros.
            int g1, gs1, g2, gs2;
            gapFifo.prepareToRead (1, g1, gs1, g2, gs2);

            if (gs1 + gs2 > 0)
            {
                const auto gap = gaps[static_cast<size_t> (gs1 > 0 ? g1 : g2)];

                if (gap.at <= drained)
                {
                    for (int done = 0; done < gap.length; done += zeros.getNumSamples())
                        writeOut (zeros, 0, juce::jmin (zeros.getNumSamples(), gap.length - done));

                    gapFifo.finishedRead (1);
                    continue;
                }
            }

            // Then the audio up to the next gap.
            auto wanted = fifo.getNumReady();

            if (gs1 + gs2 > 0)
                wanted = static_cast<int> (juce::jmin<juce::int64> (wanted, gaps[static_cast<size_t> (gs1 > 0 ? g1 : g2)].at - drained));

            // This is reached when nothing is ready, or when the next gap sits here but was
            // already handled above.
            if (wanted <= 0)
                break;

            int start1, size1, start2, size2;
            fifo.prepareToRead (wanted, start1, size1, start2, size2);
            writeOut (buffer, start1, size1);
            writeOut (buffer, start2, size2);
            fifo.finishedRead (size1 + size2);
            drained += size1 + size2;
        }

        // Zeros count towards the flush interval too.
        if (sinceFlush >= flushEvery)
        {
            sinceFlush = 0;

            if (! writer->flush())
                failed.store (true);
        }
    }
}
