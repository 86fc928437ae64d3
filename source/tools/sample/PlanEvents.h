#pragma once

#include "SamplingPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace corvel
{
    /** One short MIDI message of a plan, at its sample of the recording. */
    struct PlanEvent
    {
        juce::int64 sample = 0;
        juce::uint8 bytes[3] {};
        int size = 0;

        juce::MidiMessage toMessage() const { return juce::MidiMessage (bytes, size); }
    };

    /**
        Every message a sampling plan sends, in order, at a sample rate: the program change, then
        each note's on and off (an off before an on at the same sample). Built on the message
        thread; read without change by the audio thread while a run plays it.
    */
    struct PlanEvents
    {
        std::vector<PlanEvent> events;
        juce::int64 length = 0;               // samples to the end of the plan's last tail
        std::vector<juce::int64> takeStarts;  // each take's note-on, in the plan's take order

        static PlanEvents fromPlan (const SamplingPlan&, double sampleRate);

        /** The take sounding at a sample (its note-on passed, the next one not): -1 before the first. */
        int takeAt (juce::int64 sample) const;
    };

    /**
        Walks a plan's events block after block, on the audio thread: each call hands on the events
        that fall in the block, with their offset in it (0 for any that are late). Work per call is
        bounded by the events in the block; nothing is allocated.
    */
    class PlanCursor
    {
    public:
        explicit PlanCursor (const PlanEvents& e) noexcept : plan (e) {}

        template <typename Emit>
        void block (juce::int64 start, int numSamples, Emit&& emit) noexcept
        {
            const auto end = start + numSamples;

            while (next < plan.events.size() && plan.events[next].sample < end)
            {
                const auto& event = plan.events[next++];
                emit (event, static_cast<int> (juce::jmax<juce::int64> (0, event.sample - start)));
            }
        }

        bool finished() const noexcept { return next >= plan.events.size(); }
        void rewind() noexcept { next = 0; }

    private:
        const PlanEvents& plan;
        size_t next = 0;
    };
}
