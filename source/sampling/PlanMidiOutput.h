#pragma once

#include "PlanEvents.h"

namespace corvel
{
    /**
        Where a sampling run sends its plan's MIDI: a JACK port of Corvel's own, or a MIDI output
        device. The recording's audio callback tells it, block by block, where the recording is;
        it sends each event when the recording reaches the event's sample, so that the notes keep
        to the audio clock for the whole run.
    */
    class PlanMidiOutput
    {
    public:
        virtual ~PlanMidiOutput() = default;

        /** Message thread, before the recording starts: plays these events (which outlive the run)
            from the recording's first sample on. */
        virtual void begin (const PlanEvents&, double sampleRate) = 0;

        /** Audio thread, for each block recorded: the block's first sample in the recording.
            Returns where the block belongs on the MIDI's clock: further on than `position` when
            blocks were lost on the way (the device dropped out), so the recording can keep its
            place by filling the gap. */
        virtual juce::int64 audioBlock (juce::int64 position, int numSamples) noexcept = 0;

        /** Message thread: stops sending and lets go of every note still held. */
        virtual void end() = 0;

        /** What the user chose, in words: "JACK: fluidsynth:midi_00", "Midi Through Port-0". */
        virtual juce::String describe() const = 0;

        /** Whether anything listens: a JACK port with no connection is heard by nobody. */
        virtual bool isConnected() const = 0;
    };

    /** No MIDI at all: for runs that play a plug-in rather than a synth. */
    class NoMidiOutput : public PlanMidiOutput
    {
    public:
        void begin (const PlanEvents&, double) override {}
        juce::int64 audioBlock (juce::int64 position, int) noexcept override { return position; }
        void end() override {}
        juce::String describe() const override { return {}; }
        bool isConnected() const override { return false; }
    };
}
