// Which JACK client is the app's own, and which of its connections survive a device restart.
// (The keeper on a live JACK server is the end-to-end tests' business.)

#include "device/JackConnectionKeeper.h"

#include <gtest/gtest.h>

using Keeper = corvel::JackConnectionKeeper;

// From the cases: the exact name, or the name followed by "-" and digits, counts as the app's
// client; case differs, other suffixes and "-" alone do not. A client ending in " connections" is
// passed over, and two matches give an empty name, as does an empty list.
TEST (JackConnectionKeeper, FindsTheAppsOwnClientOnlyWhenItIsTheOnlyOneOfItsName)
{
    struct Case
    {
        const char* what;
        juce::StringArray clients;
        juce::String expected;
    };

    const Case cases[] = {
        { "the plain name", { "system", "Corvel", "player" }, "Corvel" },
        { "renamed by the server, alone", { "system", "Corvel-01" }, "Corvel-01" },
        { "beside the keeper's own client", { "Corvel connections", "Corvel" }, "Corvel" },
        { "two instances: cannot tell", { "Corvel", "Corvel-01" }, "" },
        { "look-alikes are not ours", { "Corvel2", "Corvel-", "Corvel-x1", "corvel", "MyCorvel", "Corvel connections" }, "" },
        { "no client at all", {}, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Keeper::findOwnClient (c.clients, "Corvel"), c.expected) << c.what;
}

TEST (JackConnectionKeeper, KeepsOutsideConnectionsAndLeavesTheDevicesOwnToJuce)
{
    // Maps each port to the ports it is connected to; only the app's own ports, prefixed with its
    // client name, are considered, so the player's entry is ignored.
    const Keeper::Connections current {
        { "Corvel:in_1", { "system:capture_1", "player:out_1" } },
        { "Corvel:in_2", { "system:capture_2" } },
        { "Corvel:out_1", { "system:playback_1", "recorder:in_1" } },
        { "Corvel:out_2", { "system:playback_2" } },
        { "player:out_1", { "Corvel:in_1" } }, // not our port
    };

    struct Case
    {
        const char* what;
        juce::String inputDevice, outputDevice;
        Keeper::Connections expected;
    };

    // Results are keyed by the port's short name. Worked: with "system" both ways, in_1 keeps only
    // player:out_1 and out_1 only recorder:in_1; in_2 and out_2 had only system connections and
    // vanish. An input device other than the connected one keeps every input connection.
    const Case cases[] = {
        { "one device both ways", "system", "system",
          { { "in_1", { "player:out_1" } }, { "out_1", { "recorder:in_1" } } } },
        { "no output device: hand-made output connections are outside ones", "system", "",
          { { "in_1", { "player:out_1" } }, { "out_1", { "system:playback_1", "recorder:in_1" } },
            { "out_2", { "system:playback_2" } } } },
        { "another input device", "usb", "system",
          { { "in_1", { "system:capture_1", "player:out_1" } }, { "in_2", { "system:capture_2" } },
            { "out_1", { "recorder:in_1" } } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Keeper::connectionsToKeep ("Corvel", current, c.inputDevice, c.outputDevice), c.expected) << c.what;
}
