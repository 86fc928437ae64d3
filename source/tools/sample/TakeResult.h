#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace corvel
{
    /** What slicing made of one take of a plan: its file and what was measured on it. */
    struct TakeResult
    {
        int index = 0;
        int key = 60;
        int velocity = 100;
        int layer = 0;
        int roundRobin = 0;                 // 0-based
        juce::String file;                  // relative to the output folder, '/' separated
        double length = 0.0;                // seconds
        float peakDb = -100.0f;             // as written, after the instrument's gain
        float levelDb = -100.0f;            // RMS just after the onset: what velocity layers are levelled by
        std::optional<double> cents;        // measured pitch against the note (or an octave of it); none when unpitched
        int octaves = 0;                    // whole octaves the take sounds away from its note (a sub-octave patch)
        bool silent = false;
        bool clipped = false;
        bool offPitch = false;
        bool cutAtLimit = false;            // still sounding at the maximum tail

        /** A sustain loop in the take's file: its first and last sample. */
        struct Loop
        {
            int start = 0, end = 0;
            int crossfade = 0;              // samples baked in before the end
            double cents = 0.0;             // against whole measured periods
            float click = 0.0f;             // the click rule's score at the wrap (under 1: no click)
        };

        std::optional<Loop> loop;
        juce::String noLoop;                // why there is none, when loops were asked for
        bool sustains = false;              // the note held a steady level: a loop was expected
        juce::String noteOff;               // "ends", "rings", "died" (away before it) or empty (not measured)
        std::optional<double> release;      // seconds, when the note-off ends the note
        juce::String releaseFile;           // the release as a sample of its own, when the plan records them
        float releaseGainDb = 0.0f;         // gain in the release file over the take's, towards its level at note-on
        std::optional<double> releaseDecay; // dB its level falls for every second longer the note is held

        juce::StringArray flags() const;

        juce::var toJson() const;
        static std::optional<TakeResult> fromJson (const juce::var&);
    };
}
