#include "engine/onset/NoiseFloor.h"
#include "engine/EngineMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvel
{
    namespace
    {
        constexpr float silenceOverNoise = 2.0f; // +6 dB over the noise floor's peaks
        constexpr float hitOverNoise = 2.5f;     // +8 dB over them
        constexpr double frameSeconds = 0.01;
        constexpr double memorySeconds = 3.0;
    }

    void NoiseFloor::prepare (double sampleRate)
    {
        frameLength = atLeastOneSample (frameSeconds, sampleRate);
        framePeaks.assign (static_cast<size_t> (roundTiesToEven (memorySeconds / frameSeconds)), 0.0f);
        reset();
    }

    void NoiseFloor::reset() noexcept
    {
        frameFill = framePosition = framesSeen = 0;
        framePeak = 0.0f;
        frameIdle = true;
        noiseFloor = 0.0f;
        currentSilenceLevel = levels::silence;
    }

    float NoiseFloor::hitLevel() const noexcept
    {
        return juce::jmax (levels::start, hitOverNoise * noiseFloor);
    }

    void NoiseFloor::process (const float* levels, int numSamples, bool idle) noexcept
    {
        for (int i = 0; i < numSamples;)
        {
            const auto run = juce::jmin (numSamples - i, frameLength - frameFill);

            if (run > 0)
                framePeak = juce::jmax (framePeak, juce::FloatVectorOperations::findMaximum (levels + i, run));

            frameIdle = frameIdle && idle;
            frameFill += run;
            i += run;

            if (frameFill >= frameLength)
                endFrame();
        }
    }

    void NoiseFloor::endFrame() noexcept
    {
        // Only frames without a capture say what the input sounds like when nothing is played.
        if (frameIdle && ! framePeaks.empty())
        {
            framePeaks[static_cast<size_t> (framePosition)] = framePeak;
            framePosition = (framePosition + 1) % static_cast<int> (framePeaks.size());
            framesSeen = juce::jmin (framesSeen + 1, static_cast<int> (framePeaks.size()));

            auto quietest = framePeaks[0];

            for (int f = 1; f < framesSeen; ++f)
                quietest = juce::jmin (quietest, framePeaks[static_cast<size_t> (f)]);

            noiseFloor = quietest;
            currentSilenceLevel = juce::jmax (levels::silence, silenceOverNoise * noiseFloor);
        }

        frameFill = 0;
        framePeak = 0.0f;
        frameIdle = true;
    }
}
