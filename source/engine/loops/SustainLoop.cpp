#include "engine/loops/SustainLoop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvel::LoopJudge
{
    float clickScore (const juce::AudioBuffer<float>& audio, int start, int end)
    {
        const auto length = end - start;

        if (start < 1 || end > audio.getNumSamples() || length < 2)
            return 0.0f;

        // The samples a looping player plays around the wrap: the loop's last ones, then its first.
        const auto side = std::min (neighbourhood, length / 2);
        std::vector<float> played (static_cast<size_t> (2 * side));
        std::vector<float> movements;
        movements.reserve (played.size());
        auto worst = 0.0f;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* x = audio.getReadPointer (ch);

            for (int i = 0; i < side; ++i)
            {
                played[static_cast<size_t> (i)] = x[end - side + i];
                played[static_cast<size_t> (side + i)] = x[start + i];
            }

            movements.clear();
            auto level = 0.0f;

            for (size_t i = 0; i < played.size(); ++i)
            {
                level = std::max (level, std::abs (played[i]));

                if (i > 0 && i != static_cast<size_t> (side))
                    movements.push_back (std::abs (played[i] - played[i - 1]));
            }

            const auto middle = movements.begin() + static_cast<std::ptrdiff_t> (movements.size() / 2);
            std::nth_element (movements.begin(), middle, movements.end());
            const auto median = *middle;
            const auto step = std::abs (x[start] - x[end - 1]);

            if (step <= 0.0f)
                continue;

            const auto overMovement = median > 0.0f ? step / (clickMovementRatio * median) : 1.0e6f;
            const auto overLevel = level > 0.0f ? step / (clickLevelFraction * level) : 1.0e6f;
            worst = std::max (worst, std::min (overMovement, overLevel));
        }

        return worst;
    }

    double centsFromWholePeriods (int loopLength, double period, int& periods)
    {
        periods = std::max (1, static_cast<int> (std::lround (loopLength / period)));
        return 1200.0 * std::log2 (loopLength / (periods * period));
    }

    double measuredSpan (const juce::AudioBuffer<float>& audio, int start, int end, double roughPeriod)
    {
        const auto length = end - start;
        const auto from = std::max (0, start - length);
        const auto count = end - from;
        std::vector<double> mono (static_cast<size_t> (std::max (0, count)), 0.0);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < count; ++i)
                mono[static_cast<size_t> (i)] += audio.getSample (ch, from + i);

        const auto similarity = [&mono, count] (int lag)
        {
            double cross = 0.0, early = 0.0, late = 0.0;

            for (int i = 0; i + lag < count; ++i)
            {
                const auto a = mono[static_cast<size_t> (i)], b = mono[static_cast<size_t> (i + lag)];
                cross += a * b;
                early += a * a;
                late += b * b;
            }

            return early > 0.0 && late > 0.0 ? cross / std::sqrt (early * late) : 0.0;
        };

        const auto centre = static_cast<double> (length);
        const auto reach = std::max (2, static_cast<int> (roughPeriod / 4.0));
        const auto lowest = std::max (1, static_cast<int> (centre) - reach);
        const auto highest = std::min (count - 2, static_cast<int> (centre) + reach + 1);

        if (highest <= lowest)
            return length;

        auto best = lowest;
        auto bestValue = -2.0;

        for (int lag = lowest; lag <= highest; ++lag)
            if (const auto value = similarity (lag); value > bestValue)
                bestValue = value, best = lag;

        if (best == lowest || best == highest)
            return best;

        const auto before = similarity (best - 1), after = similarity (best + 1);
        const auto curvature = before - 2.0 * bestValue + after;
        return best + (curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0);
    }

    float edgeAt (const juce::AudioBuffer<float>& audio, int position)
    {
        if (position < neighbourhood + 1 || position + neighbourhood >= audio.getNumSamples())
            return 0.0f;

        std::vector<float> movements;
        auto worst = 0.0f;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* x = audio.getReadPointer (ch);
            movements.clear();

            for (int i = position - neighbourhood; i < position + neighbourhood; ++i)
                if (i != position)
                    movements.push_back (std::abs (x[i] - x[i - 1]));

            const auto middle = movements.begin() + static_cast<std::ptrdiff_t> (movements.size() / 2);
            std::nth_element (movements.begin(), middle, movements.end());
            const auto step = std::abs (x[position] - x[position - 1]);
            worst = std::max (worst, *middle > 0.0f ? step / *middle : (step > 0.0f ? 1.0e6f : 0.0f));
        }

        return worst;
    }
}
