#pragma once

#include "PlanMidiOutput.h"
#include "RecordingSpool.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace corvel
{
    /**
        The audio side of a sampling run: an audio callback that records the device's input from
        the plan's first sample to past its last tail, and drives the MIDI output's clock as it
        goes. The audio reaches the disk through a RecordingSpool: the header is brought up to date
        every second, so a run killed half-way leaves a recording that opens.

        Its outputs stay silent: the synth is heard through whatever monitors it, not through Corvel.
    */
    class SamplingRecorder : public juce::AudioIODeviceCallback
    {
    public:
        SamplingRecorder (const PlanEvents&, PlanMidiOutput&);
        ~SamplingRecorder() override;

        /** Message thread: the file the recording goes to, at the device's rate and channels
            (one or two). Fails when it cannot be made. */
        juce::Result open (const juce::File& recording, double sampleRate, int channels);

        /** Message thread: writes out what is left and closes the file. */
        void close();

        // What the run shows, read from any thread
        juce::int64 position() const noexcept    { return recorded.load(); }
        juce::int64 length() const noexcept      { return total; }
        bool isFinished() const noexcept         { return recorded.load() >= total; }
        bool deviceStopped() const noexcept      { return stoppedUnderUs.load(); }
        bool lostAudio() const noexcept          { return dropped.load() > 0; }
        bool diskFailed() const noexcept         { return writer != nullptr && writer->diskFailed(); }

        /** Times the device lost audio on the way (filled with silence, so that every later sample
            keeps its place). */
        int dropouts() const noexcept            { return gaps.load(); }

        /** The loudest sample since the last call (for the meter). */
        float takePeak() noexcept                { return peakSinceRead.exchange (0.0f); }

        /** The loudest sample before the first take: what the calibration notes and the warm-up made. */
        float calibrationPeak() const noexcept   { return beforeTakes.load(); }

        /** Takes with a sample at full scale, by index. */
        juce::Array<int> clippedTakes() const;

        static constexpr float clipLevel = 0.999f;
        static constexpr double extraSeconds = 1.0;   // recorded past the plan's end, for the latency
        static constexpr double longestGap = 1.0;     // seconds of lost audio filled; more, and the device stalled

        // juce::AudioIODeviceCallback
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice*) override;
        void audioDeviceStopped() override;
        void audioDeviceError (const juce::String&) override;

    private:
        const PlanEvents& events;
        PlanMidiOutput& midi;
        std::unique_ptr<RecordingSpool> writer;
        int channels = 0;
        juce::int64 total = 0;
        juce::int64 firstTake = 0;
        std::unique_ptr<std::atomic<bool>[]> clipped;   // one a take
        int takes = 0;

        std::atomic<juce::int64> recorded { 0 };
        std::atomic<float> peakSinceRead { 0.0f }, beforeTakes { 0.0f };
        std::atomic<bool> stoppedUnderUs { false };
        std::atomic<int> dropped { 0 }, gaps { 0 };
        juce::int64 longestGapSamples = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplingRecorder)
    };
}
