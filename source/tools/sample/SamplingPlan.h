#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace corvel
{
    /**
        What to play to sample a whole instrument: a few loud calibration notes (they measure the
        latency), one warm-up note, then every take: each sampled key at each velocity, each round
        robin, held and then left to ring out, with a gap. Times are in seconds from the start.
    */
    struct SamplingPlan
    {
        enum class Curve { linear, exponential, logarithmic };

        struct Note
        {
            double time = 0.0;
            double duration = 0.0;
            int key = 60;
            int velocity = 100;
        };

        struct Take
        {
            int index = 0;
            Note note;
            int layer = 0;      // 0 = softest
            int roundRobin = 0; // 0-based
        };

        // What was asked for
        int lowKey = 36, highKey = 96, step = 3;
        std::vector<int> velocities;          // one per layer, soft to loud
        int roundRobins = 2;
        double hold = 3.0, maxTail = 8.0, gap = 0.3;
        int channel = 1;                      // 1..16
        int program = 0;                      // 1..128: a program change before the first note; 0: none
        bool releaseSamples = false;          // record each note's release as a sample, and how it fades with the time held

        // What it makes
        std::vector<Note> calibration;
        Note warmUp;
        std::vector<Take> takes;
        // With release samples: each key once more at the loudest layer, held twice as long, so
        // that the release's level can follow the time a note was held.
        std::vector<Take> longHolds;
        double length = 0.0;                  // seconds, to the end of the last take's tail

        /** Every note the plan plays, in order of time: what the MIDI file and a hosted
            instrument get. */
        std::vector<Note> allNotes() const;

        std::vector<int> keys() const;

        /** Lays out the notes from the settings above. */
        void build();

        /** The rest of a built plan from one of its takes on, to finish a run that stopped: the
            calibration and the warm-up again, then the takes from `firstTake` (keeping their
            indices) and the long holds, each as much after the one before as in the whole plan.
            `shift` is how much earlier every take lies than in the whole plan (seconds). */
        SamplingPlan resumedFrom (int firstTake, double& shift) const;

        /** Velocities for a count of layers: linear, exponential or logarithmic spacing up to 127. */
        static std::vector<int> velocitiesFor (int layers, Curve);

        juce::var toJson() const;
        static std::optional<SamplingPlan> fromJson (const juce::var&, juce::String& error);

        /** The plan as a standard MIDI file (1 tick = 1 ms), on its channel. */
        juce::MemoryBlock toMidiFile() const;

        /** Bytes a recording of the plan takes: 24-bit at the given rate and channel count. */
        juce::int64 recordingBytes (double sampleRate, int channels) const;
    };

    /** A MIDI key from a note name (C4 = 60, sharps with '#', flats with 'b') or a number. */
    std::optional<int> parseKey (const juce::String&);
}
