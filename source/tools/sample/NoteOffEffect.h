#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvel
{
    /** What a note's note-off did to its sound, measured on its take. */
    struct NoteOffEffect
    {
        enum class Kind
        {
            unknown,   // nothing sounded to measure
            ends,      // the sound dies faster after the note-off: a damper, a synth's release
            rings      // the note-off changed nothing: a drum, a mallet, a string left ringing, or an instrument that ignores it
        };

        static constexpr double soundingOverFloorDb = 10.0;   // a level this far over the noise floor still sounds

        Kind kind = Kind::unknown;
        double release = 0.0;        // when it ends: seconds to fall 60 dB more than the sustain would have
        bool soundingAtNoteOff = false;
    };

    /**
        Measures what the note-off at sample `noteOff` of a take did: the release a player's
        exponential fade (60 dB over its time, on top of the sample's own slope before the
        note-off) needs to follow the level of the 300 ms after it, in 10 ms frames down to the
        noise floor. A fade that takes the level at least 6 dB further down over those 300 ms
        ends the note; a slower one changes nothing that matters.
        The level 6 dB or less over `floorRms` counts as silence.
    */
    NoteOffEffect measureNoteOff (const juce::AudioBuffer<float>& take, int length, int noteOff, double sampleRate, float floorRms);
}
