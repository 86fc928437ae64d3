// The sustain loop search, reported as a share of the take's own duration: slicing a plan must
// stay far quicker than recording it.

#include "engine/loops/LoopFinder.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    constexpr double rate = 48000.0;

    /** A stereo note held `held` seconds: three voices a few cents apart, and for an ensemble
        that never repeats, breath. */
    juce::AudioBuffer<float> heldNote (double frequency, double held, bool breath)
    {
        const auto length = static_cast<int> ((held + 0.5) * rate);
        juce::AudioBuffer<float> audio (2, length);
        juce::Random random (3);
        const double detune[] = { 0.0, 7.0, -11.0 };

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            auto value = 0.0;

            for (const auto cents : detune)
            {
                const auto phase = juce::MathConstants<double>::twoPi * frequency * std::pow (2.0, cents / 1200.0) * t;
                value += std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase);
            }

            value *= 0.1 * std::min (1.0, t / 0.05) * (t < held ? 1.0 : std::exp (-(t - held) / 0.05));

            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, static_cast<float> (value + (breath ? 0.15 * (random.nextDouble() * 2.0 - 1.0) : 0.0)));
        }

        return audio;
    }

    // Arguments: held seconds, and whether the note breathes (the blended search, the longer one).
    void BM_LoopSearch (benchmark::State& state)
    {
        const auto held = static_cast<double> (state.range (0));
        const auto take = heldNote (110.0, held, state.range (1) != 0);
        const auto noteOff = static_cast<int> (held * rate);

        for (auto _ : state)
        {
            auto search = corvel::LoopFinder::find (take, rate, 110.0, 0, noteOff);

            if (search.loop.has_value())
            {
                juce::AudioBuffer<float> faded (take);
                corvel::LoopFinder::bakeCrossfade (faded, *search.loop);
            }

            benchmark::DoNotOptimize (search);
        }

        // Seconds of search per second of take.
        const auto takeSeconds = take.getNumSamples() / rate;
        state.counters["share_of_take"] = benchmark::Counter (static_cast<double> (state.iterations()) * takeSeconds,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK (BM_LoopSearch)->ArgNames ({ "held", "breath" })->Args ({ 3, 0 })->Args ({ 3, 1 })->Args ({ 8, 0 })->Args ({ 8, 1 })
    ->Unit (benchmark::kMillisecond);
