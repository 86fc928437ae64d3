#pragma once

#include "engine/CaptureEngine.h"

#include <csignal>
#include <memory>
#include <vector>
#include <sys/resource.h>

using Engine = corvel::CaptureEngine;

namespace corvel::test
{
    /** An engine for the given input channel count (1 or 2), prepared at the given rate. */
    std::unique_ptr<Engine> makeEngine (double sampleRate = 44100.0, int channels = 2);

    /** Feeds a signal through the engine in blocks, as an offline render does (waiting for the
        worker after each block); returns the output. */
    juce::AudioBuffer<float> process (Engine& engine, const juce::AudioBuffer<float>& signal, int blockSize = 512);

    /** One block through the engine, in place, with every input channel passed. */
    void processBlock (Engine& engine, juce::AudioBuffer<float>& block);

    /** Silence of the given length. */
    juce::AudioBuffer<float> silence (int channels, int numSamples);

    /** A decaying tone burst: amplitude * exp(-t / decay) * sin(2 pi f t), then silence. */
    juce::AudioBuffer<float> burst (int channels, double sampleRate, float amplitude, double seconds,
                                    double decaySeconds = 0.03, double frequency = 220.0);

    /** Appends one buffer to another (same channel count). */
    void append (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source);

    /** Adds a plucked string to every channel from `start` on: eight partials falling off with
        their number, a soft 3 ms attack, a 1.5 s decay. */
    void addString (juce::AudioBuffer<float>& signal, double sampleRate, int start, float amplitude, double frequency);

    /** Hits of the given amplitudes, each a 60 ms burst followed by enough silence to end it. */
    juce::AudioBuffer<float> separatedHits (int channels, double sampleRate, const std::vector<float>& amplitudes);

    /** Whether two buffers hold the same samples, bit for bit (NaN and negative zero included). */
    bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

    /** A stored take of this audio as the store holds it, with measured levels. */
    std::shared_ptr<CapturedSample> takeOf (juce::AudioBuffer<float> audio, double sampleRate, float pitchHz = 0.0f, int captureIndex = 0);

    /** Settings with the given values (others at their defaults). */
    EngineSettings settingsWith (int columns, int rows, int retriggerMs = cooldown::defaultMs);

    /** Makes file writes beyond a size fail (even for root) while it lives. */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            getrlimit (RLIMIT_FSIZE, &previous);
            rlimit limited = previous;
            limited.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
    };

    /** A folder under the system temp folder, deleted with the object. */
    struct TemporaryFolder
    {
        TemporaryFolder();
        ~TemporaryFolder();
        juce::File folder;
    };
}
