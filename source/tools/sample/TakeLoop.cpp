/*
 * Gives a sliced take a sustain loop: LoopFinder picks it, its crossfade is baked into a copy of
 * the audio, and its length is rescaled by its cents error before the result either takes the loop
 * and the faded audio or records why there is none.
 */
#include "TakeLoop.h"

#include <cmath>

namespace corvel
{
    void loopTake (TakeResult& result, juce::AudioBuffer<float>& audio, double rate, float pitch, int onset, int noteOff,
                   const LoopRules& rules)
    {
        const auto search = LoopFinder::find (audio, rate, pitch, onset, noteOff, rules);
        result.sustains = search.steady;

        if (! search.loop.has_value())
        {
            result.noLoop = search.whyNone;
            return;
        }

        auto loop = *search.loop;
        // The loop may neither pass the buffer nor end within releaseGuard seconds of note-off.
        const auto lastEnd = std::min (audio.getNumSamples(), noteOff - static_cast<int> (std::lround (rules.releaseGuard * rate)));
        juce::AudioBuffer<float> faded;

        for (int attempt = 0;; ++attempt)
        {
            faded.makeCopyOf (audio);
            LoopFinder::bakeCrossfade (faded, loop);

            // For example, a 1000-sample loop at +12 cents becomes 1000 / 2^0.01 ≈ 993 samples.
            const auto length = static_cast<int> (std::lround (loop.length() / std::pow (2.0, loop.cents / 1200.0)));

            // Four attempts at most; a rescaled end past lastEnd keeps the last loop tried.
            if (std::abs (loop.cents) <= LoopJudge::mostCents || attempt == 3 || loop.start + length > lastEnd)
                break;

            loop.end = loop.start + length;
        }

        if (loop.click >= 1.0f)
        {
            result.noLoop = "the best loop found still clicks (score " + juce::String (loop.click, 2) + ")";
            return;
        }

        if (std::abs (loop.cents) > LoopJudge::mostCents)
        {
            result.noLoop = "the best loop found is " + juce::String (loop.cents, 2) + " cents from whole periods: it would drift";
            return;
        }

        // The audio is replaced only once the loop passes both the click and drift checks.
        audio = std::move (faded);
        result.loop = TakeResult::Loop { loop.start, loop.lastSample(), loop.crossfade, loop.cents, loop.click };
    }
}
