#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>

namespace corvel
{
    /**
        Keeps the outside JACK connections of Corvel's own ports across a restart of the audio
        device. JUCE's JACK device drops every connection of its client whenever it is opened
        again (another input channel, another device): made before such a restart, a keeper notes
        which ports of other programs Corvel's ports are connected to; restore(), called after the
        restart, makes again those whose two ends still exist.

        Connections of our inputs to the input device's client, and of our outputs to the output
        device's client (e.g. "system"), are JUCE's: the new setup decides them, so they are
        neither noted nor made. Any device type but JACK is left alone.

        The app's client is found by the name JUCE gives it (the plug-in's name, or that name with
        "-01", "-02"... when it was taken); while more than one client bears such a name the
        keeper cannot tell its own and does nothing. It talks to the server through a client of its
        own without ports, open from construction to destruction, with libjack loaded at run time
        as JUCE loads it, so the app still starts where JACK is not installed.

        Message thread only.
    */
    class JackConnectionKeeper
    {
    public:
        /** Full names of the other ports each of our ports is connected to, by our port's short
            name: "in_1" -> { "player:out_1" }. */
        using Connections = std::map<juce::String, juce::StringArray>;

        /** Notes the connections of the app's ports, when the manager's device is a JACK device. */
        explicit JackConnectionKeeper (juce::AudioDeviceManager&, const juce::String& ownClientBaseName = defaultClientName());
        ~JackConnectionKeeper();

        /** Makes again each noted connection that is missing and whose two ports exist, except
            those that are JUCE's under the manager's new setup. Returns how many were made. */
        int restore();

        const Connections& getNotedConnections() const noexcept { return noted; }

        /** The manager's setAudioDeviceSetup, with the outside connections kept across it. */
        static juce::String applySetup (juce::AudioDeviceManager&, const juce::AudioDeviceManager::AudioDeviceSetup&,
                                        bool treatAsChosenDevice);

        /** The name JUCE's JACK device opens its client with. */
        static juce::String defaultClientName();

        //==============================================================================
        /** The one client among these names that is ours: the base name alone or followed by
            "-" and digits. Empty when there is none or more than one. */
        static juce::String findOwnClient (const juce::StringArray& clientNames, const juce::String& baseName);

        /** Of our ports' connections (full port names both sides), those to keep, by our port's
            short name: all but those of our inputs ("in_N", as JUCE names them) to the input
            device's client and of our outputs to the output device's client. */
        static Connections connectionsToKeep (const juce::String& ownClient, const Connections& connectionsByFullName,
                                              const juce::String& inputDeviceClient, const juce::String& outputDeviceClient);

    private:
        class Server;

        juce::AudioDeviceManager& manager;
        juce::String baseName;
        std::unique_ptr<Server> server;
        Connections noted;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackConnectionKeeper)
    };
}
