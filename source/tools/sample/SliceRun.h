#pragma once

#include "SamplingPlan.h"
#include "TakeResult.h"
#include "TakeSlicer.h"
#include "engine/instruments/Instrument.h"
#include "engine/loops/LoopFinder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

namespace corvel
{
    struct SliceOptions
    {
        juce::File folder;
        juce::String name = "instrument";
        bool resume = false;                    // keep the takes the folder's journal lists as done
        std::optional<float> gainDb;            // one gain for the whole instrument
        std::optional<float> normalizeDb;       // or: the gain that brings the loudest take's peak here
        int formats = instrumentFormat::sfz | instrumentFormat::decentSampler;
        SliceRules rules;
        std::optional<LoopRules> loops = LoopRules {};   // none: no sustain loops
        const std::atomic<bool>* stop = nullptr;         // set: the run ends after the take it is on, unfinished
    };

    /** What a run measured and made: the contents of report.json. */
    struct SliceReport
    {
        juce::String name;                      // the base name the files really have
        double sampleRate = 0.0;
        int channels = 0;
        double latencyMs = 0.0;
        double latencySpreadMs = 0.0;
        float noiseFloorDb = -96.0f;
        float gainDb = 0.0f;
        std::vector<TakeResult> takes;
        juce::StringArray warnings;
        juce::StringArray instrumentFiles;
        int resumedTakes = 0;

        int flaggedTakes() const;
        juce::var toJson() const;
    };

    /**
        Cuts a recording of a sampling plan into takes, whatever played it. The latency is measured
        once, from the calibration notes; every take then starts at its note-on plus that latency
        less the pre-margin, and ends when its level has stayed near the noise floor (measured
        before the calibration notes) for the quiet time, or at the plan's maximum tail. Each
        take is written as a 24-bit WAV file with its root key, checked (pitch, silence,
        clipping), and noted in a journal, so that a killed run can resume where it stopped and
        end with the same files. The report and the instrument files come last.
    */
    namespace SliceRun
    {
        /** Called after each take with how many of the plan's takes are done. */
        using Progress = std::function<void (int done, int total)>;

        juce::Result run (const SamplingPlan&, juce::AudioFormatReader& recording, const SliceOptions&, SliceReport&,
                          const Progress& progress = {});

        /** The latency the plan's calibration notes measure in a recording (seconds), or none
            when none of them sounded. */
        std::optional<double> latencyOf (const SamplingPlan&, juce::AudioFormatReader& recording, const SliceRules&);

        /** The sample file of a take, relative to the output folder. */
        juce::String takeFileName (const juce::String& name, const SamplingPlan::Take&);

        constexpr const char* journalFileName = "journal.jsonl";
        constexpr const char* reportFileName = "report.json";
    }
}
