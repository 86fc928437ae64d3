/*
 * Produces the audio a recording of a SamplingPlan would hold: seeded noise, then for each note
 * that sounds, a two-harmonic tone with an attack ramp, a hold decay and a release, placed at the
 * note's time plus latency. renderToFile writes that audio as a 32-bit WAV file. smallPlan and
 * openReader give the tests a standard plan and a reader.
 */
#include "SyntheticInstrument.h"

#include <cmath>

namespace corvel::test
{
    juce::AudioBuffer<float> SyntheticInstrument::render (const SamplingPlan& plan) const
    {
        // Half a second more than the plan, rounded up, so the last release has room.
        const auto length = static_cast<int> (std::ceil ((plan.length + 0.5) * sampleRate));
        juce::AudioBuffer<float> out (channels, length);
        // A fixed seed gives identical noise in every render, so repeated runs produce identical
        // files.
        juce::Random random (1234);
        const auto noise = juce::Decibels::decibelsToGain (noiseDb);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                out.setSample (ch, i, noise * (random.nextFloat() * 2.0f - 1.0f));

        const auto notes = plan.allNotes();

        for (size_t n = 0; n < notes.size(); ++n)
        {
            const auto& note = notes[n];

            if (silentKey (note.key))
                continue;

            // Key 69 is 440 Hz, and each semitone (plus detune in cents / 100) scales by 2^(1/12).
            const auto frequency = 440.0 * std::pow (2.0, (note.key - 69 + detuneCents (note.key) / 100.0) / 12.0);
            const auto amplitude = level * std::pow (note.velocity / 127.0, 2.0);
            // extraLatency receives the note's position in allNotes, not its key.
            const auto start = static_cast<int> (std::llround ((note.time + latency + extraLatency (static_cast<int> (n))) * sampleRate));

            for (int i = 0; start + i < length; ++i)
            {
                const auto t = i / sampleRate;
                // Level in dB. With a decay of 6, a release of 120 and a duration of 0.5, at t =
                // 0.75 it is -3 - 30 = -33 dB. During the attack, attackFromDb fades linearly to
                // nothing.
                const auto db = -decayPerSecond * std::min (t, note.duration)
                                - releasePerSecond * std::max (0.0, t - note.duration)
                                + (t < attackSeconds ? attackFromDb * (1.0 - t / attackSeconds) : 0.0);

                // Anything below -150 dB is dropped, which also bounds the loop for a long
                // release.
                if (db < -150.0)
                    break;

                const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * t;
                const auto value = amplitude * juce::Decibels::decibelsToGain (db) * (0.8 * std::sin (phase) + 0.2 * std::sin (2.0 * phase));

                for (int ch = 0; ch < channels; ++ch)
                    out.addSample (ch, start + i, static_cast<float> (ch == 0 ? value : 0.7 * value));
            }
        }

        // Drops the first recordingStartsLate seconds, as if recording began late.
        if (const auto late = static_cast<int> (std::llround (recordingStartsLate * sampleRate)); late > 0 && late < length)
        {
            juce::AudioBuffer<float> trimmed (channels, length - late);

            for (int ch = 0; ch < channels; ++ch)
                trimmed.copyFrom (ch, 0, out, ch, late, length - late);

            return trimmed;
        }

        return out;
    }

    juce::File SyntheticInstrument::renderToFile (const SamplingPlan& plan, const juce::File& file) const
    {
        const auto audio = render (plan);
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              static_cast<unsigned int> (channels), 32, {}, 0));
        // The writer now owns the stream and will delete it, so the unique_ptr gives it up.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    SamplingPlan smallPlan()
    {
        SamplingPlan plan;
        plan.lowKey = 48;
        plan.highKey = 60;
        plan.step = 6;
        plan.velocities = { 40, 100 };
        plan.roundRobins = 2;
        plan.hold = 0.5;
        plan.maxTail = 1.0;
        plan.gap = 0.2;
        plan.build();
        return plan;
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }
}
