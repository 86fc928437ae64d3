#include "SliceRun.h"

#include "InstrumentMapping.h"
#include "SliceJournal.h"
#include "TakeLoop.h"
#include "NoteOffEffect.h"
#include "engine/EngineConstants.h"
#include "engine/NoteFinder.h"
#include "engine/SafeFile.h"
#include "engine/SetExporter.h"
#include "engine/WavExporter.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace corvel::SliceRun
{
    namespace
    {
        constexpr double calibrationLookBack = 0.05;   // seconds before a calibration note where its window starts
        constexpr double leadInMargin = 0.1;           // the noise floor is measured this far from the lead-in's ends
        constexpr double offPitchCents = 50.0;
        constexpr float clipLevel = 0.999f;
        constexpr float pitchCheckPeak = 0.5f;
        constexpr double spreadWarningMs = 1.0;
        constexpr double mostLatency = 0.3;   // seconds: more is a recording that does not start with its plan
        constexpr double mostSpread = 0.05;   // seconds between calibration notes: more, and they are not the plan's
        constexpr double mostReleaseDecay = 60.0;   // dB a release may lose per second held
        constexpr double releaseHeadroomDb = 0.1;
        // The lead-in holds a sound, not noise, when its loudest 10 ms are within 40 dB of the
        // calibration notes and 30 dB over its own quietest (a short click is neither).
        constexpr float leadInMostOfPeak = 0.01f;
        constexpr float leadInSoundOverQuietest = 31.6f;

        struct Measured
        {
            TakeNoiseFloor floor;
            double latency = 0.0;         // seconds
            double spread = 0.0;          // seconds between the earliest and latest calibration onset
            int calibrationFound = 0;
            float calibrationPeak = 0.0f; // the loudest sample where the calibration notes are
            float quietestLeadIn = 0.0f;  // the lead-in's quietest frame RMS
        };

        juce::int64 toSamples (double seconds, double rate)
        {
            return static_cast<juce::int64> (std::llround (seconds * rate));
        }

        juce::AudioBuffer<float> readRange (juce::AudioFormatReader& reader, juce::int64 start, int length)
        {
            juce::AudioBuffer<float> buffer (static_cast<int> (reader.numChannels), std::max (1, length));
            buffer.clear();

            // Before the recording's start and after its end the take holds silence.
            const auto from = std::max<juce::int64> (0, start);
            const auto skip = static_cast<int> (from - start);
            const auto available = static_cast<int> (juce::jlimit<juce::int64> (0, length - skip, reader.lengthInSamples - from));

            if (available > 0)
                reader.read (&buffer, skip, available, from, true, true);

            return buffer;
        }

        Measured measure (const SamplingPlan& plan, juce::AudioFormatReader& reader, const SliceRules& rules)
        {
            const auto rate = reader.sampleRate;
            Measured measured;

            const auto leadStart = std::min (leadInMargin, plan.calibration.front().time * 0.25);
            const auto leadEnd = plan.calibration.front().time - leadStart;
            const auto lead = readRange (reader, toSamples (leadStart, rate), static_cast<int> (toSamples (leadEnd - leadStart, rate)));
            measured.floor = TakeSlicer::measureNoiseFloor (lead, rate, rules);
            const auto frame = std::max (1, static_cast<int> (toSamples (rules.frameLength, rate)));
            measured.quietestLeadIn = measured.floor.frameRms;

            for (int at = 0; at + frame <= lead.getNumSamples(); at += frame)
                measured.quietestLeadIn = std::min (measured.quietestLeadIn, TakeSlicer::rms (lead, at, frame));

            std::vector<double> latencies;

            for (size_t i = 0; i < plan.calibration.size(); ++i)
            {
                const auto& note = plan.calibration[i];
                const auto next = i + 1 < plan.calibration.size() ? plan.calibration[i + 1].time : plan.warmUp.time;
                const auto start = toSamples (note.time - calibrationLookBack, rate);
                const auto window = readRange (reader, start, static_cast<int> (toSamples (next - note.time, rate)));
                measured.calibrationPeak = std::max (measured.calibrationPeak, TakeSlicer::peak (window, 0, window.getNumSamples()));

                if (const auto onset = TakeSlicer::findOnset (window, static_cast<int> (toSamples (calibrationLookBack, rate)), rate, measured.floor))
                {
                    // From where the note leaves the floor: a pad's slow attack is not latency.
                    const auto begins = TakeSlicer::whereItLeftTheFloor (window, *onset, 0, rate, measured.floor);
                    latencies.push_back (static_cast<double> (start + begins) / rate - note.time);
                }
            }

            measured.calibrationFound = static_cast<int> (latencies.size());

            if (! latencies.empty())
            {
                std::sort (latencies.begin(), latencies.end());
                const auto middle = latencies.size() / 2;
                measured.latency = latencies.size() % 2 == 1 ? latencies[middle] : 0.5 * (latencies[middle - 1] + latencies[middle]);
                measured.spread = latencies.back() - latencies.front();
            }

            return measured;
        }

        // Where a take's window lies in the recording: from the pre-margin before its onset to the
        // end of the maximum tail after its note-off.
        std::pair<juce::int64, int> takeWindow (const SamplingPlan& plan, const SamplingPlan::Take& take, double latency,
                                                double rate, const SliceRules& rules)
        {
            const auto start = toSamples (take.note.time + latency - rules.preMargin, rate);
            const auto end = toSamples (take.note.time + take.note.duration + plan.maxTail + latency, rate);
            return { start, static_cast<int> (std::max<juce::int64> (1, end - start)) };
        }

        float loudestTake (const SamplingPlan& plan, juce::AudioFormatReader& reader, double latency, const SliceRules& rules)
        {
            auto loudest = 0.0f;

            for (const auto& take : plan.takes)
            {
                const auto [start, length] = takeWindow (plan, take, latency, reader.sampleRate, rules);
                const auto window = readRange (reader, start, length);
                loudest = std::max (loudest, TakeSlicer::peak (window, 0, window.getNumSamples()));
            }

            return loudest;
        }

        float toDb (float gain)
        {
            return juce::Decibels::gainToDecibels (gain, -100.0f);
        }

        // Where a take's note-off sounds, in samples of its window.
        int noteOffIn (const SamplingPlan::Take& take, juce::int64 windowStart, double latency, double rate)
        {
            return static_cast<int> (toSamples (take.note.time + take.note.duration + latency, rate) - windowStart);
        }

        // The level a note had as it was let go: over the 100 ms before its note-off, in dB.
        double levelAtNoteOff (const SamplingPlan& plan, const SamplingPlan::Take& take, juce::AudioFormatReader& reader,
                               const Measured& measured, const SliceRules& rules)
        {
            const auto rate = reader.sampleRate;
            const auto start = takeWindow (plan, take, measured.latency, rate, rules).first;
            const auto noteOff = std::max (1, noteOffIn (take, start, measured.latency, rate));
            const auto span = std::min (noteOff, static_cast<int> (toSamples (0.1, rate)));
            const auto before = readRange (reader, start + noteOff - span, span);
            return toDb (TakeSlicer::rms (before, 0, span));
        }

        // How much quieter each key's note is let go for every second longer it is held (dB/s),
        // from its loudest layer's first take and the plan's long hold of it.
        std::map<int, double> releaseDecay (const SamplingPlan& plan, juce::AudioFormatReader& reader, const Measured& measured,
                                            const SliceRules& rules)
        {
            std::map<int, double> decay;

            for (const auto& held : plan.longHolds)
            {
                const auto shorter = std::find_if (plan.takes.begin(), plan.takes.end(), [&held] (const auto& take)
                {
                    return take.note.key == held.note.key && take.layer == held.layer && take.roundRobin == 0;
                });

                if (shorter == plan.takes.end() || held.note.duration <= shorter->note.duration)
                    continue;

                // A long hold that no longer sounds (the recording stopped early) measures nothing.
                const auto longer = levelAtNoteOff (plan, held, reader, measured, rules);

                if (longer < toDb (measured.floor.frameRms) + NoteOffEffect::soundingOverFloorDb)
                    continue;

                const auto fall = levelAtNoteOff (plan, *shorter, reader, measured, rules) - longer;
                decay[held.note.key] = juce::jlimit (0.0, mostReleaseDecay, fall / (held.note.duration - shorter->note.duration));
            }

            return decay;
        }

        TakeResult sliceTake (const SamplingPlan& plan, const SamplingPlan::Take& take, juce::AudioFormatReader& reader,
                              const Measured& measured, float gain, const SliceOptions& options, juce::AudioBuffer<float>& audio,
                              int& noteOffAt)
        {
            noteOffAt = -1;
            const auto& rules = options.rules;
            const auto rate = reader.sampleRate;
            const auto [start, windowLength] = takeWindow (plan, take, measured.latency, rate, rules);
            auto window = readRange (reader, start, windowLength);

            TakeResult result;
            result.index = take.index;
            result.key = take.note.key;
            result.velocity = take.note.velocity;
            result.layer = take.layer;
            result.roundRobin = take.roundRobin;

            const auto onset = TakeSlicer::findOnset (window, 0, rate, measured.floor);
            result.silent = ! onset.has_value();

            const auto end = TakeSlicer::findEnd (window, onset.value_or (0), rate, measured.floor, rules);
            result.cutAtLimit = end.cutAtLimit && ! result.silent;

            const auto rawPeak = TakeSlicer::peak (window, 0, end.length);
            result.clipped = rawPeak >= clipLevel || rawPeak * gain >= 1.0f;

            audio.setSize (window.getNumChannels(), end.length);

            for (int ch = 0; ch < window.getNumChannels(); ++ch)
                audio.copyFrom (ch, 0, window, ch, 0, end.length);

            audio.applyGain (gain);

            TakeSlicer::fadeOut (audio, end.length, rate, rules);

            result.length = end.length / rate;
            result.peakDb = toDb (TakeSlicer::peak (audio, 0, end.length));

            const auto levelStart = onset.value_or (0);
            const auto levelLength = std::min (end.length - levelStart, static_cast<int> (toSamples (rules.levelWindow, rate)));
            result.levelDb = toDb (TakeSlicer::rms (audio, levelStart, levelLength));

            if (! result.silent)
            {
                // Where the note-off sounds in the take, and what it did.
                const auto noteOff = noteOffIn (take, start, measured.latency, rate);
                noteOffAt = noteOff;
                const auto effect = measureNoteOff (audio, end.length, noteOff, rate, measured.floor.frameRms * gain);

                if (effect.kind != NoteOffEffect::Kind::unknown)
                    result.noteOff = effect.kind == NoteOffEffect::Kind::ends ? "ends" : effect.soundingAtNoteOff ? "rings" : "died";

                if (effect.kind == NoteOffEffect::Kind::ends)
                    result.release = effect.release;

                // The pitch does not depend on the level, but the pitch finder ignores quiet sound.
                juce::AudioBuffer<float> loud (audio);
                loud.applyGain (pitchCheckPeak / std::max (1.0e-9f, TakeSlicer::peak (audio, 0, end.length)));
                const auto pitch = NoteFinder::findPitch (loud, rate);

                if (options.loops.has_value())
                {
                    // Without a pitch found, the key's: a loop of its periods keeps a pitched
                    // sound in tune and a texture (wind, noise) at least seamless.
                    const auto frequency = pitch > 0.0f ? pitch : static_cast<float> (juce::MidiMessage::getMidiNoteInHertz (take.note.key));

                    if (effect.kind == NoteOffEffect::Kind::unknown)
                        result.noLoop = "the note is held too briefly for a loop";
                    else if (! effect.soundingAtNoteOff)
                        result.noLoop = "the sound dies away before its note-off: nothing to loop";
                    else
                        loopTake (result, audio, rate, frequency, *onset, noteOff, *options.loops);
                }

                if (pitch > 0.0f)
                {
                    // A patch may sound whole octaves away from its key and still be in tune.
                    const auto cents = TakeSlicer::centsFrom (pitch, take.note.key);
                    result.octaves = static_cast<int> (std::lround (cents / 1200.0));
                    result.cents = cents - 1200.0 * result.octaves;
                    result.offPitch = std::abs (*result.cents) > offPitchCents;
                }
            }

            return result;
        }

    }

}

namespace corvel
{
    int SliceReport::flaggedTakes() const
    {
        return static_cast<int> (std::count_if (takes.begin(), takes.end(), [] (const auto& t) { return ! t.flags().isEmpty(); }));
    }

    juce::var SliceReport::toJson() const
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", name);
        object->setProperty ("sampleRate", sampleRate);
        object->setProperty ("channels", channels);
        object->setProperty ("latencyMs", juce::String (latencyMs, 2).getDoubleValue());
        object->setProperty ("latencySpreadMs", juce::String (latencySpreadMs, 2).getDoubleValue());
        object->setProperty ("noiseFloorDb", juce::String (noiseFloorDb, 1).getDoubleValue());
        object->setProperty ("gainDb", juce::String (gainDb, 2).getDoubleValue());
        object->setProperty ("flaggedTakes", flaggedTakes());

        juce::Array<juce::var> warningList, fileList, takeList;

        for (const auto& w : warnings)
            warningList.add (w);

        for (const auto& f : instrumentFiles)
            fileList.add (f);

        for (const auto& take : takes)
            takeList.add (take.toJson());

        object->setProperty ("warnings", warningList);
        object->setProperty ("instrumentFiles", fileList);
        object->setProperty ("takes", takeList);
        return juce::var (object);
    }

}

namespace corvel::SliceRun
{
    juce::String takeFileName (const juce::String& name, const SamplingPlan::Take& take)
    {
        return "samples/" + name + "_" + juce::String (take.note.key).paddedLeft ('0', 3) + "_" + noteName (take.note.key)
               + "_v" + juce::String (take.note.velocity).paddedLeft ('0', 3) + "_rr" + juce::String (take.roundRobin + 1) + ".wav";
    }

    std::optional<double> latencyOf (const SamplingPlan& plan, juce::AudioFormatReader& reader, const SliceRules& rules)
    {
        if (plan.calibration.empty())
            return {};

        const auto measured = measure (plan, reader, rules);

        if (measured.calibrationFound == 0)
            return {};

        return measured.latency;
    }

    juce::Result run (const SamplingPlan& plan, juce::AudioFormatReader& reader, const SliceOptions& options, SliceReport& report,
                      const Progress& progress)
    {
        const auto rate = reader.sampleRate;
        const auto& rules = options.rules;

        if (reader.numChannels < 1 || reader.numChannels > 2)
            return juce::Result::fail ("The recording has " + juce::String (reader.numChannels)
                                       + " channels: corvel-sample slices mono and stereo recordings");

        if (! (rate >= fileRates::lowest && rate <= fileRates::highest))
            return juce::Result::fail ("The recording's sample rate (" + juce::String (rate) + " Hz) is not one of a recording: 8 to 768 kHz expected");

        const auto lastNoteOff = plan.takes.back().note.time + plan.takes.back().note.duration;

        if (static_cast<double> (reader.lengthInSamples) / rate < lastNoteOff)
            return juce::Result::fail ("The recording is " + juce::String (static_cast<double> (reader.lengthInSamples) / rate, 1)
                                       + " s long, but the plan's last note ends at " + juce::String (lastNoteOff, 1)
                                       + " s: is it a recording of this plan?");

        report = {};
        report.name = SetExporter::baseNameFor (options.name, options.formats);

        if (const auto change = WavExporter::describeNameChange (options.name, report.name); change.isNotEmpty())
            report.warnings.add (change.substring (0, 1).toUpperCase() + change.substring (1));
        report.sampleRate = rate;
        report.channels = static_cast<int> (reader.numChannels);

        const auto measured = measure (plan, reader, rules);

        // The plan starts with silence: a sound there is a note, and the recording began after the
        // plan did (or was trimmed).
        if (measured.floor.frameRms > leadInMostOfPeak * measured.calibrationPeak
            && measured.floor.frameRms > leadInSoundOverQuietest * measured.quietestLeadIn)
            return juce::Result::fail ("There is sound in the recording's first second, where the plan is silent: was the recording"
                                       " started late or trimmed, or made with another plan? Record from the plan's very start");

        if (measured.calibrationFound == 0)
            return juce::Result::fail ("There is no sound where the calibration notes are: is it a recording of this plan, "
                                       "started together with it?");

        // Calibration notes heard far from where the plan puts them: a recording started late or
        // trimmed, or another plan's. Slicing it would file the wrong notes under every key.
        if (measured.latency > mostLatency || measured.spread > mostSpread)
            return juce::Result::fail ("The calibration notes are not where the plan puts them (heard "
                                       + juce::String (measured.latency * 1000.0, 1) + " ms after it"
                                       + (measured.spread > mostSpread ? ", " + juce::String (measured.spread * 1000.0, 1) + " ms apart from each other" : juce::String())
                                       + "): was the recording started late, trimmed, or made with another plan? Record from the plan's"
                                       " very start and slice with the plan that made it");

        report.latencyMs = measured.latency * 1000.0;
        report.latencySpreadMs = measured.spread * 1000.0;
        report.noiseFloorDb = toDb (measured.floor.frameRms);

        if (measured.calibrationFound < static_cast<int> (plan.calibration.size()))
            report.warnings.add ("Only " + juce::String (measured.calibrationFound) + " of "
                                 + juce::String (static_cast<int> (plan.calibration.size())) + " calibration notes sounded");

        if (report.latencySpreadMs > spreadWarningMs)
            report.warnings.add ("The calibration notes' onsets spread over " + juce::String (report.latencySpreadMs, 2)
                                 + " ms: the instrument's latency varies, so takes may start up to that much late or early");

        if (options.normalizeDb.has_value())
        {
            const auto loudest = loudestTake (plan, reader, measured.latency, rules);
            report.gainDb = loudest > 0.0f ? *options.normalizeDb - toDb (loudest) : 0.0f;
        }
        else
        {
            report.gainDb = options.gainDb.value_or (0.0f);
        }

        report.gainDb = juce::String (report.gainDb, 3).getFloatValue();
        const auto gain = juce::Decibels::decibelsToGain (report.gainDb, -200.0f);

        const auto samples = options.folder.getChildFile ("samples");

        if (! samples.createDirectory())
            return juce::Result::fail ("Cannot make the folder " + samples.getFullPathName());

        // The journal: which takes are done, so that a killed run resumes where it stopped.
        const auto journal = options.folder.getChildFile (journalFileName);
        const auto header = SliceJournal::header (plan, reader, report.name, report.gainDb, options.loops);
        std::vector<TakeResult> done;
        juce::String kept = header + "\n";

        if (options.resume)
        {
            kept.clear();

            if (auto result = SliceJournal::read (journal, header, done, kept); result.failed())
                return result;

            if (kept.isEmpty())
                kept = header + "\n";
        }

        if (! writeTextReplacing (journal, kept))
            return juce::Result::fail ("Cannot write " + journal.getFullPathName());

        std::vector<std::optional<TakeResult>> results (plan.takes.size());

        for (const auto& take : done)
        {
            if (take.index >= 0 && static_cast<size_t> (take.index) < results.size()
                && options.folder.getChildFile (take.file).existsAsFile()
                && (take.releaseFile.isEmpty() || options.folder.getChildFile (take.releaseFile).existsAsFile()))
            {
                results[static_cast<size_t> (take.index)] = take;
                ++report.resumedTakes;
            }
        }

        // How a release fades with the time held, known before the takes: each release file
        // carries what it can of the level it would have been let go at right after note-on.
        const auto decay = plan.releaseSamples ? releaseDecay (plan, reader, measured, rules) : std::map<int, double> {};

        const auto total = static_cast<int> (plan.takes.size());
        auto finished = report.resumedTakes;
        juce::AudioBuffer<float> audio;

        if (progress)
            progress (finished, total);

        for (const auto& take : plan.takes)
        {
            auto& slot = results[static_cast<size_t> (take.index)];

            if (slot.has_value())
                continue;

            // The journal keeps what is done: a later run with `resume` goes on from here.
            if (options.stop != nullptr && options.stop->load())
                return juce::Result::fail ("Stopped before the end: the takes done so far are kept");

            int noteOff = -1;
            auto result = sliceTake (plan, take, reader, measured, gain, options, audio, noteOff);
            result.file = takeFileName (report.name, take);

            juce::StringPairArray metadata;
            metadata.set ("MidiUnityNote", juce::String (take.note.key));

            if (result.loop.has_value())
            {
                // The smpl chunk's forward loop, for players that read loops from the file.
                metadata.set ("NumSampleLoops", "1");
                metadata.set ("Loop0Identifier", "0");
                metadata.set ("Loop0Type", "0");
                metadata.set ("Loop0Start", juce::String (result.loop->start));
                metadata.set ("Loop0End", juce::String (result.loop->end));
                metadata.set ("Loop0Fraction", "0");
                metadata.set ("Loop0PlayCount", "0");
            }
            juce::MemoryBlock wav;

            if (! WavExporter::encodeWav (audio, rate, wav, metadata) || ! writeFileReplacing (options.folder.getChildFile (result.file), wav))
                return juce::Result::fail ("Cannot write " + options.folder.getChildFile (result.file).getFullPathName());

            // The release as a sample of its own: from the note-off to the take's end.
            if (plan.releaseSamples && noteOff > 0 && noteOff < audio.getNumSamples())
            {
                const auto length = audio.getNumSamples() - noteOff;
                juce::AudioBuffer<float> release (audio.getNumChannels(), length);

                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    release.copyFrom (ch, 0, audio, ch, noteOff, length);

                // Up to just under full scale: what SFZ's `volume` (at most +6 dB) cannot add.
                if (const auto found = decay.find (take.note.key); found != decay.end())
                {
                    const auto wanted = found->second * take.note.duration - mostReleaseVolumeDb;
                    const auto headroom = -toDb (std::max (1.0e-9f, TakeSlicer::peak (release, 0, length))) - releaseHeadroomDb;
                    result.releaseGainDb = juce::String (juce::jlimit (0.0, std::max (0.0, headroom), wanted), 2).getFloatValue();
                    release.applyGain (juce::Decibels::decibelsToGain (result.releaseGainDb));
                }

                result.releaseFile = result.file.upToLastOccurrenceOf (".wav", false, false) + "_release.wav";
                juce::StringPairArray releaseMetadata;
                releaseMetadata.set ("MidiUnityNote", juce::String (take.note.key));
                juce::MemoryBlock releaseWav;

                if (! WavExporter::encodeWav (release, rate, releaseWav, releaseMetadata)
                    || ! writeFileReplacing (options.folder.getChildFile (result.releaseFile), releaseWav))
                    return juce::Result::fail ("Cannot write " + options.folder.getChildFile (result.releaseFile).getFullPathName());
            }

            // Kept as the journal holds it, so that a resumed run builds the same report.
            const auto line = juce::JSON::toString (result.toJson(), true);

            if (! SliceJournal::append (journal, line))
                return juce::Result::fail ("Cannot write " + journal.getFullPathName());

            slot = TakeResult::fromJson (juce::JSON::parse (line));
            ++finished;

            if (progress)
                progress (finished, total);
        }

        for (auto& result : results)
        {
            if (const auto found = decay.find (result->key); found != decay.end() && result->releaseFile.isNotEmpty())
                result->releaseDecay = found->second;

            report.takes.push_back (*result);
        }

        const auto instrument = mapInstrument (plan, report.takes, report.name);

        // A loop plays until note-off; an instrument that never let its notes go gives nothing to
        // follow, so say so rather than make notes that hold for ever unnoticed.
        juce::StringArray unreleased;

        for (const auto& take : report.takes)
            if (take.loop.has_value() && take.noteOff == "rings")
                unreleased.add (noteName (take.key) + " v" + juce::String (take.velocity));

        if (! unreleased.isEmpty())
            report.warnings.add (juce::String (unreleased.size()) + " looped note(s) did not stop at their note-off (" + unreleased[0]
                                 + (unreleased.size() > 1 ? ", ..." : "") + "): does the instrument ignore note-off, or hold"
                                 " notes with a pedal? They loop until released and then stop as the others do");

        // The options never ask for the Hydrogen kit: a sampled instrument is no drum kit's.
        const auto files = SetExporter::writeInstrumentFiles (instrument, options.folder, report.name, options.formats);
        report.instrumentFiles = files.written;

        if (! files.problems.isEmpty())
            return juce::Result::fail ("Cannot write the instrument files in " + options.folder.getFullPathName() + ": "
                                       + files.problems.joinIntoString ("; "));

        if (! writeTextReplacing (options.folder.getChildFile (reportFileName), juce::JSON::toString (report.toJson()) + "\n"))
            return juce::Result::fail ("Cannot write " + options.folder.getChildFile (reportFileName).getFullPathName());

        return juce::Result::ok();
    }
}
