#pragma once

#include "engine/loops/SustainLoop.h"

namespace corvel
{
    /** What makes a good sustain loop, and where one may lie. */
    struct LoopRules
    {
        double crossfadeSeconds = 0.02;   // baked in before the loop's end (0: none)
        double shortestLoop = 0.1;        // seconds
        double longestLoop = 6.0;         // seconds: longer searches cost more and gain nothing audible
        double attackGuard = 0.05;        // seconds after the level first settles that the loop keeps clear of
        double releaseGuard = 0.03;       // seconds before the note-off it keeps clear of
        float steadyDb = 1.5f;            // the sustain's level stays this close to its own median
        float steadyDbPerSecond = 1.5f;   // and drifts no faster: a loop of a decaying note pulses at every wrap
        float goodMatch = 0.01f;          // waveform distance at the wrap (0 same, 1 unrelated): take the longest this good
        float fairMatch = 0.05f;          // or the best at most this far
        double leastPeriodicity = 0.9;    // correlation over many periods below which the sustain does not repeat
    };

    /** A loop found, or in words why there is none. */
    struct LoopSearch
    {
        std::optional<SustainLoop> loop;
        juce::String whyNone;
        bool steady = false;    // the note held a steady level before its note-off: a loop was to be expected
    };

    /**
        Finds a sustain loop in a take: in the steady stretch of the sustain, leaving out the
        attack and the time just before the note-off, a loop of a whole number of the note's
        periods (measured over the sustain itself, so that it stays in tune) whose wrap matches
        the waveform on every channel, as long as the sustain allows. Allocates: not for the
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
            seamlessly. Then scores the wrap. */
        void bakeCrossfade (juce::AudioBuffer<float>& take, SustainLoop&);
    }
}
