/*
 * Measures how alike a stretch of audio is to itself at each lag, and finds where that measure
 * peaks between samples. overLags sums the power spectra of every channel over one zero-padded
 * transform, so its inverse is the summed autocorrelation. It then divides each lag by the energy
 * of the two overlapping parts, read from running sums. peakNear takes that vector, searches
 * around an expected lag and refines the highest value with a parabola. The vector it reads must
 * hold at least three values.
 */
#include "engine/loops/SelfSimilarity.h"

#include "engine/AubioObjects.h"

#include <algorithm>
#include <cmath>

namespace corvel::SelfSimilarity
{
    std::vector<double> overLags (const juce::AudioBuffer<float>& audio, int from, int to, int longest)
    {
        const auto length = to - from;
        auto size = 1;

        // Padding to at least twice the stretch keeps lags from wrapping around, so the
        // correlation is linear; a length of 3000 gives a size of 8192.
        while (size < 2 * length)
            size *= 2;

        aubio::RealTransform forward (size);
        aubio::RealInverse inverse (size);
        std::vector<double> power (static_cast<size_t> (size / 2 + 1), 0.0);
        std::vector<double> energy (static_cast<size_t> (length + 1), 0.0);   // running sum of the squares

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* x = audio.getReadPointer (ch, from);
            std::fill (forward.input.get(), forward.input.get() + size, 0.0f);
            std::copy (x, x + length, forward.input.get());
            forward.run();

            for (size_t k = 0; k < power.size(); ++k)
                power[k] += static_cast<double> (forward.bins[k][0]) * forward.bins[k][0]
                            + static_cast<double> (forward.bins[k][1]) * forward.bins[k][1];

            for (int i = 0; i < length; ++i)
                energy[static_cast<size_t> (i + 1)] += static_cast<double> (x[i]) * x[i];
        }

        // After this, energy[i] holds the summed squares of the first i samples of all channels.
        for (size_t i = 1; i < energy.size(); ++i)
            energy[i] += energy[i - 1];

        for (size_t k = 0; k < power.size(); ++k)
        {
            inverse.bins[k][0] = static_cast<float> (power[k]);
            inverse.bins[k][1] = 0.0f;
        }

        inverse.run();

        std::vector<double> similarity (static_cast<size_t> (longest + 1), 0.0);

        // At lag L the early part is samples [0, length - L) and the late part is [L, length),
        // taken from the running sums; a lag with no energy on either side scores 0.
        for (int lag = 1; lag <= longest && lag < length; ++lag)
        {
            const auto early = energy[static_cast<size_t> (length - lag)];
            const auto late = energy[static_cast<size_t> (length)] - energy[static_cast<size_t> (lag)];
            const auto product = inverse.output[static_cast<size_t> (lag)] / static_cast<double> (size);
            similarity[static_cast<size_t> (lag)] = early > 0.0 && late > 0.0 ? product / std::sqrt (early * late) : 0.0;
        }

        return similarity;
    }

    double peakNear (const std::vector<double>& similarity, double lag, int reach)
    {
        // Keeping the search within [1, size - 2] leaves a neighbour on each side of the best
        // value for the parabola.
        const auto last = static_cast<int> (similarity.size()) - 2;
        const auto low = juce::jlimit (1, last, static_cast<int> (std::floor (lag)) - reach);
        const auto high = juce::jlimit (1, last, static_cast<int> (std::ceil (lag)) + reach);
        auto best = low;

        for (int i = low; i <= high; ++i)
            if (similarity[static_cast<size_t> (i)] > similarity[static_cast<size_t> (best)])
                best = i;

        const auto before = similarity[static_cast<size_t> (best - 1)];
        const auto at = similarity[static_cast<size_t> (best)];
        const auto after = similarity[static_cast<size_t> (best + 1)];
        // Only a downward curve is a maximum; the vertex offset is clamped to half a sample. With
        // neighbours 0.8, 1.0 and 0.9 the curvature is -0.3, and the peak lies 0.167 samples past
        // best.
        const auto curvature = before - 2.0 * at + after;
        return best + (curvature < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (before - after) / curvature) : 0.0);
    }
}
