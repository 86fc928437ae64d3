#pragma once

#include "engine/loops/SustainLoop.h"

namespace corvel
{
    /** What makes a good sustain loop, and where one may lie. */
    struct LoopRules
    {
        double crossfadeSeconds = 0.02;   // baked in before the loop's end (0: none)
        double shortestLoop = 0.1;        // seconds
        double preferredLoop = 0.5;       // seconds: shorter loops repeat audibly
        double longestLoop = 6.0;         // seconds: longer searches cost more and gain nothing audible
        double settling = 0.4;            // of the sustain after the attack: loops start after it, where the sound has settled
        double attackGuard = 0.05;        // seconds after the level first settles that the loop keeps clear of
        double releaseGuard = 0.03;       // seconds before the note-off it keeps clear of
        float steadyDbPerSecond = 2.5f;   // the sustain's level drifts no faster: a loop of a decaying note pulses at every wrap
        float mostUnderAttackDb = 10.0f;  // and stays this close to the loudest of the note: a piano's has fallen further
        double blendSeconds = 0.2;        // the crossfade of a sound that never quite repeats (an ensemble, a pad)
        float fairMatch = 0.05f;          // waveform distance at the wrap (0 the same, 1 unrelated) a loop may have
        double leastPeriodicity = 0.8;    // similarity over a loop's length below which the sustain does not repeat
    };

    /** A loop found, or in words why there is none. */
    struct LoopSearch
    {
        std::optional<SustainLoop> loop;
        juce::String whyNone;
        bool steady = false;    // the note held a steady level before its note-off: a loop was to be expected
    };

    /**
        Finds a sustain loop in a take: in the sustain after the attack and before the note-off,
        when its level holds, a loop of a whole number of the note's periods (measured over the
        sustain itself, so that it stays in tune) over which the sound repeats itself best (whole
        cycles of a vibrato, a tremolo or a beating), as long as the sustain allows, starting
        where the waveform on every channel and the level match at the wrap. Allocates: not for the
        audio thread.
    */
    namespace LoopFinder
    {
        /** `frequency`: the note's pitch, roughly (a period and its multiples both do); the
            sustain lies in [sustainFrom, sustainTo), sustainTo being where the note-off is. */
        LoopSearch find (const juce::AudioBuffer<float>& take, double sampleRate, double frequency,
                         int sustainFrom, int sustainTo, const LoopRules& = {});

        /** Blends the loop's last `crossfade` samples into the audio just before its start, so
            that the wrap continues the waveform as it was recorded: any player then loops
            seamlessly. The fade keeps the level whether the two sides are alike or not. Then
            scores the wrap and measures the loop's tuning again, as it is written. */
        void bakeCrossfade (juce::AudioBuffer<float>& take, SustainLoop&);
    }
}
