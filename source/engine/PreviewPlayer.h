#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace corvel
{
    /**
        Plays one clip once into the output, on top of what the block holds, at gain 0.85.

        The message thread hands a new clip over with one atomic exchange; the audio thread picks
        it up at its next block and hands the clip it replaces back through a few atomic slots,
        from which the message thread frees it. The audio thread never allocates, frees or waits.
        A clip is immutable shared audio (a stored capture), so starting a preview copies nothing.
    */
    class PreviewPlayer
    {
    public:
        using Audio = std::shared_ptr<const juce::AudioBuffer<float>>;

        static constexpr float gain = 0.85f;

        PreviewPlayer() = default;
        ~PreviewPlayer();

        // Message thread ----------------------------------------------------------------------
        /** Plays the audio from its first sample, replacing whatever plays. Empty audio is ignored. */
        void play (Audio audio);

        /** Silences the preview from the next block on. */
        void stop();

        /** Frees clips the audio thread has finished with. Called by every message-thread
            operation and by the editor's timer. */
        void collectGarbage();

        /** Next sample to play, or -1 when nothing plays: 0 once a clip is handed over, -1 once
            stopped, otherwise as of the last block. */
        int getPosition() const noexcept
        {
            if (incoming.load() != nullptr)
                return 0;

            return stopRequested.load() ? -1 : publishedPosition.load();
        }

        // Audio thread ------------------------------------------------------------------------
        /** Adds the preview to the first outputs of the buffer; mono plays on every output. */
        void process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept;

    private:
        struct Clip
        {
            Audio audio;
        };

        bool retire (Clip*) noexcept;
        bool hasFreeRetiredSlot() const noexcept;

        std::atomic<Clip*> incoming { nullptr };
        std::atomic<bool> stopRequested { false };
        std::array<std::atomic<Clip*>, 4> retired {};
        std::atomic<int> publishedPosition { -1 };

        // Audio thread only
        Clip* current = nullptr;
        int position = -1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
    };
}
