#pragma once

#include "engine/PluginProcessor.h"

#include <functional>
#include <memory>
#include <vector>

using Engine = VanekoautosamplerAudioProcessor;

/** Reaches the engine's internals that tests must see (friend of the engine). */
struct EngineTestAccess
{
    static juce::AudioBuffer<float> trim (const Engine& engine, const juce::AudioBuffer<float>& capture, int length,
                                          int onsetSearchStart, float& peak, float& rms)
    {
        return engine.trimCapture (capture, length, onsetSearchStart, peak, rms);
    }

    static void store (Engine& engine, const juce::AudioBuffer<float>& capture)
    {
        engine.storeFinishedCapture (capture, capture.getNumSamples(), 0);
    }

    static void processRecording (Engine& engine, const juce::AudioBuffer<float>& input, int ins)
    {
        engine.processRecording (input, ins);
    }

    static bool isCapturing (const Engine& engine)        { return engine.capturing; }
    static int captureWritePosition (const Engine& engine) { return engine.captureWritePosition; }
    static float inputPeak (const Engine& engine)          { return engine.inputPeakLevel.load(); }

    static int previewPosition (Engine& engine)
    {
        const std::lock_guard<std::mutex> lock (engine.previewMutex);
        return engine.previewPosition;
    }

    /** The stored records in storing order (copies). */
    static std::vector<Engine::CapturedSample> stored (const Engine& engine)
    {
        const std::lock_guard<std::mutex> lock (engine.samplesMutex);
        std::vector<Engine::CapturedSample> copies;

        for (const auto& sample : engine.capturedSamples)
        {
            Engine::CapturedSample copy;
            copy.audio.makeCopyOf (sample.audio);
            copy.peak = sample.peak;
            copy.rms = sample.rms;
            copy.sampleRate = sample.sampleRate;
            copy.captureIndex = sample.captureIndex;
            copies.push_back (std::move (copy));
        }

        return copies;
    }

    /** The store index placed in a cell, -1 when empty. */
    static int cellIndex (const Engine& engine, int column, int row)
    {
        const std::lock_guard<std::mutex> lock (engine.samplesMutex);
        return engine.cellSampleIndex[static_cast<size_t> (row * 6 + column)];
    }
};

namespace corvel::test
{
    /** An engine with the given main-bus channel count (1 or 2), prepared at the given rate. */
    std::unique_ptr<Engine> makeEngine (double sampleRate = 44100.0, int channels = 2, int blockSize = 512);

    /** Feeds a signal through processBlock in blocks; returns the output. */
    juce::AudioBuffer<float> process (Engine& engine, const juce::AudioBuffer<float>& signal, int blockSize = 512);

    /** Silence of the given length. */
    juce::AudioBuffer<float> silence (int channels, int numSamples);

    /** A decaying tone burst: amplitude * exp(-t / decay) * sin(2 pi f t), then silence. */
    juce::AudioBuffer<float> burst (int channels, double sampleRate, float amplitude, double seconds,
                                    double decaySeconds = 0.03, double frequency = 220.0);

    /** Appends one buffer to another (same channel count). */
    void append (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source);

    /** Hits of the given amplitudes, each a 60 ms burst followed by enough silence to end it. */
    juce::AudioBuffer<float> separatedHits (int channels, double sampleRate, const std::vector<float>& amplitudes);

    /** A folder under the system temp folder, deleted with the object. */
    struct TemporaryFolder
    {
        TemporaryFolder();
        ~TemporaryFolder();
        juce::File folder;
    };
}
