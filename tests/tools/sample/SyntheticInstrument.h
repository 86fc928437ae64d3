#pragma once

#include "SamplingPlan.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace corvel::test
{
    /**
        A known instrument to record a plan with: each note a sine (with a weaker octave) at its
        key's pitch, sounding `latency` after its note-on, its amplitude (velocity / 127)^2 times
        `level`, decaying slowly while held and quickly after the note-off, over a faint noise.
        Fields change it per note to make the faults slicing must notice.
    */
    struct SyntheticInstrument
    {
        double sampleRate = 48000.0;
        int channels = 2;
        double latency = 0.0073;
        float level = 0.5f;
        float noiseDb = -80.0f;
        double decayPerSecond = 3.0;       // dB per second while held
        double releasePerSecond = 120.0;   // dB per second after the note-off
        double attackSeconds = 0.0;        // a slow attack: rising evenly in dB from attackFromDb
        double attackFromDb = -90.0;
        double recordingStartsLate = 0.0;  // seconds of the plan missing from the recording's start
        std::function<double (int key)> detuneCents = [] (int) { return 0.0; };
        std::function<bool (int key)> silentKey = [] (int) { return false; };
        std::function<double (int index)> extraLatency = [] (int) { return 0.0; };   // per note, in order of time

        juce::AudioBuffer<float> render (const SamplingPlan&) const;

        /** Renders the plan into a 32-bit float WAV file. */
        juce::File renderToFile (const SamplingPlan&, const juce::File& file) const;
    };

    /** A small plan: keys 48..60 every 6, velocities 40 and 100, two round robins, short notes. */
    SamplingPlan smallPlan();

    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File&);
}
