#pragma once

#include <juce_core/juce_core.h>

namespace corvel
{
    /**
        The input channels the user chose in the app, and which of a block's channels they are.

        With JACK every connected input port is an active channel, so what the device delivers
        depends on what other programs connect. The choice is kept apart (in the app's settings)
        and only the chosen channels are captured, whatever else is connected.
    */
    namespace CaptureChannels
    {
        /** Of a block's inputs: the first one captured, and how many (0: none, 1: mono, 2: stereo). */
        struct Selection
        {
            int first = 0;
            int count = 0;

            bool operator== (const Selection& other) const { return first == other.first && count == other.count; }
        };

        /** The chosen device channels (bit i: channel i), as kept in the settings; channels 1 and
            2 when none was chosen yet. */
        juce::BigInteger chosen (const juce::PropertySet* settings);

        void setChosen (juce::PropertySet* settings, const juce::BigInteger& channels);

        /** The chosen channels among a block's: the device hands over its active channels in
            order, the first blockChannels of them. A chosen channel that is not active (its port
            not connected) is not there; channels that were not chosen are never taken. */
        Selection select (const juce::BigInteger& chosenChannels, const juce::BigInteger& activeChannels, int blockChannels);

        /** The settings key. */
        constexpr const char* settingsKey = "captureInputChannels";
    }
}
