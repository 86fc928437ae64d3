#include "engine/onset/InputAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvel
{
    void InputAnalysis::prepare (double sampleRate, int numChannels)
    {
        dcCoefficient = static_cast<float> (1.0 - juce::MathConstants<double>::twoPi * 10.0 / sampleRate);
        dcLastInput.assign (static_cast<size_t> (juce::jmax (1, numChannels)), 0.0f);
        dcLastOutput.assign (dcLastInput.size(), 0.0f);
        previousInput.assign (2 * dcLastInput.size(), 0.0f);
        dcScratch.assign (static_cast<size_t> (maxSamples), 0.0f);
    }

    void InputAnalysis::reset() noexcept
    {
        std::fill (dcLastInput.begin(), dcLastInput.end(), 0.0f);
        std::fill (dcLastOutput.begin(), dcLastOutput.end(), 0.0f);
        std::fill (previousInput.begin(), previousInput.end(), 0.0f);
    }

    void InputAnalysis::process (const float* const* channels, int numChannels, int numSamples,
                                 float* levels, float* mono, float* attack) noexcept
    {
        // In passes that vectorise: per channel the DC-free signal and the second difference,
        // then the levels and the mono mix.
        jassert (numSamples <= maxSamples);
        const auto count = juce::jmin (numChannels, maxChannels, static_cast<int> (dcLastInput.size()));
        auto* dcFree = dcScratch.data();
        std::fill (levels, levels + numSamples, 0.0f);
        std::fill (mono, mono + numSamples, 0.0f);
        std::fill (attack, attack + numSamples, 0.0f);

        for (int c = 0; c < count; ++c)
        {
            const auto ch = static_cast<size_t> (c);
            const auto* in = channels[c];
            auto lastInput = dcLastInput[ch], lastOutput = dcLastOutput[ch];
            auto previous = previousInput[2 * ch], beforePrevious = previousInput[2 * ch + 1];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = std::abs (in[i]) <= std::numeric_limits<float>::max() ? in[i] : 0.0f;
                const auto y = x - lastInput + dcCoefficient * lastOutput;
                lastInput = x;
                lastOutput = y;
                dcFree[i] = y;
                attack[i] = juce::jmax (attack[i], std::abs (x - 2.0f * previous + beforePrevious));
                beforePrevious = previous;
                previous = x;
            }

            dcLastInput[ch] = lastInput;
            dcLastOutput[ch] = lastOutput;
            previousInput[2 * ch] = previous;
            previousInput[2 * ch + 1] = beforePrevious;

            for (int i = 0; i < numSamples; ++i)
            {
                levels[i] = juce::jmax (levels[i], std::abs (dcFree[i]));
                mono[i] += dcFree[i];
            }
        }

        juce::FloatVectorOperations::multiply (mono, 1.0f / static_cast<float> (juce::jmax (1, count)), numSamples);
    }
}
