// Cell preview: one clip played once into the output on top of the input.

#include "engine/PreviewPlayer.h"

namespace corvel
{
    PreviewPlayer::~PreviewPlayer()
    {
        delete incoming.exchange (nullptr);
        delete current;
        collectGarbage();
    }

    void PreviewPlayer::play (Audio audio)
    {
        collectGarbage();

        if (audio == nullptr || audio->getNumSamples() == 0)
            return;

        auto clip = std::make_unique<Clip>();
        clip->audio = std::move (audio);
        stopRequested.store (false);

        // A clip the audio thread has not picked up yet is simply replaced.
        delete incoming.exchange (clip.release());
    }

    void PreviewPlayer::stop()
    {
        delete incoming.exchange (nullptr);
        stopRequested.store (true);
        collectGarbage();
    }

    void PreviewPlayer::collectGarbage()
    {
        for (auto& slot : retired)
            delete slot.exchange (nullptr);
    }

    bool PreviewPlayer::hasFreeRetiredSlot() const noexcept
    {
        for (auto& slot : retired)
            if (slot.load() == nullptr)
                return true;

        return false;
    }

    bool PreviewPlayer::retire (Clip* clip) noexcept
    {
        if (clip == nullptr)
            return true;

        // Only this thread fills the slots, so a free one stays free until it is filled here.
        for (auto& slot : retired)
        {
            if (slot.load() == nullptr)
            {
                slot.store (clip);
                return true;
            }
        }

        return false;
    }

    void PreviewPlayer::process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
    {
        // A stop is taken up only when the current clip can be handed back.
        if ((current == nullptr || hasFreeRetiredSlot()) && stopRequested.exchange (false))
        {
            retire (current);
            current = nullptr;
            position = -1;
        }

        // A new clip replaces the current one only when the current one can be handed back.
        if (incoming.load() != nullptr && (current == nullptr || hasFreeRetiredSlot()))
        {
            if (auto* next = incoming.exchange (nullptr))
            {
                retire (current);
                current = next;
                position = 0;
            }
        }

        const auto* preview = current != nullptr ? current->audio.get() : nullptr;
        const auto previewLength = preview != nullptr ? preview->getNumSamples() : 0;
        const auto numSamples = buffer.getNumSamples();

        if (position >= 0 && previewLength > 0 && numSamples > 0)
        {
            const auto outs = juce::jmin (juce::jmax (1, numOutputChannels), buffer.getNumChannels());
            const auto remaining = juce::jmax (previewLength, position) - position;
            const auto count = juce::jmin (numSamples, remaining);
            const auto previewChannels = preview->getNumChannels();

            // Further output channels repeat the preview's last channel, so mono plays on both.
            if (count > 0)
                for (int c = 0; c < outs; ++c)
                    juce::FloatVectorOperations::addWithMultiply (buffer.getWritePointer (c),
                                                                  preview->getReadPointer (juce::jmin (c, previewChannels - 1), position),
                                                                  gain, count);

            position = count < numSamples ? -1 : position + count;
        }

        publishedPosition.store (position);
    }
}
