#pragma once

#include "engine/instruments/Instrument.h"

namespace corvel
{
    /** The instrument as an SFZ file: one group per zone and velocity layer, one region per take,
        takes of a layer in turn (seq_length / seq_position). The recorded levels are the layers'
        levels, so velocity does not scale them again (amp_veltrack=0) unless a layer says how
        its level follows velocity (amp_velcurve). */
    juce::String writeSfz (const Instrument&);

    /** The instrument as a Decent Sampler preset: one group per zone and velocity layer, its
        takes in round robin, ampVelTrack="0". */
    juce::String writeDecentSampler (const Instrument&);
}
