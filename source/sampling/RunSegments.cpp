/*
 * Keeps the list of recording files that a sampling run was split into by resuming, in a JSON file
 * in the run's folder. Each entry holds the plan take the segment begins at and the shift of its
 * resumed plan. write and read store and load the list, and nextFileName and nextTake name and
 * place a further segment. open joins the files into one SegmentedRecording, placing each later
 * part on the first part's timeline.
 */
#include "RunSegments.h"

#include "engine/RecordingFile.h"

#include <cmath>

namespace corvel
{
    namespace
    {
        // What a take's window may reach past its tail: the most latency a plan's recording may have.
        constexpr double latencyRoom = 0.3;
        // Where a resumed part takes over: this long before its first take's note-on, in the gap.
        constexpr double handOver = 0.1;
    }

    bool RunSegments::write (const juce::File& folder) const
    {
        juce::Array<juce::var> list;

        for (const auto& segment : segments)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("file", segment.file);
            object->setProperty ("firstTake", segment.firstTake);
            object->setProperty ("shift", segment.shift);
            list.add (juce::var (object));
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("segments", list);
        // False when the file could not be written.
        return folder.getChildFile (fileName).replaceWithText (juce::JSON::toString (juce::var (root)));
    }

    std::optional<RunSegments> RunSegments::read (const juce::File& folder)
    {
        const auto json = juce::JSON::parse (folder.getChildFile (fileName));
        const auto* list = json["segments"].getArray();

        // A missing or unparsable file and an empty list both mean there is no segment list.
        if (list == nullptr || list->isEmpty())
            return {};

        RunSegments result;

        for (const auto& item : *list)
        {
            Segment segment;
            segment.file = item["file"].toString();
            // A missing property converts to 0.
            segment.firstTake = static_cast<int> (item["firstTake"]);
            segment.shift = static_cast<double> (item["shift"]);

            // A file name only, never a path out of the folder.
            if (segment.file.isEmpty() || segment.file.containsAnyOf ("/\\") || segment.file.startsWith (".") || segment.firstTake < 0)
                return {};

            result.segments.push_back (segment);
        }

        return result;
    }

    juce::String RunSegments::nextFileName() const
    {
        // For example "recording.wav" first; with two segments already, "recording-3.wav".
        return segments.empty() ? "recording.wav" : "recording-" + juce::String (static_cast<int> (segments.size()) + 1) + ".wav";
    }

    int RunSegments::nextTake (const SamplingPlan& whole, const Segment& segment, juce::int64 recordedSamples, double sampleRate)
    {
        const auto recorded = static_cast<double> (recordedSamples) / sampleRate;
        // firstTake is clamped to 0..takes.size().
        auto take = juce::jlimit (0, static_cast<int> (whole.takes.size()), segment.firstTake);

        for (; take < static_cast<int> (whole.takes.size()); ++take)
        {
            const auto& note = whole.takes[static_cast<size_t> (take)].note;

            // A take needs its note, the plan's longest tail and room for latency recorded. With
            // note time 10 s, shift 0, duration 2 s and maxTail 1.5 s, it needs 13.8 s; with 13 s
            // recorded, this take is returned as the first to record again.
            if (note.time - segment.shift + note.duration + whole.maxTail + latencyRoom > recorded)
                break;
        }

        return take;
    }

    juce::Result RunSegments::open (const SamplingPlan& whole, const juce::File& folder, const SliceRules& rules,
                                    std::unique_ptr<juce::AudioFormatReader>& recording) const
    {
        std::vector<SegmentedRecording::Part> parts;
        double firstLatency = 0.0;

        for (size_t i = 0; i < segments.size(); ++i)
        {
            const auto& segment = segments[i];
            auto opened = RecordingFile::open (folder.getChildFile (segment.file));

            if (opened.reader == nullptr)
                return juce::Result::fail (segment.file + ": " + opened.error);

            SegmentedRecording::Part part;
            const auto rate = opened.reader->sampleRate;

            if (i > 0)
            {
                // Every later part must share the first part's sample rate.
                if (! juce::approximatelyEqual (rate, parts.front().reader->sampleRate))
                    return juce::Result::fail (segment.file + " was recorded at another sample rate than the run's start");

                // A note at time t of the whole plan sounds at t - shift + its part's latency there,
                // and belongs at t + the first part's latency on the whole plan's timeline.
                double shift = 0.0;
                const auto rest = whole.resumedFrom (segment.firstTake, shift);
                // When no latency can be measured in this part, the first part's is used, and the
                // offset reduces to the shift.
                const auto latency = SliceRun::latencyOf (rest, *opened.reader, rules).value_or (firstLatency);
                const auto takeAt = segment.firstTake < static_cast<int> (whole.takes.size())
                                        ? whole.takes[static_cast<size_t> (segment.firstTake)].note.time : whole.length;
                // The part takes over 0.1 s before its first note: takeAt 20 s at 48000 Hz gives
                // 955200.
                part.from = static_cast<juce::int64> (std::llround ((takeAt - handOver) * rate));
                // For example shift 12 s, firstLatency 0.05 s and latency 0.08 s at 48000 Hz give
                // 11.97 s, or 574560 samples.
                part.offset = static_cast<juce::int64> (std::llround ((segment.shift + firstLatency - latency) * rate));
            }
            else
            {
                // The first part's latency is measured against the whole plan, and is 0 when none
                // is found.
                firstLatency = SliceRun::latencyOf (whole, *opened.reader, rules).value_or (0.0);
            }

            part.reader = std::move (opened.reader);
            parts.push_back (std::move (part));
        }

        // This happens only when the list has no segments.
        if (parts.empty())
            return juce::Result::fail ("the run recorded nothing");

        recording = std::make_unique<SegmentedRecording> (std::move (parts));
        return juce::Result::ok();
    }
}
