#pragma once

#include "SamplingPlan.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace corvel
{
    /**
        Plays a sampling plan into an instrument plug-in offline, as fast as it renders, and
        records what it plays as a 32-bit float WAV file (its first one or two outputs). The
        plug-in gets MIDI only: notes, and the plan's program change. Loading can crash a
        plug-in, so corvel-sample runs this in a child process of its own.
    */
    namespace PluginPlayer
    {
        struct Settings
        {
            double sampleRate = 48000.0;
            int blockSize = 256;
        };

        struct Events
        {
            std::function<void (const juce::String& pluginName, int outputs)> loaded;
            std::function<void (double fraction)> progress;
            std::function<void()> recorded;   // the recording is complete; the plug-in is unloaded next
        };

        /** PLUGIN: an LV2 plug-in's URI, or the path of a VST3 bundle. */
        juce::Result play (const juce::String& plugin, const SamplingPlan&, const Settings&, const juce::File& recording,
                           const Events& events);

        /** An installed instrument plug-in. */
        struct Instrument
        {
            juce::String format;       // "LV2" or "VST3"
            juce::String identifier;   // what play() takes: the LV2 URI or the VST3 bundle's path
            juce::String name;
        };

        /** The instrument plug-ins in the standard folders (LV2_PATH's or the usual LV2 folders;
            ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3), by name. Loading a VST3 bundle to
            read it can crash: corvel-sample runs this in a process of its own too. */
        std::vector<Instrument> findInstruments();

        /** Extra recording after the plan's end, for a late instrument's last tail. */
        constexpr double extraSeconds = 1.0;
    }
}
