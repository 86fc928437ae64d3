// The audio thread's worst and mean block around each event that does work of its own: a capture
// that starts, splits or ends, an onset that opens a capture, and what the message thread asks
// for (stop, CLEAR, a mode switch, a matrix resize), in both detection modes, at 48 kHz / 64,
// 96 kHz / 32 and 192 kHz / 32. Each figure is a fraction of the block's real-time budget.
//
// Each iteration makes a fresh engine, plays it into the moment before the event untimed, then
// times the block in which the event happens: for the message thread's requests the next block,
// for the others the first block after which the engine's capture state has changed. The blocks
// of the timed part before the event are reported too (`before…`): work spread ahead of an event
// (an onset's decision) lands there.

#include "engine/CaptureEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <pthread.h>

namespace
{
    using corvel::DetectionMode;

    enum class Event { captureStart, split, endShort, endLong, onsetStart, stop, clear, modeSwitch, resize };

    struct Setup
    {
        double rate;
        int blockSize;
    };

    constexpr Setup setups[] = { { 48000.0, 64 }, { 96000.0, 32 }, { 192000.0, 32 } };

    /** A decaying hit (or a sustained tone) into the buffer from `start`, on both channels; a
        phase of a quarter turn starts it at full height, as a struck drum does. */
    void addHit (juce::AudioBuffer<float>& signal, int start, float amplitude, double rate, double decaySeconds, double seconds,
                 double phase = 0.0)
    {
        const auto end = std::min (signal.getNumSamples(), start + static_cast<int> (seconds * rate));

        for (int i = start; i < end; ++i)
        {
            const auto t = (i - start) / rate;
            const auto v = static_cast<float> (amplitude * std::exp (-t / decaySeconds) * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + phase));
            signal.addSample (0, i, v);
            signal.addSample (1, i, 0.7f * v);
        }
    }

    /** The input for the event: what is played before it (untimed), and when the timed part
        begins; the timed part is the rest. */
    struct Script
    {
        juce::AudioBuffer<float> input;
        int timedFrom = 0;
        std::function<void (corvel::CaptureEngine&)> action; // asked for just before the timed part
    };

    Script scriptFor (Event event, double rate)
    {
        const auto seconds = [rate] (double s) { return static_cast<int> (s * rate); };
        Script script;
        script.input.setSize (2, seconds (event == Event::endLong ? 6.0 : 1.5));
        script.input.clear();

        switch (event)
        {
            case Event::captureStart:
            case Event::onsetStart:
                addHit (script.input, seconds (1.0), 0.5f, rate, 0.05, 0.3);
                script.timedFrom = seconds (0.95);
                script.input.setSize (2, seconds (1.15), true);
                break;

            case Event::split:
                addHit (script.input, seconds (0.5), 0.3f, rate, 0.5, 1.0);
                addHit (script.input, seconds (0.8), 0.9f, rate, 0.05, 0.3, juce::MathConstants<double>::halfPi);
                script.timedFrom = seconds (0.75);
                script.input.setSize (2, seconds (0.95), true);
                break;

            case Event::endShort:
                addHit (script.input, seconds (0.1), 0.5f, rate, 0.03, 0.15);
                script.timedFrom = seconds (0.5);
                break;

            case Event::endLong:
                addHit (script.input, seconds (0.1), 0.5f, rate, 1000.0, 5.5);
                script.timedFrom = seconds (5.0);
                break;

            case Event::stop:
            case Event::clear:
            case Event::modeSwitch:
            case Event::resize:
                // Mid-capture, the moment the message thread acts: the next block takes it up.
                addHit (script.input, seconds (0.5), 0.5f, rate, 0.5, 1.0);
                script.timedFrom = seconds (1.0);
                script.input.setSize (2, seconds (1.05), true);
                break;
        }

        switch (event)
        {
            case Event::stop:       script.action = [] (corvel::CaptureEngine& e) { e.setListening (false); }; break;
            case Event::clear:      script.action = [] (corvel::CaptureEngine& e) { e.clearSamples(); }; break;
            case Event::modeSwitch: script.action = [] (corvel::CaptureEngine& e)
                                    {
                                        e.setDetectionMode (e.getDetectionMode() == DetectionMode::level ? DetectionMode::onset : DetectionMode::level);
                                    }; break;
            case Event::resize:     script.action = [] (corvel::CaptureEngine& e) { e.setMatrixDimensions (2, 1); }; break;
            case Event::captureStart:
            case Event::split:
            case Event::endShort:
            case Event::endLong:
            case Event::onsetStart:
                break; // the input alone makes these
        }

        return script;
    }

    void BM_EventBlock (benchmark::State& state)
    {
        const auto event = static_cast<Event> (state.range (0));
        const auto setup = setups[static_cast<size_t> (state.range (1))];
        const auto mode = state.range (2) != 0 ? DetectionMode::onset : DetectionMode::level;
        const auto script = scriptFor (event, setup.rate);
        const auto budget = setup.blockSize / setup.rate;

        // As an audio thread runs in a host, where the system allows it.
        sched_param priority {};
        priority.sched_priority = 70;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

        juce::AudioBuffer<float> block (2, setup.blockSize);
        double worst = 0.0, total = 0.0, worstBefore = 0.0, totalBefore = 0.0;
        int events = 0, blocksBefore = 0;

        for (auto _ : state)
        {
            corvel::CaptureEngine engine;
            engine.prepare (setup.rate, 2);
            engine.setDetectionMode (mode);
            engine.setListening (true);
            double eventTime = -1.0;
            auto acted = false;

            for (int offset = 0; offset + setup.blockSize <= script.input.getNumSamples(); offset += setup.blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, script.input, c, offset, setup.blockSize);

                const auto timed = offset >= script.timedFrom;

                if (timed && ! acted && script.action)
                {
                    script.action (engine);
                    acted = true;
                }

                const auto capturingBefore = engine.isCapturing();
                const auto acceptedBefore = engine.getCaptureStats().acceptedCaptures;
                const auto start = std::chrono::steady_clock::now();
                engine.process (block, 2, 2);
                const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                const auto changed = engine.isCapturing() != capturingBefore || engine.getCaptureStats().acceptedCaptures != acceptedBefore;

                if (timed && eventTime < 0.0 && (script.action || changed))
                {
                    eventTime = seconds;
                }
                else if (timed && eventTime < 0.0)
                {
                    worstBefore = std::max (worstBefore, seconds);
                    totalBefore += seconds;
                    ++blocksBefore;
                }

                engine.waitForPendingCaptures(); // untimed: the worker is not the audio thread
            }

            if (eventTime < 0.0)
            {
                state.SkipWithError ("the event did not happen");
                break;
            }

            state.SetIterationTime (eventTime);
            worst = std::max (worst, eventTime);
            total += eventTime;
            ++events;
        }

        state.counters["worstBudgetFraction"] = worst / budget;
        state.counters["meanBudgetFraction"] = events > 0 ? total / events / budget : 0.0;
        state.counters["beforeWorstFraction"] = worstBefore / budget;
        state.counters["beforeMeanFraction"] = blocksBefore > 0 ? totalBefore / blocksBefore / budget : 0.0;
    }

    void eventArguments (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "event", "setup", "onset" });

        for (int event = 0; event <= static_cast<int> (Event::resize); ++event)
            for (int setup = 0; setup < 3; ++setup)
                for (int onset = 0; onset < 2; ++onset)
                    if (static_cast<Event> (event) != Event::onsetStart || onset == 1)
                        b->Args ({ event, setup, onset });
    }
}

// event: 0 capture start, 1 split, 2 end of a 0.5 s capture, 3 end of a 5 s one, 4 onset start,
// 5 stop, 6 CLEAR, 7 mode switch, 8 matrix resize. setup: 0 48 kHz / 64, 1 96 kHz / 32,
// 2 192 kHz / 32. onset: 0 Level mode, 1 Onset mode.
BENCHMARK (BM_EventBlock)->Apply (eventArguments)->Iterations (40)->UseManualTime()->Unit (benchmark::kMicrosecond);
