#include "device/CaptureChannels.h"
#include "device/StandaloneHolder.h"
#include "plugin/PluginProcessor.h"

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

#if JucePlugin_Build_Standalone
namespace corvel::CaptureChannels
{
    void captureChosenChannels (juce::StandalonePluginHolder& holder)
    {
        auto* processor = dynamic_cast<VanekoautosamplerAudioProcessor*> (holder.processor.get());

        if (processor == nullptr)
            return;

        // With JACK the device hands over every connected input port, so the choice is found
        // among the active channels each time the device starts (the holder owns the processor).
        processor->setInputChooser ([&holder] (int busInputs) -> Selection
        {
            if (auto* device = holder.deviceManager.getCurrentAudioDevice())
                return select (chosen (holder.settings.get()), device->getActiveInputChannels(), busInputs);

            return { 0, busInputs };
        });

        holder.stopPlaying();
        holder.startPlaying();
    }
}
#endif
