/*
 * Drives a JACK MIDI output port from its own process callback, timed by the recording's audio
 * clock. open creates the client and port, installs both callbacks and activates the client. begin
 * hands over a plan's events and resets the shared atomics; the first audioBlock call then fixes
 * origin, the server frame of the recording's first sample, and each later process cycle writes
 * the events that fall inside that cycle's window. end asks the callback to release held notes and
 * waits for its acknowledgement, and the shutdown callback sets serverGone so that waits and
 * queries stop touching the server.
 */
#include "JackMidiOutput.h"

namespace corvel
{
    std::unique_ptr<JackMidiOutput> JackMidiOutput::open (const juce::String& clientName, juce::String& error)
    {
        // When the library reports itself incomplete, nothing of JACK is called and the reason
        // goes back in error.
        const auto& jack = JackLibrary::get();

        if (! jack.isComplete())
        {
            error = "JACK is not installed";
            return {};
        }

        jack_status_t status {};
        // With JackNoStartServer a missing server makes clientOpen fail instead of launching one,
        // so a null client means no server is running.
        auto* client = jack.clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);

        if (client == nullptr)
        {
            error = "no JACK server is running";
            return {};
        }

        auto* port = jack.portRegister (client, shortPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

        if (port == nullptr)
        {
            // The client is closed here because no object owns it yet.
            jack.clientClose (client);
            error = "JACK refused a MIDI port";
            return {};
        }

        // The constructor is private, hence new rather than make_unique; the callbacks receive
        // this pointer, so they are set before activate while the unique_ptr keeps ownership.
        std::unique_ptr<JackMidiOutput> output (new JackMidiOutput (jack, client, port));
        jack.setProcessCallback (client, processCallback, output.get());
        jack.onShutdown (client, shutdownCallback, output.get());

        if (jack.activate (client) != 0)
        {
            error = "JACK would not start Corvel's MIDI port";
            // Returning empty destroys output: its destructor's end does nothing, since nothing
            // plays yet, and it closes the client.
            return {};
        }

        return output;
    }

    JackMidiOutput::JackMidiOutput (const JackLibrary& library, jack_client_t* c, jack_port_t* p)
        : jack (library), client (c), port (p)
    {
    }

    JackMidiOutput::~JackMidiOutput()
    {
        // end runs before the close so the callback can still release held notes.
        end();

        // Closing deactivates: the process callback has run for the last time when this returns.
        // A client whose server went is closed too, to free what libjack holds for it.
        if (client != nullptr)
            jack.clientClose (client);
    }

    juce::String JackMidiOutput::portName() const
    {
        return juce::String (juce::CharPointer_UTF8 (jack.portName (port)));
    }

    juce::StringArray JackMidiOutput::midiInputs() const
    {
        if (serverGone.load())
            return {};

        // The colon is kept, so the prefix "Corvel MIDI:" excludes only this client's ports and
        // not those of a client whose name merely begins the same way.
        const auto ownPrefix = portName().upToFirstOccurrenceOf (":", true, false);
        juce::StringArray inputs;

        for (const auto& name : jack.take (jack.getPorts (client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)))
            if (! name.startsWith (ownPrefix))
                inputs.add (name);

        return inputs;
    }

    juce::StringArray JackMidiOutput::connections() const
    {
        if (serverGone.load())
            return {};

        return jack.take (jack.allConnections (client, port));
    }

    bool JackMidiOutput::connectOnlyTo (const juce::String& destination)
    {
        if (serverGone.load())
            return false;

        const auto own = portName();

        // Every current peer except the destination is dropped, so an existing connection to it
        // survives and the port ends with one peer at most.
        for (const auto& other : connections())
            if (other != destination)
                jack.disconnect (client, own.toRawUTF8(), other.toRawUTF8());

        // A destination that is already connected is not connected again, because JACK reports an
        // existing connection as an error, which would read as failure here.
        if (connections().contains (destination))
            return true;

        // Zero is JACK's success.
        return jack.connect (client, own.toRawUTF8(), destination.toRawUTF8()) == 0;
    }

    juce::String JackMidiOutput::describe() const
    {
        const auto to = connections();
        // For example "Corvel MIDI:midi_out -> fluidsynth:midi_00", or only the port name when
        // nothing is connected.
        return to.isEmpty() ? portName() : portName() + " -> " + to.joinIntoString (", ");
    }

    void JackMidiOutput::begin (const PlanEvents& events, double)
    {
        // A run still playing is stopped first, so its notes are released before the flags are
        // reset.
        end();
        origin.store (noOrigin);
        stopRequested.store (false);
        stopped.store (false);
        // Stored last with release: a callback that acquires the new pointer also sees noOrigin
        // and the cleared flags.
        playing.store (&events, std::memory_order_release);
    }

    juce::int64 JackMidiOutput::audioBlock (juce::int64 position, int) noexcept
    {
        // With the server gone the recording's own count stands.
        if (serverGone.load (std::memory_order_relaxed))
            return position;

        // The recording's clock is the server's: the frame this block began at, less where the
        // recording is, is the frame of its first sample. Frames count modulo 2^32 (a day at
        // 48 kHz): differences are right across a wrap.
        const auto frame = jack.lastFrameTime (client);
        const auto first = origin.load (std::memory_order_relaxed);

        if (first == noOrigin)
        {
            // For example frame 100000 and position 0 give origin 100000; frame 50 and position
            // 100 wrap to 4294967246. Stored values lie in 0..2^32-1, so they never equal
            // noOrigin.
            origin.store (static_cast<juce::int64> (static_cast<jack_nframes_t> (frame - static_cast<jack_nframes_t> (position))),
                          std::memory_order_release);
            return position;
        }

        // With origin 100000 and the server now at frame 101024, this returns 1024; if a block was
        // lost, this exceeds the caller's position by the missing frames.
        return static_cast<juce::int64> (static_cast<jack_nframes_t> (frame - static_cast<jack_nframes_t> (first)));
    }

    void JackMidiOutput::end()
    {
        // Nothing is playing, so there is no note to release.
        if (playing.load() == nullptr)
            return;

        stopRequested.store (true);

        // The process callback lets go of the held notes and acknowledges; a server that is gone
        // runs no callback.
        for (int waited = 0; waited < 500 && ! stopped.load() && ! serverGone.load(); waited += 2)
            juce::Thread::sleep (2);

        // This is cleared even without an acknowledgement; the callback then finds no events and
        // writes nothing.
        playing.store (nullptr);
    }

    int JackMidiOutput::processCallback (jack_nframes_t frames, void* self)
    {
        static_cast<JackMidiOutput*> (self)->process (frames);
        // Returning 0 keeps the client running; a nonzero return would make JACK drop it.
        return 0;
    }

    void JackMidiOutput::shutdownCallback (void* self)
    {
        // Only a flag is set here; the client is still closed by the destructor.
        static_cast<JackMidiOutput*> (self)->serverGone.store (true);
    }

    void JackMidiOutput::write (void* buffer, int offset, const juce::uint8* bytes, int size) noexcept
    {
        // held tracks sounding notes. For example 0x93 0x3C 0x64 sets held[3][60], and 0x83 0x3C,
        // or 0x93 0x3C 0x00, clears it. Masking keeps both indexes in range.
        const auto status = bytes[0] & 0xf0;

        if (status == 0x90 && size == 3 && bytes[2] > 0)
            held[bytes[0] & 0x0f][bytes[1] & 0x7f] = true;
        else if (status == 0x80 || (status == 0x90 && size == 3))
            held[bytes[0] & 0x0f][bytes[1] & 0x7f] = false;

        jack.midiEventWrite (buffer, static_cast<jack_nframes_t> (offset), bytes, static_cast<size_t> (size));
    }

    void JackMidiOutput::process (jack_nframes_t frames) noexcept
    {
        auto* buffer = jack.portBuffer (port, frames);
        // The port buffer is cleared every cycle so that no events from an earlier cycle are sent
        // again.
        jack.midiClearBuffer (buffer);
        const auto* events = playing.load (std::memory_order_acquire);

        if (events == nullptr || stopped.load (std::memory_order_relaxed))
        {
            // next goes back to 0 so the next plan starts at its first event.
            next = 0;
            return;
        }

        if (stopRequested.load (std::memory_order_acquire))
        {
            // Every held key gets a note-off at offset 0, and write clears its flag. Controller
            // 123 then follows only on channels that had a note held.
            for (juce::uint8 channel = 0; channel < 16; ++channel)
            {
                auto any = false;

                for (juce::uint8 key = 0; key < 128; ++key)
                {
                    if (held[channel][key])
                    {
                        const juce::uint8 off[] { static_cast<juce::uint8> (0x80 | channel), key, 0 };
                        write (buffer, 0, off, 3);
                        any = true;
                    }
                }

                if (any)
                {
                    const juce::uint8 allOff[] { static_cast<juce::uint8> (0xb0 | channel), 123, 0 };
                    write (buffer, 0, allOff, 3);
                }
            }

            next = 0;
            // This acknowledges end's wait; later cycles take the early return above until begin
            // resets it.
            stopped.store (true, std::memory_order_release);
            return;
        }

        const auto first = origin.load (std::memory_order_acquire);

        // Events wait until audioBlock has fixed the origin.
        if (first == noOrigin)
            return;

        // This cycle covers recording samples [start, end). For example start 1024 with 256 frames
        // writes the events before 1280, each at offset sample - start; an event already late is
        // clamped to offset 0.
        const auto start = static_cast<juce::int64> (static_cast<jack_nframes_t> (jack.lastFrameTime (client) - static_cast<jack_nframes_t> (first)));
        const auto end = start + static_cast<juce::int64> (frames);

        // The loop stops at the first event at or past end, so it relies on the events being
        // sorted by sample.
        while (next < events->events.size() && events->events[next].sample < end)
        {
            const auto& event = events->events[next++];
            write (buffer, static_cast<int> (juce::jmax<juce::int64> (0, event.sample - start)), event.bytes, event.size);
        }
    }
}
