#include "engine/loops/LoopFinder.h"

#include "engine/ChannelLevel.h"
#include "engine/loops/SelfSimilarity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvel::LoopFinder
{
    namespace
    {
        constexpr double frameHop = 0.01;         // seconds between level frames
        constexpr double frameWindow = 0.05;      // seconds each frame measures (at least two periods)
        constexpr double steadyEnough = 0.2;      // seconds of sustain after the attack: the note is held long enough to judge
        constexpr double settleDb = 3.0;          // the attack is over when the level comes this close to the sustain's
        constexpr double periodLag = 0.1;         // seconds: the period is measured over about this many
        constexpr double levelReach = 0.05;       // seconds each side of a loop point where the levels must match
        constexpr double mostLevelStepDb = 1.0;   // between the loop's start and end: more pulses at every wrap
        constexpr double mostBlendedStepDb = 3.0; // the same where a long crossfade blends the two
        constexpr double nearTheBest = 0.01;      // a longer loop may repeat the sound this much less well than the best
        constexpr int startsPerLength = 16;
        constexpr float mostEdge = 0.5f * LoopJudge::clickMovementRatio;   // a sharper step at the start would score as a click
        constexpr int lengthsTried = 24;

        double mean (const std::vector<double>& values, size_t from, size_t to)
        {
            double sum = 0.0;

            for (auto i = from; i < to; ++i)
                sum += values[i];

            return sum / static_cast<double> (std::max<size_t> (1, to - from));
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

        // The attack is over where the level first comes near the sustain's (the median of its
        // second half); a pad's slow swell is left out, a piano's fall from its attack is not.
        std::vector<double> secondHalf (levels.begin() + static_cast<std::ptrdiff_t> (levels.size() / 2), levels.end());
        std::nth_element (secondHalf.begin(), secondHalf.begin() + static_cast<std::ptrdiff_t> (secondHalf.size() / 2), secondHalf.end());
        const auto sustainLevel = secondHalf[secondHalf.size() / 2];
        size_t settled = 0;

        while (settled < levels.size() && levels[settled] < sustainLevel - settleDb)
            ++settled;

        const auto r0 = from + static_cast<int> (settled) * hop + seconds (rules.attackGuard);
        const auto r1 = to;
        const auto sustainSeconds = (r1 - r0) / sampleRate;

        if (sustainSeconds < steadyEnough)
        {
            search.whyNone = "the note is held too briefly after its attack for a loop";
            return search;
        }

        // A sustain that falls or swells as a whole has no steady part: its loop would pulse.
        const auto firstFrame = std::min (levels.size() - 1, settled + static_cast<size_t> (seconds (rules.attackGuard) / hop));
        const auto middleFrame = (firstFrame + levels.size()) / 2;
        const auto drift = (mean (levels, middleFrame, levels.size()) - mean (levels, firstFrame, middleFrame))
                           / (0.5 * static_cast<double> (levels.size() - firstFrame) * frameHop);
        const auto underAttack = *std::max_element (levels.begin(), levels.end()) - sustainLevel;
        search.steady = std::abs (drift) <= rules.steadyDbPerSecond && underAttack <= rules.mostUnderAttackDb;

        if (underAttack > rules.mostUnderAttackDb)
        {
            search.whyNone = "the sound decays while the note is held (" + juce::String (underAttack, 1)
                             + " dB under its attack by the note-off): no steady part to loop";
            return search;
        }

        if (! search.steady)
        {
            search.whyNone = "the level " + juce::String (drift < 0.0 ? "falls " : "rises ") + juce::String (std::abs (drift), 1)
                             + " dB/s while the note is held: no steady part to loop";
            return search;
        }

        const auto crossfade = std::max (0, seconds (rules.crossfadeSeconds));
        const auto halfWindow = juce::jlimit (32, 1024, static_cast<int> (roughPeriod));   // of the waveform compared at each point
        // Loops lie late in the sustain, where the sound has settled as it will be held; the
        // crossfade may reach back before.
        const auto settledFrom = r0 + static_cast<int> (rules.settling * (r1 - r0));
        const auto longest = std::min (r1 - settledFrom - 2 * halfWindow, seconds (rules.longestLoop));
        const auto shortest = seconds (rules.shortestLoop);

        if (longest < shortest)
        {
            search.whyNone = "the steady sustain lasts only " + juce::String (juce::roundToInt (sustainSeconds * 1000.0))
                             + " ms: hold the notes longer for a loop";
            return search;
        }

        const auto similarity = SelfSimilarity::overLags (take, r0, r1, longest + 1);

        // The level and its course (rising, falling: a wobble's phase) match around the two
        // loop points, so the loop holds whole cycles of a tremolo and the wrap does not pulse.
        const auto frameAt = [&] (int position) { return static_cast<int> (std::lround ((position - from - window / 2) / static_cast<double> (hop))); };
        const auto reach = static_cast<int> (std::lround (levelReach / frameHop));
        const auto levelsMatch = [&] (int start, int end, double mostStep)
        {
            const auto a = frameAt (start), b = frameAt (end);

            for (int j = -reach; j <= reach; ++j)
            {
                if (a + j < 0 || b + j < 0 || a + j >= static_cast<int> (levels.size()) || b + j >= static_cast<int> (levels.size()))
                    continue;

                if (std::abs (levels[static_cast<size_t> (a + j)] - levels[static_cast<size_t> (b + j)]) > mostStep)
                    return false;
            }

            return true;
        };

        // The note's period, from the peak of similarity near a whole number of rough periods
        // about a tenth of a second long: a fraction of a sample there is a small part of a cent.
        const auto multiple = std::max (1, static_cast<int> (std::lround (std::min (periodLag * sampleRate, 0.5 * longest) / roughPeriod)));
        const auto period = SelfSimilarity::peakNear (similarity, multiple * roughPeriod, std::max (2, static_cast<int> (0.03 * multiple * roughPeriod))) / multiple;

        // Loop lengths: the peaks of similarity at whole periods. Each is where the sound comes
        // back to itself over that span (for an ensemble, its periods there), so the loop is
        // rounded from the peak itself. A sound that wobbles (vibrato, tremolo, beating)
        // repeats best over whole cycles of its wobble, and those are the peaks that stand out.
        struct Peak
        {
            int length = 0, periods = 0;
            double span = 0.0;         // the peak, between samples: that many periods
            double similarity = 0.0;
        };

        std::vector<Peak> peaks;
        auto best = 0.0;
        const auto peakReach = std::max (1, static_cast<int> (period / 8.0));

        for (auto periods = std::max (1, static_cast<int> (std::ceil (shortest / period))); periods * period <= longest; ++periods)
        {
            const auto span = SelfSimilarity::peakNear (similarity, periods * period, peakReach);
            const auto length = static_cast<int> (std::lround (span));

            if (length < 1 || length + 1 >= static_cast<int> (similarity.size()))
                break;

            const auto value = similarity[static_cast<size_t> (length)];
            peaks.push_back ({ length, periods, span, value });
            best = std::max (best, value);
        }

        std::sort (peaks.begin(), peaks.end(), [] (const Peak& a, const Peak& b) { return a.length > b.length; });

        struct Candidate
        {
            int start = 0, length = 0, periods = 0, crossfade = 0;
            double span = 0.0;
            float distance = 2.0f;
        };

        // Matched: the longest loop nearly as alike as the best whose waveform and level match
        // at the wrap, with the short crossfade. Blended, for a sound that never quite repeats
        // (an ensemble, a pad, chorus): the longest loop of whole periods whose levels match,
        // at its closest start, with a long crossfade to blend what differs.
        const auto longestLoop = [&] (bool blended)
        {
            int tried = 0;

            // Blended loops are tried over the whole range of lengths, longest first.
            const auto stride = blended ? std::max<size_t> (1, peaks.size() / lengthsTried) : 1;

            for (size_t n = 0; n < peaks.size(); n += stride)
            {
                const auto& peak = peaks[n];

                if ((! blended && peak.similarity < best - nearTheBest)
                    || std::abs (1200.0 * std::log2 (peak.length / peak.span)) > LoopJudge::mostCents)
                    continue;

                if (++tried > lengthsTried)
                    break;

                const auto fade = blended ? std::min (std::max (crossfade, seconds (rules.blendSeconds)), peak.length / 4)
                                          : std::min (crossfade, peak.length / 4);
                const auto earliest = std::max (r0 + fade, settledFrom) + halfWindow;
                const auto latest = r1 - peak.length - halfWindow;

                if (latest < earliest)
                    continue;

                Candidate here;
                const auto starts = blended ? 4 * startsPerLength : startsPerLength;

                for (int s = 0; s < starts; ++s)
                {
                    const auto start = earliest + static_cast<int> (static_cast<juce::int64> (latest - earliest) * s / (starts - 1));
                    const auto end = start + peak.length;

                    if (! levelsMatch (start, end, blended ? mostBlendedStepDb : mostLevelStepDb)
                        || LoopJudge::edgeAt (take, start) > mostEdge)
                        continue;

                    if (const auto d = distance (take, start, end, halfWindow); d < here.distance)
                        here = { start, peak.length, peak.periods, fade, peak.span, d };
                }

                if (here.distance <= rules.fairMatch || (blended && here.length > 0))
                    return here;
            }

            return Candidate {};
        };

        // A matched loop shorter than half a second repeats audibly where the sustain allows a
        // longer blended one (not when no crossfade is wanted: a blend is one).
        auto chosen = best >= rules.leastPeriodicity ? longestLoop (false) : Candidate {};

        if (chosen.length < seconds (rules.preferredLoop) && crossfade > 0)
            if (const auto blended = longestLoop (true); blended.length > chosen.length)
                chosen = blended;

        if (chosen.length == 0)
        {
            search.whyNone = "no loop point in the sustain matches in waveform and level (vibrato, tremolo or chorus that does not repeat within the note?)";
            return search;
        }

        // In tune where it is: the periods measured over the loop's own span. Where the sound
        // repeats best there over a slightly different span, the loop takes that.
        auto span = LoopJudge::measuredSpan (take, chosen.start, chosen.start + chosen.length, period);

        if (std::abs (1200.0 * std::log2 (chosen.length / span)) > 0.5 * LoopJudge::mostCents
            && chosen.start + static_cast<int> (std::lround (span)) <= r1)
        {
            chosen.length = static_cast<int> (std::lround (span));
            span = LoopJudge::measuredSpan (take, chosen.start, chosen.start + chosen.length, period);
        }

        SustainLoop loop;
        loop.start = chosen.start;
        loop.end = chosen.start + chosen.length;
        loop.crossfade = chosen.crossfade;
        loop.periods = chosen.periods;
        loop.period = period;
        loop.cents = 1200.0 * std::log2 (chosen.length / span);
        loop.click = LoopJudge::clickScore (take, loop.start, loop.end);
        search.loop = loop;
        return search;
    }

    void bakeCrossfade (juce::AudioBuffer<float>& take, SustainLoop& loop)
    {
        const auto fade = std::min ({ loop.crossfade, loop.start, loop.length() });

        // The fade keeps the power of what it blends: linear for audio alike in phase, equal
        // power for unrelated audio, and in between as the two sides correlate.
        double cross = 0.0, early = 0.0, late = 0.0;

        for (int ch = 0; ch < take.getNumChannels(); ++ch)
        {
            const auto* x = take.getReadPointer (ch);

            for (int i = 0; i < fade; ++i)
            {
                const double outgoing = x[loop.end - fade + i], incoming = x[loop.start - fade + i];
                cross += outgoing * incoming;
                early += outgoing * outgoing;
                late += incoming * incoming;
            }
        }

        const auto correlation = early > 0.0 && late > 0.0 ? juce::jlimit (0.0, 1.0, cross / std::sqrt (early * late)) : 1.0;
        std::vector<std::pair<float, float>> gains (static_cast<size_t> (std::max (0, fade)));

        for (int i = 0; i < fade; ++i)
        {
            // in^2 + out^2 + 2 r in out = 1, the incoming side rising on a quarter sine.
            const auto in = std::sin (0.5 * juce::MathConstants<double>::pi * (i + 1) / fade);
            const auto out = -correlation * in + std::sqrt (std::max (0.0, 1.0 - in * in * (1.0 - correlation * correlation)));
            gains[static_cast<size_t> (i)] = { static_cast<float> (out), static_cast<float> (in) };
        }

        for (int ch = 0; ch < take.getNumChannels() && fade > 0; ++ch)
        {
            auto* x = take.getWritePointer (ch);

            for (int i = 0; i < fade; ++i)
            {
                const auto [outGain, inGain] = gains[static_cast<size_t> (i)];
                auto& out = x[loop.end - fade + i];
                out = out * outGain + x[loop.start - fade + i] * inGain;
            }
        }

        loop.crossfade = fade;
        loop.click = LoopJudge::clickScore (take, loop.start, loop.end);

        if (loop.period > 0.0)
            loop.cents = 1200.0 * std::log2 (loop.length() / LoopJudge::measuredSpan (take, loop.start, loop.end, loop.period));
    }
}
