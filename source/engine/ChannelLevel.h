#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace corvel
{
    /** The mean square of a stretch over all channels, in double precision; the part of the
        stretch outside the buffer is left out (an empty stretch is silence). */
    inline double meanSquare (const juce::AudioBuffer<float>& audio, int start, int length)
    {
        const auto from = std::max (0, start);
        const auto count = std::min (start + length, audio.getNumSamples()) - from;

        if (count <= 0 || audio.getNumChannels() == 0)
            return 0.0;

        auto sum = 0.0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* x = audio.getReadPointer (ch, from);

            for (int i = 0; i < count; ++i)
                sum += static_cast<double> (x[i]) * x[i];
        }

        return sum / (static_cast<double> (count) * audio.getNumChannels());
    }

    /** That stretch's level in dB (silence: -200 dB). */
    inline double levelDb (const juce::AudioBuffer<float>& audio, int start, int length)
    {
        return 10.0 * std::log10 (std::max (meanSquare (audio, start, length), 1.0e-20));
    }
}
