#pragma once

#include "sampling/PlanMidiOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace corvel::test
{
    /**
        A synth on the far side of a MIDI output: it plays a plan's notes (sines, louder with
        velocity, a short attack and release) on the recording's clock, and what it plays comes
        back as the loopback device's input one block later. It can be muted, unplugged, or made
        to lose audio on the way as a device that drops out does.
    */
    class LoopbackSynth : public PlanMidiOutput
    {
    public:
        void begin (const PlanEvents&, double sampleRate) override;
        juce::int64 audioBlock (juce::int64 position, int numSamples) noexcept override;
        void end() override;
        juce::String describe() const override { return "loopback synth"; }
        bool isConnected() const override { return connected; }

        /** Hands on the audio the synth played in the last block (the device's next input), and
            forgets it: without a run, the synth is silent. */
        void takeBlock (juce::AudioBuffer<float>& into) noexcept
        {
            into.copyFrom (0, 0, played, 0, 0, into.getNumSamples());
            played.clear();
        }
        void prepare (int maxBlock) { played.setSize (1, maxBlock); played.clear(); }

        bool connected = true;
        std::atomic<bool> muted { false };
        std::atomic<float> loudness { 1.0f };      // 2: the loudest notes clip
        juce::int64 dropAt = -1, dropLength = 0;   // a stretch of the clock the recording never gets
        std::atomic<int> heldAtEnd { -1 };         // notes still sounding when the run ended

    private:
        struct Voice { int key = -1; float gain = 0.0f; float level = 0.0f; bool releasing = false; double phase = 0.0; };

        const PlanEvents* events = nullptr;
        size_t next = 0;
        double rate = 48000.0;
        Voice voices[8];
        juce::AudioBuffer<float> played;
        bool dropped = false;
    };

    /** An audio device whose input is a LoopbackSynth, called back from a thread of its own at
        `speed` times real time. */
    class LoopbackDeviceType : public juce::AudioIODeviceType
    {
    public:
        static constexpr const char* typeName = "Loopback";

        LoopbackDeviceType (LoopbackSynth&, double sampleRate, int blockSize, double speed);

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return { "Loopback" }; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override { return false; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override;

    private:
        LoopbackSynth& synth;
        double rate, speed;
        int block;
    };
}
