#pragma once

#include "SegmentedRecording.h"
#include "SliceRun.h"

#include <optional>

namespace corvel
{
    /**
        The recordings a sampling run was made of, kept beside them (run.json): the first from the
        plan's start, then one for each time the run was resumed, from the first take the one
        before had not recorded whole. A resumed part plays the calibration notes again, so its
        own latency is measured; the parts are then read as one recording of the whole plan.
    */
    struct RunSegments
    {
        struct Segment
        {
            juce::String file;       // in the run's folder
            int firstTake = 0;
            double shift = 0.0;      // seconds its takes lie earlier than in the whole plan
        };

        std::vector<Segment> segments;

        static constexpr const char* fileName = "run.json";

        bool write (const juce::File& folder) const;
        static std::optional<RunSegments> read (const juce::File& folder);

        /** The file the next part is recorded into: recording.wav, recording-2.wav... */
        juce::String nextFileName() const;

        /** The first of the plan's takes that a part did not record whole (the plan's take count
            when it recorded them all), from the part's length. */
        static int nextTake (const SamplingPlan& whole, const Segment&, juce::int64 recordedSamples, double sampleRate);

        /** The parts read as one recording of the whole plan, each aligned by the latency its own
            calibration notes measure. Fails when a part cannot be read. */
        juce::Result open (const SamplingPlan& whole, const juce::File& folder, const SliceRules&,
                           std::unique_ptr<juce::AudioFormatReader>& recording) const;
    };
}
