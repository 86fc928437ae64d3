#pragma once

#include "plugin/CaptureInputs.h"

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
        using Selection = InputSelection;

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

namespace juce { class StandalonePluginHolder; }

namespace corvel::CaptureChannels
{
    /** From now on the holder's processor captures the chosen channels of each device it is
        prepared for, and it is prepared again at once: the framework prepared it as the holder
        was made, before the app could tell it. */
    void captureChosenChannels (juce::StandalonePluginHolder& holder);
}
