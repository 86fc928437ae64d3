#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace corvel
{
    /** A forward loop over a take's sustain, in samples of the take. */
    struct SustainLoop
    {
        int start = 0;          // first sample of the loop
        int end = 0;            // one past its last sample: the player goes from end - 1 back to start
        int crossfade = 0;      // samples before `end` blended into the audio before `start`
        int periods = 0;        // whole periods of the note the loop holds
        double period = 0.0;    // samples: the note's, as measured over the sustain
        double cents = 0.0;     // the loop's length against that many measured periods
        float click = 0.0f;     // the worst channel's click score at the wrap (1 or more: a click)

        int length() const noexcept { return end - start; }
        int lastSample() const noexcept { return end - 1; }   // what SFZ, Decent Sampler and smpl call the end
    };

    /**
        How loops are judged: the same rule for the loop finder, its report and the tests.
        A wrap clicks when the step across it is at least 8 times the median sample-to-sample
        movement around it and at least 2 % of the level around it, on any channel.
    */
    namespace LoopJudge
    {
        constexpr float clickMovementRatio = 8.0f;
        constexpr float clickLevelFraction = 0.02f;
        constexpr int neighbourhood = 32;        // samples on each side of the wrap
        constexpr double mostCents = 0.25;      // a loop further from whole periods drifts out of tune

        /** How far the step from sample end - 1 to sample start is over the click rule's limits:
            the smaller of the two ratios, worst channel. 1 or more: the wrap clicks. */
        float clickScore (const juce::AudioBuffer<float>& audio, int start, int end);

        /** Cents between a loop's length and a whole number of periods of the given length. */
        double centsFromWholePeriods (int loopLength, double period, int& periods);

        /** The span of the whole periods a loop [start, end) holds, measured where the sound
            leading up to it comes back to itself: the peak of the self-similarity of all
            channels over [start - length, end), between samples, nearest the loop's length
            (within a quarter of `roughPeriod`). For a sound that is not strictly periodic (an ensemble) it is the
            span over which it repeats best there. */
        double measuredSpan (const juce::AudioBuffer<float>& audio, int start, int end, double roughPeriod);

        /** How sharp the step into sample `position` is against the movement around it, worst
            channel: a waveform's own edge (a sawtooth's) there would be taken for a click. */
        float edgeAt (const juce::AudioBuffer<float>& audio, int position);
    }
}
