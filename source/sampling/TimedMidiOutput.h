#pragma once

#include "PlanMidiOutput.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace corvel
{
    /**
        Sends a plan's events to a device that takes messages one at a time, such as JUCE's ALSA
        MIDI outputs, from a thread of its own: the audio thread only notes where the recording is
        and when, and this thread sends each event as the recording reaches it, estimated from that
        note and the clock (to within about a millisecond; the calibration notes measure the rest).
        It never runs ahead of the audio by more than two blocks, so a stalled device stalls the
        notes too.
    */
    class TimedMidiOutput : public PlanMidiOutput,
                            private juce::Thread
    {
    public:
        using Sink = std::function<void (const juce::MidiMessage&)>;

        TimedMidiOutput (juce::String name, Sink sink);
        ~TimedMidiOutput() override;

        void begin (const PlanEvents&, double sampleRate) override;
        juce::int64 audioBlock (juce::int64 position, int numSamples) noexcept override;
        void end() override;
        juce::String describe() const override { return name; }
        bool isConnected() const override { return true; }

    private:
        void run() override;
        bool readClock (juce::int64& position, double& milliseconds, int& blockSize) const noexcept;
        void send (const juce::MidiMessage&);
        void letGoOfEverything();

        const juce::String name;
        const Sink sink;
        const PlanEvents* events = nullptr;
        double rate = 48000.0;
        bool held[16][128] {};

        // Where the recording was at a moment: written by the audio thread, read under a sequence
        // count so that the three always belong together.
        std::atomic<juce::uint32> clockSequence { 0 };
        std::atomic<juce::int64> clockPosition { -1 };
        std::atomic<double> clockMilliseconds { 0.0 };
        std::atomic<int> clockBlock { 0 };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimedMidiOutput)
    };
}
