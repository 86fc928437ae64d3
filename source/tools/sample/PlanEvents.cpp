/*
 * Turns a sampling plan into the time-ordered MIDI messages a run sends, each at its sample for a
 * given rate, and maps a sample back to the take sounding there. fromPlan tags each message with a
 * rank (program change 0, note-off 1, note-on 2) and stable-sorts by sample, then by rank. takeAt
 * searches the take starts it records.
 */
#include "PlanEvents.h"

#include <algorithm>
#include <cmath>

namespace corvel
{
    namespace
    {
        // Keeps at most the first three raw bytes, all the room a PlanEvent has.
        PlanEvent eventOf (const juce::MidiMessage& message, juce::int64 sample)
        {
            PlanEvent event;
            event.sample = sample;
            event.size = juce::jmin (3, message.getRawDataSize());
            std::copy_n (message.getRawData(), event.size, event.bytes);
            return event;
        }
    }

    PlanEvents PlanEvents::fromPlan (const SamplingPlan& plan, double sampleRate)
    {
        PlanEvents result;
        // Rounds to the nearest sample: 1.5 s at 48000 Hz is sample 72000.
        const auto toSample = [sampleRate] (double seconds) { return static_cast<juce::int64> (std::llround (seconds * sampleRate)); };
        const auto channel = juce::jlimit (1, 16, plan.channel);

        // Ons sort after offs at the same sample, so a key played again straight away is heard.
        std::vector<std::pair<PlanEvent, int>> ordered;

        // The plan counts programs from 1, with 0 meaning none. MIDI counts from 0, so program 1
        // is sent as 0.
        if (plan.program > 0)
            ordered.push_back ({ eventOf (juce::MidiMessage::programChange (channel, plan.program - 1), 0), 0 });

        for (const auto& note : plan.allNotes())
        {
            ordered.push_back ({ eventOf (juce::MidiMessage::noteOn (channel, note.key, static_cast<juce::uint8> (juce::jlimit (1, 127, note.velocity))),
                                          toSample (note.time)), 2 });
            ordered.push_back ({ eventOf (juce::MidiMessage::noteOff (channel, note.key), toSample (note.time + note.duration)), 1 });
        }

        std::stable_sort (ordered.begin(), ordered.end(), [] (const auto& a, const auto& b)
        {
            return a.first.sample != b.first.sample ? a.first.sample < b.first.sample : a.second < b.second;
        });

        for (const auto& [event, rank] : ordered)
            result.events.push_back (event);

        for (const auto& take : plan.takes)
            result.takeStarts.push_back (toSample (take.note.time));

        result.length = toSample (plan.length);
        return result;
    }

    int PlanEvents::takeAt (juce::int64 sample) const
    {
        // upper_bound needs the starts in ascending order. With starts 100 and 500, sample 500
        // gives 1 and sample 99 gives -1.
        const auto after = std::upper_bound (takeStarts.begin(), takeStarts.end(), sample);
        return static_cast<int> (after - takeStarts.begin()) - 1;
    }
}
