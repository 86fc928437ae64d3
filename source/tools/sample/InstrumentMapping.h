#pragma once

#include "SamplingPlan.h"
#include "TakeResult.h"
#include "engine/instruments/Instrument.h"

namespace corvel
{
    /**
        The instrument over the takes of a plan. Each sampled key plays the keys halfway to its
        neighbours (a key halfway between two goes to the lower one, which is then played
        higher), the outer ones to the ends of the keyboard; when no take is pitched (drums),
        each sampled key plays on itself alone, as a kit's pads do. Each velocity layer ends at its
        recorded velocity (the loudest at 127) and begins after the one below. Its level runs
        from the measured level of the layer below up to its own at its recorded velocity, on a
        power law through the two (as synths' velocity curves run), so that the instrument
        follows the original between recorded velocities; the softest layer continues the law of
        the two softest. Each sample keeps its loop and its measured release (a take whose
        note-off was not heard takes the others' median).
    */
    /** Whether the instrument plays each note to its end whatever the note-off: when the
        note-off changed nothing in most takes still sounding then and none loops, when every
        take had died away before it, or, with nothing measured, when no take is pitched. */
    bool playsToTheEnd (const std::vector<TakeResult>&);

    constexpr double mostReleaseVolumeDb = 6.0;   // SFZ's `volume` goes no higher

    /** A release sample's `volume`: what brings it back to its recorded level, within what SFZ
        allows (-144 to +6 dB); the rest is in the file's own gain. */
    float releaseVolume (double decibels);

    Instrument mapInstrument (const SamplingPlan&, const std::vector<TakeResult>&, const juce::String& name);

    /** The key range each sampled key plays, in order of the keys. */
    std::vector<std::pair<int, int>> keyZones (const std::vector<int>& sampledKeys);

    /** Each sampled key on itself alone: the zones of an unpitched instrument. */
    std::vector<std::pair<int, int>> ownKeys (const std::vector<int>& sampledKeys);
}
