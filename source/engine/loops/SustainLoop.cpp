/*
 * Scores loop wraps and loop tuning with one shared rule. clickScore and edgeAt compare a step
 * against the median sample-to-sample movement around it, through one helper that refills a
 * caller-owned buffer. clickScore also weighs the step against the nearby level. measuredSpan
 * finds, through SelfSimilarity, the span over which the sound before the loop repeats.
 * centsFromWholePeriods expresses a length against the nearest whole number of periods.
 */
#include "engine/loops/SustainLoop.h"

#include "engine/loops/SelfSimilarity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvel::LoopJudge
{
    namespace
    {
        // The median of the sample-to-sample movements of `samples`, the one into `skipped` left
        // out (a wrap, or the step being judged): what "the movement around it" is.
        float medianMovement (const float* samples, int count, int skipped, std::vector<float>& movements)
        {
            movements.clear();

            for (int i = 1; i < count; ++i)
                if (i != skipped)
                    movements.push_back (std::abs (samples[i] - samples[i - 1]));

            if (movements.empty())
                return 0.0f;

            // With an even count this takes the upper of the two middle values.
            const auto middle = movements.begin() + static_cast<std::ptrdiff_t> (movements.size() / 2);
            std::nth_element (movements.begin(), middle, movements.end());
            return *middle;
        }
    }

    float clickScore (const juce::AudioBuffer<float>& audio, int start, int end)
    {
        const auto length = end - start;

        // A range outside the buffer, or a loop shorter than two samples, scores as no click.
        if (start < 0 || end > audio.getNumSamples() || length < 2)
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

            // The wrap lies between played[side - 1] and played[side], which is why that movement
            // is left out of the median.
            for (int i = 0; i < side; ++i)
            {
                played[static_cast<size_t> (i)] = x[end - side + i];
                played[static_cast<size_t> (side + i)] = x[start + i];
            }

            auto level = 0.0f;

            for (const auto sample : played)
                level = std::max (level, std::abs (sample));

            const auto median = medianMovement (played.data(), static_cast<int> (played.size()), side, movements);
            const auto step = std::abs (x[start] - x[end - 1]);

            // A channel with no step at the wrap cannot click and leaves the worst score
            // unchanged.
            if (step <= 0.0f)
                continue;

            const auto overMovement = median > 0.0f ? step / (clickMovementRatio * median) : 1.0e6f;
            // A click must break both limits, so the smaller ratio counts. With a step of 0.04, a
            // median of 0.002 and a level of 0.5, the ratios are 2.5 and 4, so the score is 2.5.
            const auto overLevel = level > 0.0f ? step / (clickLevelFraction * level) : 1.0e6f;
            worst = std::max (worst, std::min (overMovement, overLevel));
        }

        return worst;
    }

    double centsFromWholePeriods (int loopLength, double period, int& periods)
    {
        if (! (period > 0.0) || loopLength < 1)
        {
            periods = 0;
            return 0.0;
        }

        // The count is rounded and never below one. A length of 1001 against a period of 100 gives
        // 10 periods and about 1.73 cents.
        periods = std::max (1, static_cast<int> (std::lround (loopLength / period)));
        return 1200.0 * std::log2 (loopLength / (periods * period));
    }

    double measuredSpan (const juce::AudioBuffer<float>& audio, int start, int end, double roughPeriod)
    {
        const auto length = end - start;
        // The analysis takes in up to one loop length before the start, clamped at the buffer's
        // start.
        const auto from = std::max (0, start - length);
        const auto reach = std::max (2, static_cast<int> (roughPeriod / 4.0));

        // A loop too short for the search, or lying outside the buffer, returns its own length,
        // which reads as zero cents.
        if (length < 2 * reach || start < 0 || end > audio.getNumSamples())
            return length;

        // The extra reach + 1 lags let peakNear search up to length + reach and still have a
        // neighbour beyond it.
        const auto similarity = SelfSimilarity::overLags (audio, from, end, length + reach + 1);
        return SelfSimilarity::peakNear (similarity, length, reach);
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
            // The window starts neighbourhood + 1 samples before position, so its index
            // neighbourhood + 1 is position itself. The step being judged is therefore left out of
            // the median.
            const auto median = medianMovement (x + position - neighbourhood - 1, 2 * neighbourhood + 1, neighbourhood + 1, movements);
            const auto step = std::abs (x[position] - x[position - 1]);
            // Unlike clickScore, this score has no level limit. Flat surroundings with any step
            // give 1.0e6.
            worst = std::max (worst, median > 0.0f ? step / median : (step > 0.0f ? 1.0e6f : 0.0f));
        }

        return worst;
    }
}
