#include "engine/onset/Decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvel
{
    namespace
    {
        constexpr double stopBandDb = 75.0; // the window's formula runs a few dB short of it at the band's edge
        constexpr int mostTaps = 511;
        constexpr size_t lanes = 8; // outputs worked out together, in two vector registers
        using Lanes = float __attribute__ ((vector_size (16))); // four floats: SSE, NEON or two scalars alike
        constexpr double leastRateOverEdge = 2.4; // the lowered rate over the pass edge: room for a transition band
    }

    int Decimator::factorFor (double sampleRate, double passEdge) noexcept
    {
        int factor = 1;

        while (sampleRate / (2 * factor) >= leastRateOverEdge * passEdge && factor < 64)
            factor *= 2;

        return factor;
    }

    void Decimator::prepare (double sampleRate, int factorToUse, double passEdge)
    {
        stages.clear();
        auto rate = sampleRate;

        for (int f = 1; f < factorToUse; f *= 2, rate /= 2.0)
        {
            stages.emplace_back();
            stages.back().design (rate, passEdge, maxBlock >> (stages.size() - 1));
        }

        for (auto& buffer : scratch)
            buffer.assign (maxBlock / 2, 0.0f);

        reset();
    }

    void Decimator::reset() noexcept
    {
        for (auto& stage : stages)
            stage.reset();
    }

    int Decimator::delay() const noexcept
    {
        int total = 0, scale = 1;

        for (const auto& stage : stages)
        {
            total += stage.centre * scale;
            scale *= 2;
        }

        return total;
    }

    int Decimator::process (const float* in, int numSamples, float* out) noexcept
    {
        if (stages.empty())
        {
            std::copy (in, in + numSamples, out);
            return numSamples;
        }

        int written = 0;

        for (int done = 0; done < numSamples;)
        {
            // A block through every stage; the last one writes to `out`.
            const auto count = juce::jmin (maxBlock, numSamples - done);
            const float* source = in + done;
            auto length = count;

            for (size_t s = 0; s < stages.size(); ++s)
            {
                auto* target = s + 1 == stages.size() ? out + written : scratch[s % 2].data();
                length = stages[s].process (source, length, target);
                source = target;
            }

            written += length;
            done += count;
        }

        return written;
    }

    void Decimator::HalfBand::design (double rate, double passEdge, int maxInput)
    {
        // Folding about a quarter of the rate maps [rate / 2 - passEdge, rate / 2] onto the pass
        // band: the transition runs from passEdge to there, symmetric about rate / 4.
        const auto transition = juce::MathConstants<double>::twoPi * (rate / 2.0 - 2.0 * passEdge) / rate;
        const auto wanted = static_cast<int> (std::ceil ((stopBandDb - 8.0) / (2.285 * juce::jmax (0.01, transition)))) + 1;
        const auto length = 4 * juce::jlimit (0, (mostTaps - 3) / 4, wanted / 4) + 3; // the centre an odd distance from both ends
        centre = (length - 1) / 2;
        back = (centre - 1) / 2;

        const auto beta = 0.1102 * (stopBandDb - 8.7);
        const auto i0Beta = std::cyl_bessel_i (0.0, beta);
        std::vector<double> side; // the taps at even distances from the newest sample, oldest first
        double sum = 0.0;

        for (int j = length - 1; j >= 0; j -= 2)
        {
            const auto t = static_cast<double> (j - centre); // odd
            const auto r = t / centre;
            const auto kaiser = std::cyl_bessel_i (0.0, beta * std::sqrt (juce::jmax (0.0, 1.0 - r * r))) / i0Beta;
            side.push_back (std::sin (juce::MathConstants<double>::halfPi * t) / (juce::MathConstants<double>::pi * t) * kaiser);
            sum += side.back();
        }

        // The centre tap is one half; the side taps make up the other half at 0 Hz exactly.
        taps.clear();

        for (auto tap : side)
            taps.push_back (static_cast<float> (0.5 * tap / sum));

        const auto pairs = static_cast<size_t> (maxInput / 2 + 1) + lanes; // and room for a last group of lanes
        seconds.assign (taps.size() - 1 + pairs, 0.0f);
        firsts.assign (static_cast<size_t> (back) + pairs, 0.0f);
    }

    void Decimator::HalfBand::reset() noexcept
    {
        std::fill (seconds.begin(), seconds.end(), 0.0f);
        std::fill (firsts.begin(), firsts.end(), 0.0f);
        pendingFirst = 0;
    }

    int Decimator::HalfBand::process (const float* in, int numSamples, float* out) noexcept
    {
        // Pair p's output: the taps over seconds p - (taps - 1) .. p, and half of first p - back.
        // `firsts` starts at the first of this block's first pair less `back`, `seconds` at the
        // second of its first pair less (taps - 1).
        const auto history = static_cast<int> (taps.size()) - 1;
        auto* newFirsts = firsts.data() + back;
        auto* newSeconds = seconds.data() + history;
        int pairs = 0, firstCount = pendingFirst;

        for (int i = 0; i < numSamples; ++i)
        {
            if (pendingFirst == 0)
                newFirsts[firstCount++] = in[i];
            else
                newSeconds[pairs++] = in[i];

            pendingFirst ^= 1;
        }

        // Eight outputs at a time, their sums kept in two vector registers over all the taps;
        // the last group may run past this block's pairs into room kept for it, and is cut.
        const auto tapCount = taps.size();

        for (int p = 0; p < pairs; p += static_cast<int> (lanes))
        {
            const auto* x = seconds.data() + p;
            Lanes low, high;
            std::memcpy (&low, firsts.data() + p, sizeof (low));
            std::memcpy (&high, firsts.data() + p + 4, sizeof (high));
            low *= 0.5f;
            high *= 0.5f;

            for (size_t k = 0; k < tapCount; ++k)
            {
                Lanes a, b;
                std::memcpy (&a, x + k, sizeof (a));
                std::memcpy (&b, x + k + 4, sizeof (b));
                low += taps[k] * a;
                high += taps[k] * b;
            }

            float sums[lanes];
            std::memcpy (sums, &low, sizeof (low));
            std::memcpy (sums + 4, &high, sizeof (high));
            std::copy (sums, sums + juce::jmin (static_cast<int> (lanes), pairs - p), out + p);
        }

        // What the next block's pairs read from before them.
        std::copy (seconds.begin() + pairs, seconds.begin() + pairs + history, seconds.begin());
        std::copy (firsts.begin() + pairs, firsts.begin() + pairs + back + (firstCount - pairs), firsts.begin());
        return pairs;
    }
}
