// corvel-sample's `play`: how many times faster than real time a plan is played into a light
// synth (synthv1, LV2) offline, loading the plug-in included. "xRealTime" is seconds of plan
// per second of wall time.

#include "PluginPlayer.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
    corvel::SamplingPlan benchmarkPlan()
    {
        corvel::SamplingPlan plan;
        plan.lowKey = 48;
        plan.highKey = 72;
        plan.step = 6;
        plan.velocities = { 64, 127 };
        plan.roundRobins = 2;
        plan.hold = 1.0;
        plan.maxTail = 2.0;
        plan.build();
        return plan;
    }

    void playIntoSynthv1 (benchmark::State& state)
    {
        setenv ("QT_QPA_PLATFORM", "offscreen", 0);
        static const juce::ScopedJuceInitialiser_GUI juce;
        const auto plan = benchmarkPlan();
        const juce::TemporaryFile recording (".wav");
        corvel::PluginPlayer::Settings settings;
        settings.blockSize = static_cast<int> (state.range (0));

        for (auto _ : state)
        {
            const auto result = corvel::PluginPlayer::play ("http://synthv1.sourceforge.net/lv2", plan, settings, recording.getFile(), {});

            if (result.failed())
            {
                state.SkipWithError (result.getErrorMessage().toRawUTF8());
                return;
            }
        }

        state.counters["xRealTime"] = benchmark::Counter (plan.length + corvel::PluginPlayer::extraSeconds,
                                                          benchmark::Counter::kIsIterationInvariantRate);
        state.counters["planSeconds"] = plan.length;
    }
}

BENCHMARK (playIntoSynthv1)->Arg (256)->Arg (1024)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
