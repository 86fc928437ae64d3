#include "RecordingSpool.h"

namespace corvel
{
    namespace
    {
        constexpr int wakeEveryMs = 5;
    }

    RecordingSpool::RecordingSpool (std::unique_ptr<juce::AudioFormatWriter> w, int channels, int capacity, int flushInterval)
        : juce::Thread ("Corvel recording spool"), writer (std::move (w)), fifo (capacity), buffer (channels, capacity),
          flushEvery (flushInterval)
    {
        startThread();
    }

    RecordingSpool::~RecordingSpool()
    {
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

    void RecordingSpool::drain()
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

        for (const auto& [start, size] : { std::pair<int, int> { start1, size1 }, { start2, size2 } })
        {
            if (size <= 0)
                continue;

            if (! writer->writeFromAudioSampleBuffer (buffer, start, size))
                failed.store (true);

            sinceFlush += size;
        }

        fifo.finishedRead (size1 + size2);

        if (sinceFlush >= flushEvery)
        {
            sinceFlush = 0;

            if (! writer->flush())
                failed.store (true);
        }
    }
}
