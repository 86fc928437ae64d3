/*
 * Sends a plan's MIDI events from its own thread, paced by the audio clock. On the audio thread,
 * audioBlock publishes the recording position, the time and the block size under a sequence
 * counter. run() reads that snapshot through readClock, extrapolates where the recording is now,
 * and hands the events between the last sent position and now to a PlanCursor. send() tracks which
 * notes are held, so that end() can release them after stopping the thread. begin() must be called
 * before run() can start.
 */
#include "TimedMidiOutput.h"

namespace corvel
{
    TimedMidiOutput::TimedMidiOutput (juce::String nameToShow, Sink sinkToUse)
        : juce::Thread ("Corvel MIDI out"), name (std::move (nameToShow)), sink (std::move (sinkToUse))
    {
    }

    TimedMidiOutput::~TimedMidiOutput()
    {
        end();
    }

    void TimedMidiOutput::begin (const PlanEvents& planEvents, double sampleRate)
    {
        // Any earlier run is stopped and its notes released before the events pointer is replaced.
        end();
        events = &planEvents;
        rate = sampleRate;
        // Until audioBlock stores a position, -1 makes readClock report false, so nothing is sent.
        clockPosition.store (-1);
        startThread (juce::Thread::Priority::highest);
    }

    juce::int64 TimedMidiOutput::audioBlock (juce::int64 position, int numSamples) noexcept
    {
        // The counter is odd while the three values are written; the second increment makes it
        // even again and, by its release, publishes them.
        clockSequence.fetch_add (1, std::memory_order_acq_rel);
        clockPosition.store (position, std::memory_order_relaxed);
        clockMilliseconds.store (juce::Time::getMillisecondCounterHiRes(), std::memory_order_relaxed);
        clockBlock.store (numSamples, std::memory_order_relaxed);
        clockSequence.fetch_add (1, std::memory_order_release);
        return position;   // the recording is the clock
    }

    bool TimedMidiOutput::readClock (juce::int64& position, double& milliseconds, int& blockSize) const noexcept
    {
        // A torn or in-progress read is retried up to 100 times; after that the clock counts as
        // unavailable for this poll.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto before = clockSequence.load (std::memory_order_acquire);

            if ((before & 1u) != 0)
                continue;

            position = clockPosition.load (std::memory_order_relaxed);
            milliseconds = clockMilliseconds.load (std::memory_order_relaxed);
            blockSize = clockBlock.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);

            // An unchanged even counter means all three values came from the same audioBlock call.
            if (clockSequence.load (std::memory_order_relaxed) == before)
                return position >= 0;
        }

        return false;
    }

    void TimedMidiOutput::run()
    {
        PlanCursor cursor (*events);
        juce::int64 sent = 0;

        while (! threadShouldExit() && ! cursor.finished())
        {
            juce::int64 position = 0;
            double milliseconds = 0.0;
            int blockSize = 0;

            if (readClock (position, milliseconds, blockSize))
            {
                // Milliseconds since the block are converted to samples; for example, 2 ms at
                // 48000 Hz gives 96.
                const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - milliseconds) * rate / 1000.0;
                // The estimate is kept between 0 and two blocks past the last reported position.
                // With 256-sample blocks it never runs more than 512 ahead. jmax keeps a zero
                // block size from freezing the estimate.
                const auto now = position + juce::jlimit<juce::int64> (0, 2 * juce::jmax (1, blockSize), static_cast<juce::int64> (elapsed));

                // Time only moves forward: the events in [sent, now) go out once each.
                if (now > sent)
                {
                    cursor.block (sent, static_cast<int> (now - sent), [this] (const PlanEvent& event, int) { send (event.toMessage()); });
                    sent = now;
                }
            }

            // The thread polls roughly every millisecond.
            wait (1);
        }
    }

    void TimedMidiOutput::send (const juce::MidiMessage& message)
    {
        // Channels 1 to 16 map to rows 0 to 15 of the held grid.
        if (message.isNoteOn())
            held[message.getChannel() - 1][message.getNoteNumber()] = true;
        else if (message.isNoteOff())
            held[message.getChannel() - 1][message.getNoteNumber()] = false;

        sink (message);
    }

    void TimedMidiOutput::letGoOfEverything()
    {
        for (int channel = 1; channel <= 16; ++channel)
        {
            auto any = false;

            for (int key = 0; key < 128; ++key)
            {
                if (held[channel - 1][key])
                {
                    // send() clears the held flag too. An all-notes-off follows only on channels
                    // that had held keys.
                    send (juce::MidiMessage::noteOff (channel, key));
                    any = true;
                }
            }

            if (any)
                sink (juce::MidiMessage::allNotesOff (channel));
        }
    }

    void TimedMidiOutput::end()
    {
        // Calling end() without a begin(), or a second time, does nothing.
        if (events == nullptr)
            return;

        // The thread is stopped first, so run() is not sending while the held notes are released.
        stopThread (1000);
        letGoOfEverything();
        events = nullptr;
    }
}
