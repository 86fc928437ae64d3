#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>
#include <jack/midiport.h>

namespace corvel
{
    /**
        libjack's functions, looked up once at run time as JUCE looks them up, so that the app
        still starts where JACK is not installed: then every one is null and isComplete() false.
    */
    struct JackLibrary
    {
        decltype (&::jack_client_open) clientOpen = nullptr;
        decltype (&::jack_client_close) clientClose = nullptr;
        decltype (&::jack_activate) activate = nullptr;
        decltype (&::jack_get_ports) getPorts = nullptr;
        decltype (&::jack_port_by_name) portByName = nullptr;
        decltype (&::jack_port_flags) portFlags = nullptr;
        decltype (&::jack_port_name) portName = nullptr;
        decltype (&::jack_port_get_all_connections) allConnections = nullptr;
        decltype (&::jack_connect) connect = nullptr;
        decltype (&::jack_disconnect) disconnect = nullptr;
        decltype (&::jack_free) release = nullptr;
        decltype (&::jack_port_register) portRegister = nullptr;
        decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
        decltype (&::jack_on_shutdown) onShutdown = nullptr;
        decltype (&::jack_last_frame_time) lastFrameTime = nullptr;
        decltype (&::jack_port_get_buffer) portBuffer = nullptr;
        decltype (&::jack_midi_clear_buffer) midiClearBuffer = nullptr;
        decltype (&::jack_midi_event_write) midiEventWrite = nullptr;

        bool isComplete() const noexcept;

        static const JackLibrary& get();

        /** A list libjack allocated, copied and given back. */
        juce::StringArray take (const char** names) const;
    };
}
