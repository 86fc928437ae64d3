#include "engine/loops/LoopFinder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvel::LoopFinder
{
    namespace
    {
        constexpr double frameHop = 0.01;         // seconds between level frames
        constexpr double frameWindow = 0.05;      // seconds each frame measures (at least two periods)
        constexpr double steadyEnough = 0.2;      // seconds of steady level: the note sustains
        constexpr double periodSearchCents = 10.0;
        constexpr int mostLengths = 48;           // loop lengths tried, longest first
        constexpr int startsPerLength = 12;

        double levelDb (const juce::AudioBuffer<float>& audio, int start, int length)
        {
            double sum = 0.0;

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* x = audio.getReadPointer (ch, start);

                for (int i = 0; i < length; ++i)
                    sum += static_cast<double> (x[i]) * x[i];
            }

            const auto mean = sum / std::max (1, length * audio.getNumChannels());
            return 10.0 * std::log10 (std::max (mean, 1.0e-20));
        }

        double median (std::vector<double> values)
        {
            const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
            std::nth_element (values.begin(), middle, values.end());
            return *middle;
        }

        // Least-squares slope of evenly spaced values, per step.
        double slope (const std::vector<double>& values, size_t first)
        {
            const auto n = static_cast<double> (values.size() - first);

            if (n < 2.0)
                return 0.0;

            double sumT = 0.0, sumV = 0.0, sumTT = 0.0, sumTV = 0.0;

            for (size_t i = first; i < values.size(); ++i)
            {
                const auto t = static_cast<double> (i - first);
                sumT += t;
                sumV += values[i];
                sumTT += t * t;
                sumTV += t * values[i];
            }

            return (n * sumTV - sumT * sumV) / (n * sumTT - sumT * sumT);
        }

        // Normalised correlation of the stretch [from, to - lag) with itself `lag` later, every
        // `stride`-th sample, over all channels.
        double correlation (const juce::AudioBuffer<float>& audio, int from, int to, int lag, int stride)
        {
            double cross = 0.0, early = 0.0, late = 0.0;

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* x = audio.getReadPointer (ch);

                for (int i = from; i + lag < to; i += stride)
                {
                    const double a = x[i], b = x[i + lag];
                    cross += a * b;
                    early += a * a;
                    late += b * b;
                }
            }

            return early > 0.0 && late > 0.0 ? cross / std::sqrt (early * late) : 0.0;
        }

        // How unlike the waveform around `a` is to the waveform around `b`: 0 the same, 1 unrelated.
        float distance (const juce::AudioBuffer<float>& audio, int a, int b, int halfWindow)
        {
            double difference = 0.0, energy = 0.0;

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* x = audio.getReadPointer (ch);

                for (int i = -halfWindow; i < halfWindow; ++i)
                {
                    const double p = x[a + i], q = x[b + i];
                    difference += (p - q) * (p - q);
                    energy += p * p + q * q;
                }
            }

            return energy > 0.0 ? static_cast<float> (difference / energy) : 1.0f;
        }

        // The sustain's period, measured as the best lag near `multiple` rough periods: over so
        // many periods a sample's error is a small fraction of a cent.
        double measuredPeriod (const juce::AudioBuffer<float>& audio, int from, int to, double roughPeriod, int multiple,
                               double& periodicity)
        {
            const auto centre = roughPeriod * multiple;
            const auto reach = std::max (2, static_cast<int> (std::ceil (centre * (std::pow (2.0, periodSearchCents / 1200.0) - 1.0))));
            const auto lowest = std::max (1, static_cast<int> (std::floor (centre)) - reach);
            const auto highest = static_cast<int> (std::ceil (centre)) + reach;
            const auto stride = std::max (1, static_cast<int> ((to - from - highest) / 20000));
            const auto coarse = std::max (1, static_cast<int> (roughPeriod / 16.0));

            auto best = lowest;
            auto bestValue = -2.0;

            for (int lag = lowest; lag <= highest; lag += coarse)
                if (const auto c = correlation (audio, from, to, lag, stride); c > bestValue)
                    bestValue = c, best = lag;

            for (int lag = std::max (1, best - coarse); lag <= best + coarse; ++lag)
                if (const auto c = correlation (audio, from, to, lag, stride); c > bestValue)
                    bestValue = c, best = lag;

            periodicity = bestValue;
            const auto before = correlation (audio, from, to, best - 1, stride);
            const auto after = correlation (audio, from, to, best + 1, stride);
            const auto curvature = before - 2.0 * bestValue + after;
            const auto offset = curvature < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (before - after) / curvature) : 0.0;
            return (best + offset) / multiple;
        }
    }

    LoopSearch find (const juce::AudioBuffer<float>& take, double sampleRate, double frequency, int sustainFrom, int sustainTo,
                     const LoopRules& rules)
    {
        LoopSearch search;
        const auto seconds = [sampleRate] (double s) { return static_cast<int> (std::lround (s * sampleRate)); };

        if (! (frequency > 0.0) || ! (sampleRate > 0.0))
        {
            search.whyNone = "no pitch: a loop needs the note's period";
            return search;
        }

        const auto roughPeriod = sampleRate / frequency;
        const auto from = std::max (0, sustainFrom);
        const auto to = std::min (take.getNumSamples(), sustainTo - seconds (rules.releaseGuard));
        const auto hop = std::max (1, seconds (frameHop));
        const auto window = std::max (seconds (frameWindow), static_cast<int> (2.0 * roughPeriod));

        std::vector<double> levels;

        for (int at = from; at + window <= to; at += hop)
            levels.push_back (levelDb (take, at, window));

        if (levels.size() < 3 || (to - from) / sampleRate < steadyEnough)
        {
            search.whyNone = "the note is held too briefly for a loop";
            return search;
        }

        // The steady stretch: back from the note-off while the level stays near what it is in
        // the sustain's last third.
        const auto lastThird = levels.size() - std::max<size_t> (3, levels.size() / 3);
        const auto reference = median (std::vector<double> (levels.begin() + static_cast<std::ptrdiff_t> (lastThird), levels.end()));
        auto first = levels.size();

        while (first > 0 && std::abs (levels[first - 1] - reference) <= rules.steadyDb)
            --first;

        const auto steadyFrom = from + static_cast<int> (first) * hop;
        const auto steadySeconds = (to - steadyFrom) / sampleRate;
        const auto perSecond = [&] (size_t firstFrame) { return slope (levels, firstFrame) * sampleRate / hop; };
        search.steady = steadySeconds >= steadyEnough && std::abs (perSecond (first)) <= rules.steadyDbPerSecond;

        if (! search.steady)
        {
            const auto fall = perSecond (std::min (first, lastThird));
            auto wobble = 0.0;

            for (auto i = lastThird; i < levels.size(); ++i)
                wobble = std::max (wobble, std::abs (levels[i] - reference));

            if (std::abs (fall) > rules.steadyDbPerSecond)
                search.whyNone = "the level " + juce::String (fall < 0.0 ? "falls " : "rises ") + juce::String (std::abs (fall), 1)
                                 + " dB/s while the note is held: no steady part to loop";
            else
                search.whyNone = "the level wobbles by up to " + juce::String (wobble, 1) + " dB while the note is held (tremolo?): no steady part to loop";

            return search;
        }

        const auto r0 = steadyFrom + seconds (rules.attackGuard);
        const auto r1 = to;
        const auto crossfade = std::max (0, seconds (rules.crossfadeSeconds));
        const auto halfWindow = juce::jlimit (32, 1024, static_cast<int> (roughPeriod));
        const auto longest = std::min (r1 - r0 - crossfade - 2 * halfWindow, seconds (rules.longestLoop));
        const auto shortest = seconds (rules.shortestLoop);

        if (longest < shortest)
        {
            search.whyNone = "the steady sustain lasts only " + juce::String (juce::roundToInt (steadySeconds * 1000.0))
                             + " ms: hold the notes longer for a loop";
            return search;
        }

        double periodicity = 0.0;
        const auto multiple = std::max (1, static_cast<int> (0.5 * longest / roughPeriod));
        const auto period = measuredPeriod (take, r0, r1, roughPeriod, multiple, periodicity);

        if (periodicity < rules.leastPeriodicity)
        {
            search.whyNone = "the sustain does not repeat from period to period (vibrato, chorus or noise?): no loop";
            return search;
        }

        const auto most = static_cast<int> (std::floor (longest / period));
        const auto least = std::max (1, static_cast<int> (std::ceil (shortest / period)));

        if (most < least)
        {
            search.whyNone = "the steady sustain is too short for a loop of whole periods";
            return search;
        }

        struct Candidate
        {
            int start = 0, length = 0, periods = 0, crossfade = 0;
            float distance = 2.0f;
        };

        Candidate best, chosen;
        const auto lengths = std::min (mostLengths, most - least + 1);

        for (int n = 0; n < lengths && chosen.length == 0; ++n)
        {
            const auto periods = lengths > 1 ? most - static_cast<int> (std::lround (static_cast<double> (n) * (most - least) / (lengths - 1))) : most;
            const auto length = static_cast<int> (std::lround (periods * period));
            const auto cents = 1200.0 * std::log2 (length / (periods * period));

            if (std::abs (cents) > LoopJudge::mostCents * 0.8)
                continue;

            const auto fade = std::min (crossfade, length / 4);
            const auto earliest = r0 + fade + halfWindow;
            const auto latest = r1 - length - halfWindow;

            if (latest < earliest)
                continue;

            Candidate here;

            for (int s = 0; s < startsPerLength; ++s)
            {
                const auto start = earliest + static_cast<int> (static_cast<juce::int64> (latest - earliest) * s / std::max (1, startsPerLength - 1));

                if (const auto d = distance (take, start, start + length, halfWindow); d < here.distance)
                    here = { start, length, periods, fade, d };
            }

            if (here.distance <= rules.goodMatch)
                chosen = here;
            else if (here.distance < best.distance)
                best = here;
        }

        if (chosen.length == 0 && best.distance <= rules.fairMatch)
            chosen = best;

        if (chosen.length == 0)
        {
            search.whyNone = "no wrap in the sustain matches (its sound changes while held: vibrato, chorus?): no loop";
            return search;
        }

        SustainLoop loop;
        loop.start = chosen.start;
        loop.end = chosen.start + chosen.length;
        loop.crossfade = chosen.crossfade;
        loop.periods = chosen.periods;
        loop.cents = 1200.0 * std::log2 (chosen.length / (chosen.periods * period));
        loop.click = LoopJudge::clickScore (take, loop.start, loop.end);
        search.loop = loop;
        return search;
    }

    void bakeCrossfade (juce::AudioBuffer<float>& take, SustainLoop& loop)
    {
        const auto fade = std::min ({ loop.crossfade, loop.start, loop.length() });

        for (int ch = 0; ch < take.getNumChannels() && fade > 0; ++ch)
        {
            auto* x = take.getWritePointer (ch);

            // Linear: the points are matched in phase, so the two sides add up to the level.
            for (int i = 0; i < fade; ++i)
            {
                const auto into = static_cast<float> (i + 1) / static_cast<float> (fade);
                auto& out = x[loop.end - fade + i];
                out = out * (1.0f - into) + x[loop.start - fade + i] * into;
            }
        }

        loop.crossfade = fade;
        loop.click = LoopJudge::clickScore (take, loop.start, loop.end);
    }
}
