#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace corvel
{
    /** The instrument files written beside the WAV files. */
    namespace instrumentFormat
    {
        constexpr int sfz = 1 << 0;
        constexpr int decentSampler = 1 << 1;
        constexpr int hydrogen = 1 << 2;
        constexpr int none = 0;
        constexpr int all = sfz | decentSampler | hydrogen;
        constexpr int defaults = sfz | decentSampler;

        /** "sfz,dspreset,hydrogen" (or "none") for files and command lines. */
        juce::String toList (int formats);

        /** Reads such a list; false on a word that names no format. */
        bool fromList (const juce::String& list, int& formats);

        /** "SFZ, Decent Sampler" for people. */
        juce::String describe (int formats);
    }

    /**
        A playable instrument over sample files: key zones, each with velocity layers, each with
        its takes (round robins, played in turn). What the writers of every format read.
    */
    struct Instrument
    {
        /** One recording and how it plays. */
        struct Sample
        {
            Sample() = default;
            Sample (juce::String fileName) : file (std::move (fileName)) {}

            juce::String file;                        // relative to the instrument file
            std::optional<std::pair<int, int>> loop;  // first and last sample of a forward sustain loop
            std::optional<float> release;             // seconds the note takes to die away after note-off
            float volumeDb = 0.0f;                    // a release sample's level as recorded, at the time held when it was
            std::optional<float> releaseDecay;        // a release sample: dB quieter for every second its note was held
            int position = 0;                         // a release sample: the round robin of the take it follows (1-based)

            bool operator== (const Sample& other) const
            {
                return file == other.file && loop == other.loop && release == other.release && volumeDb == other.volumeDb
                    && releaseDecay == other.releaseDecay && position == other.position;
            }
        };

        struct Layer
        {
            int loVel = 1, hiVel = 127;
            std::vector<Sample> takes;            // round robins, played in turn
            // How the level follows velocity: (velocity, gain) points, straight lines between them.
            // Empty: every velocity plays the takes at their own level.
            std::vector<std::pair<int, float>> levelCurve;
            std::vector<Sample> releases;         // played at note-off after the take of their position: the recorded releases
        };

        struct Zone
        {
            int loKey = 0, hiKey = 127;
            int rootKey = 60;            // where the recording plays at its own pitch
            bool followsKeys = true;     // false: every key plays the recording unchanged
            std::vector<Layer> layers;   // soft to loud
        };

        juce::String name;
        bool oneShot = false;            // play to the end whatever the note-off (drums, mallets): no loops or releases then
        static constexpr float releaseAttack = 0.01f;   // seconds a release sample fades in over, as the note fades out
        std::vector<Zone> zones;

        /** MIDI velocities 1..127 split into n layers: layer k of n ends at floor(k * 127 / n). */
        static std::vector<std::pair<int, int>> velocitySplit (int layers);
    };

    /** MIDI note names, C4 = 60. */
    juce::String noteName (int midiNote);
}
