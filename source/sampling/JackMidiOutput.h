#pragma once

#include "PlanMidiOutput.h"
#include "device/JackLibrary.h"

#include <atomic>
#include <memory>

namespace corvel
{
    /**
        A MIDI output port of Corvel's own on the JACK server ("midi_out"), which the user
        connects to the synth to be sampled. Its client is apart from the audio device's: it stays
        open, and keeps its connections, while the audio device restarts.

        A plan's events are written from the port's own process callback, at their sample: the
        recording's audio callback (a JACK client of the same server, in the same cycle) notes once
        which JACK frame its first sample was, and every event lands on the frame the recording
        reaches it. Nothing in the callback allocates, locks or waits.
    */
    class JackMidiOutput : public PlanMidiOutput
    {
    public:
        /** Opens the client and its port, never starting a server. Null, and why, when there is
            no JACK server (or no libjack). */
        static std::unique_ptr<JackMidiOutput> open (const juce::String& clientName, juce::String& error);
        ~JackMidiOutput() override;

        /** The full name of our port: "Corvel MIDI:midi_out". */
        juce::String portName() const;

        /** Every other client's MIDI input port. */
        juce::StringArray midiInputs() const;

        /** The ports our port is connected to. */
        juce::StringArray connections() const;

        /** Connects our port to this one (and to it alone). */
        bool connectOnlyTo (const juce::String& destination);

        /** True once the server has shut down under us. */
        bool isServerGone() const noexcept { return serverGone.load(); }

        void begin (const PlanEvents&, double sampleRate) override;
        juce::int64 audioBlock (juce::int64 position, int numSamples) noexcept override;
        void end() override;
        juce::String describe() const override;
        bool isConnected() const override { return ! connections().isEmpty(); }

        static constexpr const char* shortPortName = "midi_out";

    private:
        JackMidiOutput (const JackLibrary&, jack_client_t*, jack_port_t*);

        static int processCallback (jack_nframes_t frames, void* self);
        static void shutdownCallback (void* self);
        void process (jack_nframes_t frames) noexcept;
        void write (void* buffer, int offset, const juce::uint8* bytes, int size) noexcept;

        const JackLibrary& jack;
        jack_client_t* client = nullptr;
        jack_port_t* port = nullptr;

        static constexpr juce::int64 noOrigin = std::numeric_limits<juce::int64>::min();
        std::atomic<const PlanEvents*> playing { nullptr };
        std::atomic<juce::int64> origin { noOrigin };   // the JACK frame (modulo 2^32) of the recording's first sample
        std::atomic<bool> stopRequested { false }, stopped { false }, serverGone { false };

        // The process callback's own
        size_t next = 0;
        bool held[16][128] {};

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiOutput)
    };
}
