// Engine performance, reported as ratios: throughput as a multiple of real time and how many
// captures per second the worker finishes. (The audio thread's block around each event is in
// BlockBenchmarks.cpp.)

#include "engine/CaptureEngine.h"
#include "engine/capture/SplitSearch.h"
#include "engine/onset/AubioOnsets.h"
#include "engine/onset/BandNovelty.h"
#include "engine/onset/InputAnalysis.h"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
    // Returns an engine ready to capture: prepared for stereo at the given rate, put in the chosen
    // mode, and only then set listening; the caller owns it through the pointer.
    std::unique_ptr<corvel::CaptureEngine> makeEngine (double rate, corvel::DetectionMode mode = corvel::DetectionMode::level)
    {
        auto engine = std::make_unique<corvel::CaptureEngine>();
        engine->prepare (rate, 2);
        engine->setDetectionMode (mode);
        engine->setListening (true);
        return engine;
    }

    /** Stereo hits every 60 to 400 ms, some landing on the ring of the previous one. */
    juce::AudioBuffer<float> hitRichMaterial (double rate, double seconds)
    {
        // A fixed seed, so every run and every benchmark that calls this gets the same hits.
        juce::Random random (42);
        const auto length = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();

        for (int position = 0; position < length;)
        {
            const auto amplitude = 0.05f + 0.9f * random.nextFloat();
            // The decay constant in samples, 10 to 90 ms: at 48 kHz, 480 to 4320 samples.
            const auto decay = static_cast<float> ((0.01 + 0.08 * random.nextDouble()) * rate);
            // Five decay constants, after which the hit has fallen to about 0.7% of its start;
            // clipped at the buffer's end.
            const auto hitLength = std::min (length - position, static_cast<int> (decay * 5.0f));

            for (int i = 0; i < hitLength; ++i)
            {
                // The sine's frequency is fixed per sample, so it depends on the rate: at 48 kHz,
                // 0.07 × 48000 / 2π ≈ 535 Hz.
                const auto v = amplitude * std::exp (-static_cast<float> (i) / decay) * std::sin (0.07f * static_cast<float> (i));
                signal.addSample (0, position + i, v);
                signal.addSample (1, position + i, 0.7f * v);
            }

            // The next hit starts 60 to 400 ms later, while a hit can ring up to 450 ms, so hits
            // can overlap; addSample sums them.
            position += static_cast<int> ((0.06 + 0.34 * random.nextDouble()) * rate);
        }

        return signal;
    }

    /** A sustained tone cut at 5 s by length, or a 0.15 s note ended by 350 ms of silence. */
    juce::AudioBuffer<float> oneCapture (double rate, bool fiveSeconds)
    {
        const auto length = static_cast<int> ((fiveSeconds ? 5.2 : 0.6) * rate);
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();
        // In the short case only the first 0.15 s sounds and the rest of the buffer stays zero.
        const auto sounding = fiveSeconds ? length : static_cast<int> (0.15 * rate);

        for (int i = 0; i < sounding; ++i)
        {
            // The five-second tone sits on a 0.1 offset; the short note has none.
            const auto v = 0.5f * std::sin (0.03f * static_cast<float> (i)) + (fiveSeconds ? 0.1f : 0.0f);
            signal.setSample (0, i, v);
            signal.setSample (1, i, v);
        }

        return signal;
    }

    void BM_ListeningThroughput (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        const auto blockSize = static_cast<int> (state.range (0));
        const auto mode = state.range (1) != 0 ? corvel::DetectionMode::onset : corvel::DetectionMode::level;
        // 20 s of material made once, outside the timed loop.
        const auto signal = hitRichMaterial (rate, 20.0);
        auto engine = makeEngine (rate, mode);
        juce::AudioBuffer<float> block (2, blockSize);
        int64_t processed = 0;

        for (auto _ : state)
        {
            for (int offset = 0; offset < signal.getNumSamples(); offset += blockSize)
            {
                // A short last block is allowed for, though at 48 kHz 960000 samples divide evenly
                // by both 64 and 512.
                const auto count = std::min (blockSize, signal.getNumSamples() - offset);
                // Shrinking or regrowing the block with avoidReallocating set keeps its memory, so
                // resizing does not allocate inside the timed loop.
                block.setSize (2, count, false, false, true);
                block.copyFrom (0, 0, signal, 0, offset, count);
                block.copyFrom (1, 0, signal, 1, offset, count);
                engine->process (block, 2, 2);

                // Once the engine stops listening on its own, timing pauses, so waiting for the
                // worker and clearing are not counted.
                if (! engine->isListening())
                {
                    // A full matrix: the user saves, clears and goes on listening.
                    state.PauseTiming();
                    engine->waitForPendingCaptures();
                    engine->clearSamples();
                    engine->setListening (true);
                    state.ResumeTiming();
                }
            }

            processed += signal.getNumSamples();
        }

        // kIsRate divides by elapsed time, giving seconds of audio per second of work: 20 s
        // processed in 10 ms reads as 2000.
        state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (processed) / rate, benchmark::Counter::kIsRate);
    }

    /** aubio's onset detector alone over the same material, hop by hop, as aubioonset runs it: the
        yardstick for the Onset mode's own cost. */
    void BM_AubioOnsetAlone (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        constexpr uint_t hop = 256;
        const auto signal = hitRichMaterial (rate, 20.0);
        // A window of 512 samples advanced by 256 at a time, with aubio's default detection
        // method.
        auto* onset = new_aubio_onset ("default", 2 * hop, hop, static_cast<uint_t> (rate));
        auto* input = new_fvec (hop);
        auto* output = new_fvec (1);
        int64_t processed = 0;

        for (auto _ : state)
        {
            // Only whole hops are fed; at 48 kHz the 960000 samples make exactly 3750.
            for (int offset = 0; offset + static_cast<int> (hop) <= signal.getNumSamples(); offset += static_cast<int> (hop))
            {
                // The two channels are averaged into the single mono hop aubio reads.
                for (uint_t i = 0; i < hop; ++i)
                    input->data[i] = 0.5f * (signal.getSample (0, offset + static_cast<int> (i)) + signal.getSample (1, offset + static_cast<int> (i)));

                aubio_onset_do (onset, input, output);
                // Keeps the detector's output alive, so the call cannot be dropped as unused.
                benchmark::DoNotOptimize (output->data[0]);
            }

            processed += signal.getNumSamples();
        }

        // Freed only after the timed loop, in the reverse order of creation.
        del_fvec (output);
        del_fvec (input);
        del_aubio_onset (onset);
        state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (processed) / rate, benchmark::Counter::kIsRate);
    }

    /** Onset mode's parts alone over the same material, each as the detector feeds it: where
        its time goes. 0: the DC filter, levels and mono mix; 1: aubio's detection function and
        peak picking; 2: the band reporter. */
    void BM_OnsetPart (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        constexpr int block = corvel::InputAnalysis::maxSamples, hop = 256;
        const auto part = state.range (0);
        const auto signal = hitRichMaterial (rate, 20.0);
        // Rounded down to whole blocks, so every block below is full.
        const auto length = signal.getNumSamples() / block * block;

        corvel::InputAnalysis analysis;
        analysis.prepare (rate, 2);
        std::vector<float> levels (block), mono (static_cast<size_t> (length)), attack (block);

        // The mono mix is computed once, untimed, so parts 1 and 2 read prepared input instead of
        // paying for the analysis.
        for (int offset = 0; offset < length; offset += block)
        {
            const float* channels[] { signal.getReadPointer (0, offset), signal.getReadPointer (1, offset) };
            analysis.process (channels, 2, block, levels.data(), mono.data() + offset, attack.data());
        }

        corvel::AubioOnsets onsets;
        onsets.prepare (hop, rate);
        corvel::BandNovelty bands;
        bands.prepare (rate);
        int64_t processed = 0;

        for (auto _ : state)
        {
            // Each iteration starts the detectors from the same state.
            onsets.reset();
            bands.reset();

            for (int offset = 0; offset < length; offset += block)
            {
                if (part == 0)
                {
                    const float* channels[] { signal.getReadPointer (0, offset), signal.getReadPointer (1, offset) };
                    analysis.process (channels, 2, block, levels.data(), mono.data() + offset, attack.data());
                }
                else if (part == 1)
                {
                    // Fills the detector's hop buffer with the first 256 mono samples of this
                    // block.
                    std::copy (mono.data() + offset, mono.data() + offset + hop, onsets.hopInput());
                    benchmark::DoNotOptimize (onsets.processHop());
                }
                else
                {
                    for (int i = 0; i < block;)
                    {
                        // Each call stops at or before the band reporter's next hop boundary; the
                        // third argument is the absolute sample position at the end of the step.
                        const auto step = std::min (block - i, bands.samplesToHopEnd());
                        benchmark::DoNotOptimize (bands.add (mono.data() + offset + i, step, offset + i + step));
                        i += step;
                    }
                }
            }

            processed += length;
        }

        state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (processed) / rate, benchmark::Counter::kIsRate);
    }

    void BM_WorkerCapturesPerSecond (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        // Argument 1 times the five-second take, 0 the short note.
        const auto capture = oneCapture (rate, state.range (0) != 0);
        corvel::MatrixControl control;
        corvel::SampleStore store (control);
        int64_t finished = 0;

        for (auto _ : state)
        {
            // Trimming is inside the timed loop, so its cost counts toward each capture.
            auto trimmed = corvel::trimCapture (capture, capture.getNumSamples(), 0, rate);
            bool full = false;

            // When the matrix refuses the take, the store is cleared and admission retried; that
            // clear is timed too.
            if (control.admit (control.load().epoch, full) != corvel::MatrixControl::Admission::accepted)
            {
                store.clear();
                control.admit (control.load().epoch, full);
            }

            // The take is added under the epoch just admitted.
            store.add (std::move (trimmed), rate, control.load().epoch);
            ++finished;
        }

        state.counters["capturesPerSecond"] = benchmark::Counter (static_cast<double> (finished), benchmark::Counter::kIsRate);
    }

    /** The split search alone over its span at 192 kHz (12 ms, windows of 0.7 ms), and the
        levels it reads from a stereo capture: the bulk of a split's block. */
    void BM_SplitSearch (benchmark::State& state)
    {
        // The registered span of 2304 is 12 ms at 192 kHz, and a half-width of 67 gives windows of
        // 135 samples, about 0.7 ms.
        const auto n = static_cast<int> (state.range (0));
        const auto halfWidth = static_cast<int> (state.range (1));
        juce::AudioBuffer<float> capture (2, n);
        juce::Random random (5);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                capture.setSample (c, i, random.nextFloat() * std::exp (-static_cast<float> (i) / static_cast<float> (n)));

        corvel::SplitSearch search;
        search.prepare (n);
        std::vector<float> levels (static_cast<size_t> (n));

        for (auto _ : state)
        {
            // The levels are recomputed each iteration, so their cost is timed along with the
            // search.
            corvel::frameLevels (capture.getArrayOfReadPointers(), 2, 0, n, levels.data());
            benchmark::DoNotOptimize (search.quietestPoint (levels.data(), n, halfWidth));
        }
    }
}

// Both block sizes in each detection mode; the second argument picks Onset mode when nonzero.
BENCHMARK (BM_ListeningThroughput)->ArgNames ({ "block", "onset" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SplitSearch)->ArgNames ({ "span", "halfWidth" })->Args ({ 2304, 67 })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AubioOnsetAlone)->Unit (benchmark::kMillisecond);
// Runs parts 0, 1 and 2 as separate benchmarks.
BENCHMARK (BM_OnsetPart)->ArgName ("part")->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WorkerCapturesPerSecond)->ArgName ("fiveSeconds")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

// Gives this benchmark file its own main.
BENCHMARK_MAIN();
