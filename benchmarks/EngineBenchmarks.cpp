// Engine performance, reported as ratios: throughput as a multiple of real time, and the worst
// block that finishes a capture as a fraction of that block's real-time budget.

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
    constexpr double rate = 48000.0;

    std::unique_ptr<VanekoautosamplerAudioProcessor> makeEngine (int blockSize)
    {
        auto engine = std::make_unique<VanekoautosamplerAudioProcessor>();
        engine->setRateAndBufferSizeDetails (rate, blockSize);
        engine->prepareToPlay (rate, blockSize);
        engine->setListening (true);
        return engine;
    }

    /** Stereo hits every 60 to 400 ms, some landing on the ring of the previous one. */
    juce::AudioBuffer<float> hitRichMaterial (double seconds)
    {
        juce::Random random (42);
        const auto length = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();

        for (int position = 0; position < length;)
        {
            const auto amplitude = 0.05f + 0.9f * random.nextFloat();
            const auto decay = static_cast<float> ((0.01 + 0.08 * random.nextDouble()) * rate);
            const auto hitLength = std::min (length - position, static_cast<int> (decay * 5.0f));

            for (int i = 0; i < hitLength; ++i)
            {
                const auto v = amplitude * std::exp (-static_cast<float> (i) / decay) * std::sin (0.07f * static_cast<float> (i));
                signal.addSample (0, position + i, v);
                signal.addSample (1, position + i, 0.7f * v);
            }

            position += static_cast<int> ((0.06 + 0.34 * random.nextDouble()) * rate);
        }

        return signal;
    }

    void BM_ListeningThroughput (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        const auto signal = hitRichMaterial (20.0);
        auto engine = makeEngine (blockSize);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int64_t processed = 0;

        for (auto _ : state)
        {
            for (int offset = 0; offset < signal.getNumSamples(); offset += blockSize)
            {
                const auto count = std::min (blockSize, signal.getNumSamples() - offset);
                block.setSize (2, count, false, false, true);
                block.copyFrom (0, 0, signal, 0, offset, count);
                block.copyFrom (1, 0, signal, 1, offset, count);
                engine->processBlock (block, midi);

                if (! engine->isListening())
                {
                    // A full matrix: the user saves, clears and goes on listening.
                    state.PauseTiming();
                    engine->clearSamples();
                    engine->setListening (true);
                    state.ResumeTiming();
                }
            }

            processed += signal.getNumSamples();
        }

        state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (processed) / rate, benchmark::Counter::kIsRate);
    }

    /** Times the one 64-sample block in which a capture of the given length finishes. */
    void BM_CaptureFinishBlock (benchmark::State& state)
    {
        constexpr int blockSize = 64;
        const auto fiveSeconds = state.range (0) != 0;
        const auto budget = blockSize / rate;

        // A sustained tone cut at 5 s by length, or a 0.15 s note ended by 350 ms of silence.
        const auto length = static_cast<int> ((fiveSeconds ? 5.2 : 0.6) * rate);
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();
        const auto sounding = fiveSeconds ? length : static_cast<int> (0.15 * rate);

        for (int i = 0; i < sounding; ++i)
        {
            const auto v = 0.5f * std::sin (0.03f * static_cast<float> (i)) + (fiveSeconds ? 0.1f : 0.0f);
            signal.setSample (0, i, v);
            signal.setSample (1, i, v);
        }

        juce::AudioBuffer<float> block (2, blockSize);
        double worst = 0.0, total = 0.0;
        int finishes = 0;

        for (auto _ : state)
        {
            auto engine = makeEngine (blockSize);
            juce::MidiBuffer midi;
            double worstThisRun = 0.0;

            for (int offset = 0; offset + blockSize <= length; offset += blockSize)
            {
                const auto storedBefore = engine->getCaptureStats().storedSamples;
                block.copyFrom (0, 0, signal, 0, offset, blockSize);
                block.copyFrom (1, 0, signal, 1, offset, blockSize);

                const auto start = std::chrono::steady_clock::now();
                engine->processBlock (block, midi);
                const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

                if (engine->getCaptureStats().storedSamples > storedBefore)
                {
                    worstThisRun = std::max (worstThisRun, seconds);
                    break;
                }
            }

            state.SetIterationTime (worstThisRun);
            worst = std::max (worst, worstThisRun);
            total += worstThisRun;
            ++finishes;
        }

        state.counters["worstBudgetFraction"] = worst / budget;
        state.counters["meanBudgetFraction"] = finishes > 0 ? total / finishes / budget : 0.0;
    }
}

BENCHMARK (BM_ListeningThroughput)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CaptureFinishBlock)->ArgName ("fiveSeconds")->Arg (1)->Arg (0)->UseManualTime()->Iterations (30)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
