/*
 * Turns each block of multichannel input into three per-sample signals for onset finding: a level,
 * a mono mix and an attack measure. process() zeroes the three outputs and runs the channels two
 * at a time through filterPair, or through filterOne for an odd last channel. It then folds each
 * channel's DC-free samples into the level as a maximum and into the mono mix as a sum, which
 * becomes a mean at the end. The filter and the second difference keep per-channel state across
 * calls, so prepare() must come first and blocks must arrive in stream order.
 */
#include "engine/onset/InputAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvel
{
    void InputAnalysis::prepare (double sampleRate, int numChannels)
    {
        // The pole of the one-pole DC blocker for a 10 Hz corner: at 48 kHz it is 1 − 2π·10/48000
        // ≈ 0.99869.
        dcCoefficient = static_cast<float> (1.0 - juce::MathConstants<double>::twoPi * 10.0 / sampleRate);
        dcLastInput.assign (static_cast<size_t> (juce::jmax (1, numChannels)), 0.0f);
        dcLastOutput.assign (dcLastInput.size(), 0.0f);
        // Two slots per channel: the previous input at 2c and the one before it at 2c + 1.
        previousInput.assign (2 * dcLastInput.size(), 0.0f);
        dcScratch.assign (static_cast<size_t> (2 * maxSamples), 0.0f); // two channels at a time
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
        // The DC filter is a recursion per channel: two channels run in one loop, so that their
        // two chains overlap. Then, in passes that vectorise, the levels and the mono mix.
        jassert (numSamples <= maxSamples);
        // Channels beyond maxChannels, or beyond those prepared, are ignored; with none at all the
        // outputs stay zero.
        const auto count = juce::jmin (numChannels, maxChannels, static_cast<int> (dcLastInput.size()));
        // The outputs are built from maxima and sums over the channels, so they must start at
        // zero.
        std::fill (levels, levels + numSamples, 0.0f);
        std::fill (mono, mono + numSamples, 0.0f);
        std::fill (attack, attack + numSamples, 0.0f);

        for (int c = 0; c < count; c += 2)
        {
            auto* first = dcScratch.data();
            auto* second = dcScratch.data() + maxSamples;

            // With three channels, channels 0 and 1 run as a pair and then channel 2 runs alone.
            if (c + 1 < count)
                filterPair (c, channels[c], channels[c + 1], numSamples, first, second, attack);
            else
                filterOne (c, channels[c], numSamples, first, attack);

            for (int k = c; k < juce::jmin (c + 2, count); ++k)
            {
                const auto* dcFree = k == c ? first : second;

                for (int i = 0; i < numSamples; ++i)
                {
                    levels[i] = juce::jmax (levels[i], std::abs (dcFree[i]));
                    mono[i] += dcFree[i];
                }
            }
        }

        // The sum becomes a mean: two channels at 0.4 and −0.2 give a mono sample of 0.1.
        juce::FloatVectorOperations::multiply (mono, 1.0f / static_cast<float> (juce::jmax (1, count)), numSamples);
    }

    namespace
    {
        // One step of one channel: its DC-free sample, and its second difference into `attack`.
        struct ChannelState
        {
            float lastInput, lastOutput, previous, beforePrevious;

            float step (float input, float coefficient, float& attack) noexcept
            {
                // NaN fails this comparison and infinity exceeds max(), so both enter as 0 and
                // never reach the recursion's state.
                const auto x = std::abs (input) <= std::numeric_limits<float>::max() ? input : 0.0f;
                // y[n] = x[n] − x[n−1] + R·y[n−1]: a constant input is differenced away, and the
                // output decays towards zero.
                const auto y = x - lastInput + coefficient * lastOutput;
                lastInput = x;
                lastOutput = y;
                // The second difference is taken on the raw input, where a constant offset cancels
                // anyway: the samples 0, 0, 1 give 1. All channels share `attack`, which keeps the
                // largest value.
                attack = juce::jmax (attack, std::abs (x - 2.0f * previous + beforePrevious));
                beforePrevious = previous;
                previous = x;
                return y;
            }
        };
    }

    void InputAnalysis::filterOne (int c, const float* in, int numSamples, float* dcFree, float* attack) noexcept
    {
        const auto ch = static_cast<size_t> (c);
        // The state goes into a local for the loop, and the members are written back once after
        // the block.
        ChannelState state { dcLastInput[ch], dcLastOutput[ch], previousInput[2 * ch], previousInput[2 * ch + 1] };

        for (int i = 0; i < numSamples; ++i)
            dcFree[i] = state.step (in[i], dcCoefficient, attack[i]);

        dcLastInput[ch] = state.lastInput;
        dcLastOutput[ch] = state.lastOutput;
        previousInput[2 * ch] = state.previous;
        previousInput[2 * ch + 1] = state.beforePrevious;
    }

    void InputAnalysis::filterPair (int c, const float* inA, const float* inB, int numSamples,
                                    float* dcFreeA, float* dcFreeB, float* attack) noexcept
    {
        const auto a = static_cast<size_t> (c), b = a + 1;
        ChannelState stateA { dcLastInput[a], dcLastOutput[a], previousInput[2 * a], previousInput[2 * a + 1] };
        ChannelState stateB { dcLastInput[b], dcLastOutput[b], previousInput[2 * b], previousInput[2 * b + 1] };

        for (int i = 0; i < numSamples; ++i)
        {
            dcFreeA[i] = stateA.step (inA[i], dcCoefficient, attack[i]);
            // Both channels raise the same attack[i]; for a maximum, their order does not matter.
            dcFreeB[i] = stateB.step (inB[i], dcCoefficient, attack[i]);
        }

        for (const auto& [ch, state] : { std::pair { a, stateA }, std::pair { b, stateB } })
        {
            dcLastInput[ch] = state.lastInput;
            dcLastOutput[ch] = state.lastOutput;
            previousInput[2 * ch] = state.previous;
            previousInput[2 * ch + 1] = state.beforePrevious;
        }
    }
}
