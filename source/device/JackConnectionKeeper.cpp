/*
 * Notes which other programs' JACK ports the app's ports are linked to before the audio device is
 * reopened, and links them again afterwards. The constructor opens a port-less side client
 * (Server), finds the app's own client by name and stores its outside links by short port name.
 * restore() looks the own client up again and reconnects what is missing. applySetup wraps one
 * device change in that note, change, restore order.
 */
#include "device/JackConnectionKeeper.h"

#include "device/JackLibrary.h"

namespace corvel
{
    namespace
    {
        // For "player:out_1" these give "player" and "out_1"; a name with no colon gives itself as
        // client and an empty short name.
        juce::String clientOf (const juce::String& fullPortName)    { return fullPortName.upToFirstOccurrenceOf (":", false, false); }
        juce::String shortNameOf (const juce::String& fullPortName) { return fullPortName.fromFirstOccurrenceOf (":", false, false); }

        /** JUCE's JACK device names its ports "in_1", "in_2"... and "out_1", "out_2"... */
        bool isInputName (const juce::String& shortName) { return shortName.startsWith ("in_"); }

        // Client names once each, in the order first seen, from a list of full port names.
        juce::StringArray clientsOf (const juce::StringArray& fullPortNames)
        {
            juce::StringArray clients;

            for (const auto& port : fullPortNames)
                clients.addIfNotAlreadyThere (clientOf (port));

            return clients;
        }
    }

    //==============================================================================
    /** The keeper's own client on the JACK server: no ports, never activated, never starts a server. */
    class JackConnectionKeeper::Server
    {
    public:
        explicit Server (const juce::String& clientName) : jack (JackLibrary::get())
        {
            // Without every libjack function no client is opened, so isConnected() stays false and
            // the keeper gives up.
            if (! jack.isComplete())
                return;

            jack_status_t status {};
            // JackNoStartServer makes the open fail rather than launch a server when none runs;
            // the status is not looked at.
            client = jack.clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);
        }

        ~Server()
        {
            if (client != nullptr)
                jack.clientClose (client);
        }

        bool isConnected() const noexcept { return client != nullptr; }

        /** Every port's full name. */
        juce::StringArray ports() const { return take (jack.getPorts (client, nullptr, nullptr, 0)); }

        juce::StringArray connectionsOf (const juce::String& port) const
        {
            if (const auto* handle = jack.portByName (client, port.toRawUTF8()))
                return take (jack.allConnections (client, handle));

            return {};
        }

        bool isInput (const juce::String& port) const
        {
            const auto* handle = jack.portByName (client, port.toRawUTF8());
            return handle != nullptr && (jack.portFlags (handle) & JackPortIsInput) != 0;
        }

        // jack_connect takes the source (an output) first and returns 0 on success.
        bool connect (const juce::String& source, const juce::String& destination) const
        {
            return jack.connect (client, source.toRawUTF8(), destination.toRawUTF8()) == 0;
        }

    private:
        juce::StringArray take (const char** names) const { return jack.take (names); }

        const JackLibrary& jack;
        jack_client_t* client = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Server)
    };

    //==============================================================================
    JackConnectionKeeper::JackConnectionKeeper (juce::AudioDeviceManager& managerToUse, const juce::String& ownClientBaseName)
        : manager (managerToUse), baseName (ownClientBaseName)
    {
        // Not JACK, or no open device: nothing is noted and, with no server, restore() makes
        // nothing.
        if (manager.getCurrentAudioDeviceType() != "JACK" || manager.getCurrentAudioDevice() == nullptr)
            return;

        server = std::make_unique<Server> (baseName + " connections");

        if (! server->isConnected())
        {
            server.reset();
            return;
        }

        const auto ports = server->ports();
        const auto own = findOwnClient (clientsOf (ports), baseName);

        // With no own client, or two that match, noted stays empty.
        if (own.isEmpty())
            return;

        Connections byFullName;

        for (const auto& port : ports)
            if (clientOf (port) == own)
                byFullName[port] = server->connectionsOf (port);

        const auto setup = manager.getAudioDeviceSetup();
        // The device clients come from the setup as it is now, before the restart.
        noted = connectionsToKeep (own, byFullName, setup.inputDeviceName, setup.outputDeviceName);
    }

    JackConnectionKeeper::~JackConnectionKeeper() = default;

    int JackConnectionKeeper::restore()
    {
        if (server == nullptr || noted.empty())
            return 0;

        const auto ports = server->ports();
        const auto own = findOwnClient (clientsOf (ports), baseName);

        if (own.isEmpty())
            return 0;

        const auto setup = manager.getAudioDeviceSetup();
        auto made = 0;

        for (const auto& [shortName, peers] : noted)
        {
            // Notes are keyed by short name, so they match the own client under whatever name it
            // has now.
            const auto ourPort = own + ":" + shortName;

            if (! ports.contains (ourPort))
                continue; // the new setup has fewer ports

            const auto existing = server->connectionsOf (ourPort);
            const auto ourPortIsInput = server->isInput (ourPort);
            // Here the direction comes from the port's flags, not from its "in_" name as when
            // noting.
            const auto& deviceClient = ourPortIsInput ? setup.inputDeviceName : setup.outputDeviceName;

            for (const auto& peer : peers)
            {
                // Skipped: links that already exist, peers that have gone, and peers on the client
                // the new setup gives to that direction, which JUCE connects itself.
                if (existing.contains (peer) || ! ports.contains (peer) || clientOf (peer) == deviceClient)
                    continue;

                // An input of ours is the destination, so the peer goes first; an output of ours
                // is the source.
                if (ourPortIsInput ? server->connect (peer, ourPort) : server->connect (ourPort, peer))
                    ++made;
            }
        }

        // The notes are used once: a second restore() makes nothing.
        noted.clear();
        return made;
    }

    juce::String JackConnectionKeeper::applySetup (juce::AudioDeviceManager& manager,
                                                   const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                                   bool treatAsChosenDevice)
    {
        // The keeper must be made while the old device still runs, and restore() follows even when
        // setAudioDeviceSetup returns an error.
        JackConnectionKeeper keeper (manager);
        const auto error = manager.setAudioDeviceSetup (setup, treatAsChosenDevice);
        keeper.restore();
        return error;
    }

    juce::String JackConnectionKeeper::defaultClientName()
    {
        // The same choice as JUCE's JACK device makes.
       #if defined (JUCE_JACK_CLIENT_NAME)
        return JUCE_JACK_CLIENT_NAME;
       #elif defined (JucePlugin_Name)
        return JucePlugin_Name;
       #else
        return "JUCEJack";
       #endif
    }

    //==============================================================================
    juce::String JackConnectionKeeper::findOwnClient (const juce::StringArray& clientNames, const juce::String& base)
    {
        juce::String found;

        for (const auto& name : clientNames)
        {
            // With base "Corvel", "Corvel-02" gives suffix "02" and is ours; "Corvel-x" and
            // "Corvel-" are not.
            const auto suffix = name.substring (base.length() + 1);
            const auto isOurs = name == base
                             || (name.startsWith (base + "-") && suffix.isNotEmpty() && suffix.containsOnly ("0123456789"));

            if (! isOurs || name == found)
                continue;

            if (found.isNotEmpty())
                return {}; // two clients of that name: the app cannot tell which one is its own

            found = name;
        }

        return found;
    }

    JackConnectionKeeper::Connections JackConnectionKeeper::connectionsToKeep (const juce::String& ownClient,
                                                                               const Connections& connectionsByFullName,
                                                                               const juce::String& inputDeviceClient,
                                                                               const juce::String& outputDeviceClient)
    {
        Connections kept;

        for (const auto& [port, peers] : connectionsByFullName)
        {
            if (clientOf (port) != ownClient)
                continue;

            // Example: own "Corvel", input device "system"; "Corvel:in_1" linked to
            // "system:capture_1" and "player:out_1" keeps only { "player:out_1" } under "in_1".
            const auto& deviceClient = isInputName (shortNameOf (port)) ? inputDeviceClient : outputDeviceClient;
            juce::StringArray outside;

            for (const auto& peer : peers)
                if (clientOf (peer) != deviceClient)
                    outside.add (peer);

            // A port whose only links are the device client's gets no entry, so noted.empty()
            // means nothing to restore.
            if (! outside.isEmpty())
                kept[shortNameOf (port)] = outside;
        }

        return kept;
    }
}
