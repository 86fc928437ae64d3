#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace corvel
{
    /**
        The note that was played, found with aubio's pitch detection (YIN, computed through the
        FFT, which also says how confident it is). A take has a pitch when aubio is confident
        about it over much of what sounds, the estimates agree within a quarter tone, the pitch
        holds while the sound rings (a tom's falls) and lasts at least 16 of its periods (a
        kick's thump is fewer); drums and noise have none.
    */
    namespace NoteFinder
    {
        /** The take's pitch in Hz, or 0 when it has no confident, stable pitch. Allocates: not
            for the audio thread. */
        float findPitch (const juce::AudioBuffer<float>& take, double sampleRate);

        /** The MIDI note nearest to a frequency (A4 = 440 Hz = 69). */
        int nearestNote (float frequency);

        /** The instrument's note from its takes' pitches (0 for a take without one): the note
            most takes agree on, or -1 (unpitched) when most have no pitch or they disagree. */
        int playedNote (const std::vector<float>& takePitches);
    }
}
