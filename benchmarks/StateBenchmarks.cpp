// The takes in a host's state: how large the state is, how long taking and setting it take, and
// what the audio thread's blocks cost meanwhile. Two matrices: twelve 5 s stereo takes at 96 kHz
// (the most a state holds) and twelve 0.5 s stereo takes at 48 kHz (a drum's hits).
//
// Counters: stateMB, sizeFraction (the state's size over the takes' float audio), xRealTime (seconds
// of audio per second of work), worstBlockBudgetFraction and meanBlockBudgetFraction (the audio
// thread's blocks while the state is taken or set, 64 samples each, over their real-time budget).

#include "engine/CaptureEngine.h"
#include "engine/TakeSetBlock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <pthread.h>
#include <thread>

namespace
{
    using Clock = std::chrono::steady_clock;

    /** Twelve decaying stereo tones with a little noise, as real takes are. */
    std::vector<std::shared_ptr<corvel::CapturedSample>> makeTakes (double rate, double seconds)
    {
        std::vector<std::shared_ptr<corvel::CapturedSample>> takes;
        juce::Random random (7);
        const auto length = static_cast<int> (seconds * rate);

        for (int n = 0; n < corvel::matrix::maxStoredSamples; ++n)
        {
            auto take = std::make_shared<corvel::CapturedSample>();
            take->audio.setSize (2, length);
            const auto amplitude = 0.05f + 0.08f * static_cast<float> (n);

            for (int i = 0; i < length; ++i)
            {
                const auto t = i / rate;
                const auto tone = amplitude * std::exp (-t / (0.3 * seconds)) * std::sin (juce::MathConstants<double>::twoPi * (110.0 + 20.0 * n) * t);
                take->audio.setSample (0, i, static_cast<float> (tone) + 2.0e-4f * (random.nextFloat() - 0.5f));
                take->audio.setSample (1, i, static_cast<float> (0.7 * tone) + 2.0e-4f * (random.nextFloat() - 0.5f));
            }

            take->peak = take->audio.getMagnitude (0, length);
            take->rms = 0.3f * take->peak;
            take->sampleRate = rate;
            takes.push_back (std::move (take));
        }

        return takes;
    }

    /** An audio thread at real-time pace, 64-sample blocks of quiet input while listening,
        timing each block. At real-time priority where the system allows, as hosts run it. */
    class AudioThread
    {
    public:
        AudioThread (corvel::CaptureEngine& engineToRun, double rateToUse) : engine (engineToRun), rate (rateToUse)
        {
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            running.store (false);
            thread.join();
        }

        double worstFraction() const { return worst.load(); }
        double meanFraction() const  { return blocks.load() > 0 ? total.load() / blocks.load() : 0.0; }

    private:
        void run()
        {
            sched_param priority {};
            priority.sched_priority = 70;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

            constexpr int blockSize = 64;
            const auto budget = std::chrono::duration<double> (blockSize / rate);
            juce::AudioBuffer<float> block (2, blockSize);
            juce::Random random (3);
            auto next = Clock::now();

            while (running.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (c, i, 1.0e-4f * (random.nextFloat() - 0.5f));

                const auto start = Clock::now();
                engine.process (block, 2, 2);
                const auto fraction = std::chrono::duration<double> (Clock::now() - start) / budget;

                worst.store (std::max (worst.load(), fraction));
                total.store (total.load() + fraction);
                blocks.store (blocks.load() + 1);

                next += std::chrono::duration_cast<Clock::duration> (budget);
                std::this_thread::sleep_until (next);
            }
        }

        corvel::CaptureEngine& engine;
        const double rate;
        std::atomic<bool> running { true };
        std::atomic<double> worst { 0.0 }, total { 0.0 };
        std::atomic<long> blocks { 0 };
        std::thread thread;
    };

    struct Matrix
    {
        double rate, seconds;
    };

    Matrix matrixOf (const benchmark::State& state)
    {
        return state.range (0) == 0 ? Matrix { 96000.0, 5.0 } : Matrix { 48000.0, 0.5 };
    }

    /** A prepared engine holding a full matrix of takes, listening. */
    void holdTakes (corvel::CaptureEngine& engine, const Matrix& m)
    {
        engine.prepare (m.rate, 2);
        engine.restoreTakes (makeTakes (m.rate, m.seconds), {});
        engine.setListening (true);
    }

    void setCounters (benchmark::State& state, const Matrix& m, size_t stateBytes, const AudioThread& audio)
    {
        const auto audioSeconds = corvel::matrix::maxStoredSamples * m.seconds;
        const auto rawBytes = corvel::matrix::maxStoredSamples * m.seconds * m.rate * 2.0 * 4.0;
        state.counters["stateMB"] = static_cast<double> (stateBytes) / 1.0e6;
        state.counters["sizeFraction"] = static_cast<double> (stateBytes) / rawBytes;
        state.counters["xRealTime"] = benchmark::Counter (audioSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
        state.counters["worstBlockBudgetFraction"] = audio.worstFraction();
        state.counters["meanBlockBudgetFraction"] = audio.meanFraction();
    }

    /** A host takes the state: after a change, every take's record made anew (a new writer);
        again, with nothing changed, the writer's records as they are. */
    void BM_StateGet (benchmark::State& state)
    {
        const auto m = matrixOf (state);
        const auto again = state.range (1) != 0;
        corvel::CaptureEngine engine;
        holdTakes (engine, m);
        corvel::TakeSetBlock::Writer kept;

        if (again)
        {
            juce::MemoryOutputStream first;
            kept.write (first, engine.getContents().takes);
        }

        size_t bytes = 0;
        AudioThread audio (engine, m.rate);

        for (auto _ : state)
        {
            std::optional<corvel::TakeSetBlock::Writer> fresh;
            auto& writer = again ? kept : fresh.emplace();
            juce::MemoryOutputStream out;
            writer.write (out, engine.getContents().takes);
            bytes = out.getDataSize();
            benchmark::DoNotOptimize (out.getData());
        }

        setCounters (state, m, bytes, audio);
    }

    /** A host sets the state: the block read whole, then the takes restored into the matrix. */
    void BM_StateSet (benchmark::State& state)
    {
        const auto m = matrixOf (state);
        corvel::CaptureEngine engine;
        engine.prepare (m.rate, 2);
        corvel::TakeSetBlock::Writer writer;
        juce::MemoryOutputStream block;
        std::vector<corvel::SampleStore::KeptTake> kept;

        for (auto& take : makeTakes (m.rate, m.seconds))
            kept.push_back ({ take, false });

        writer.write (block, kept);
        engine.setListening (true);
        AudioThread audio (engine, m.rate);

        for (auto _ : state)
        {
            corvel::TakeSetBlock::Takes takes;
            juce::String problem;

            if (! corvel::TakeSetBlock::read (block.getData(), block.getDataSize(), 0, takes, problem))
                state.SkipWithError (problem.toRawUTF8());

            engine.restoreTakes (std::move (takes.takes), takes.saved);
        }

        setCounters (state, m, block.getDataSize(), audio);
    }
}

BENCHMARK (BM_StateGet)->ArgNames ({ "shortTakes", "again" })->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 })->Args ({ 1, 1 })
    ->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_StateSet)->ArgName ("shortTakes")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
