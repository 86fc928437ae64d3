/*
 * Loads libjack once per process into a table of function pointers, so JACK is used only where it
 * is installed. get() builds the table on first use and hands out that one after; take() copies a
 * libjack-allocated name list and frees it.
 */
#include "device/JackLibrary.h"

namespace corvel
{
    namespace
    {
        template <typename Function>
        void find (juce::DynamicLibrary& library, const char* name, Function& function)
        {
            // getFunction gives null for a symbol the library lacks, leaving that entry null.
            function = reinterpret_cast<Function> (library.getFunction (name));
        }

        JackLibrary load()
        {
            // Static and never closed, so the looked-up pointers stay valid as long as the table
            // is used.
            static juce::DynamicLibrary handle; // open for the life of the process, like JUCE's own
            JackLibrary library;

            // The versioned name is tried first, then the plain one; if neither opens, every entry
            // stays null.
            if (! handle.open ("libjack.so.0") && ! handle.open ("libjack.so"))
                return library;

            find (handle, "jack_client_open", library.clientOpen);
            find (handle, "jack_client_close", library.clientClose);
            find (handle, "jack_activate", library.activate);
            find (handle, "jack_get_ports", library.getPorts);
            find (handle, "jack_port_by_name", library.portByName);
            find (handle, "jack_port_flags", library.portFlags);
            find (handle, "jack_port_name", library.portName);
            find (handle, "jack_port_get_all_connections", library.allConnections);
            find (handle, "jack_connect", library.connect);
            find (handle, "jack_disconnect", library.disconnect);
            find (handle, "jack_free", library.release);
            find (handle, "jack_port_register", library.portRegister);
            find (handle, "jack_set_process_callback", library.setProcessCallback);
            find (handle, "jack_on_shutdown", library.onShutdown);
            find (handle, "jack_last_frame_time", library.lastFrameTime);
            find (handle, "jack_port_get_buffer", library.portBuffer);
            find (handle, "jack_midi_clear_buffer", library.midiClearBuffer);
            find (handle, "jack_midi_event_write", library.midiEventWrite);
            return library;
        }
    }

    bool JackLibrary::isComplete() const noexcept
    {
        // All eighteen must be present; a library with only some of them counts as missing.
        return clientOpen != nullptr && clientClose != nullptr && activate != nullptr && getPorts != nullptr
            && portByName != nullptr && portFlags != nullptr && portName != nullptr && allConnections != nullptr
            && connect != nullptr && disconnect != nullptr && release != nullptr && portRegister != nullptr
            && setProcessCallback != nullptr && onShutdown != nullptr && lastFrameTime != nullptr && portBuffer != nullptr
            && midiClearBuffer != nullptr && midiEventWrite != nullptr;
    }

    const JackLibrary& JackLibrary::get()
    {
        // A function-local static is built once, on the first call, even with several threads.
        static const JackLibrary library = load();
        return library;
    }

    juce::StringArray JackLibrary::take (const char** names) const
    {
        juce::StringArray result;

        if (names != nullptr)
        {
            // The list ends at a null entry; a null list becomes an empty array and nothing is
            // freed.
            for (auto** name = names; *name != nullptr; ++name)
                result.add (juce::String (juce::CharPointer_UTF8 (*name)));

            release (static_cast<void*> (names));
        }

        return result;
    }
}
