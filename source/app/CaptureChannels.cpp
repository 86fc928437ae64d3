#include "app/CaptureChannels.h"

namespace corvel::CaptureChannels
{
    juce::BigInteger chosen (const juce::PropertySet* settings)
    {
        juce::BigInteger channels;

        if (settings != nullptr)
            channels.parseString (settings->getValue (settingsKey), 2);

        if (channels.isZero() || channels.getHighestBit() > 63)
            channels.setRange (0, 2, true);

        return channels;
    }

    void setChosen (juce::PropertySet* settings, const juce::BigInteger& channels)
    {
        if (settings != nullptr)
            settings->setValue (settingsKey, channels.toString (2));
    }

    Selection select (const juce::BigInteger& chosenChannels, const juce::BigInteger& activeChannels, int blockChannels)
    {
        Selection selection;
        auto position = 0; // of each active channel in the block

        for (int channel = 0; channel <= activeChannels.getHighestBit() && position < blockChannels; ++channel)
        {
            if (! activeChannels[channel])
                continue;

            if (chosenChannels[channel])
            {
                // Chosen channels sit next to each other in the block unless an unchosen active
                // one lies between them; then the first alone is taken.
                if (selection.count == 0)
                    selection = { position, 1 };
                else if (position == selection.first + selection.count && selection.count < 2)
                    ++selection.count;
            }

            ++position;
        }

        return selection;
    }
}
