/*
 * Lays out a sampling session in time and carries it between runs. build() turns the settings into
 * calibration notes, a warm-up note, the takes and optional long holds, counting in whole
 * milliseconds. resumedFrom() cuts a built plan down to the takes still to record, and toJson()
 * and fromJson() store a plan and check a loaded one. toMidiFile() renders allNotes() as a MIDI
 * file, while parseKey() and velocitiesFor() read a note name and space velocities over layers.
 */
#include "SamplingPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace corvel
{
    namespace
    {
        constexpr double leadIn = 1.0;            // silence first: the noise floor is measured there
        // Three notes of 400 ms at full velocity; build() spaces them by a whole tail and gap, as
        // it does the takes.
        constexpr int calibrationNotes = 3;
        constexpr double calibrationLength = 0.4;
        constexpr int calibrationVelocity = 127;
    }

    // Plain digits are a key number; otherwise a letter, any run of '#' and 'b' accidentals, then
    // an octave with an optional minus, giving (octave + 1) * 12 + semitone.
    std::optional<int> parseKey (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.containsOnly ("0123456789") && trimmed.isNotEmpty())
        {
            const auto key = trimmed.getIntValue();
            // Digits alone cannot be negative, so only the upper bound is checked: "128" gives
            // nothing.
            return key <= 127 ? std::optional<int> (key) : std::nullopt;
        }

        // Each letter sits at its semitone above C (C 0, E 4, B 11); the spaces hold the places in
        // between.
        static const juce::String letters ("C D EF G A B");
        // The first character is upper-cased, so a leading 'b' is the note B and later ones are
        // flats: "bb3" is B flat 3.
        const auto letter = letters.indexOfChar (juce::CharacterFunctions::toUpperCase (trimmed[0]));

        if (trimmed.isEmpty() || letter < 0 || trimmed[0] == ' ')
            return std::nullopt;

        auto rest = trimmed.substring (1);
        auto semitone = letter;

        // Accidentals may repeat and may carry past the octave: "B#3" is 4 * 12 + 12 = 60, the
        // same as C4.
        while (rest.startsWithChar ('#') || rest.startsWithChar ('b'))
        {
            semitone += rest.startsWithChar ('#') ? 1 : -1;
            rest = rest.substring (1);
        }

        // The octave must be digits after at most one minus sign; "C" alone or "C4x" is rejected.
        if (rest.isEmpty() || ! rest.substring (rest.startsWithChar ('-') ? 1 : 0).containsOnly ("0123456789"))
            return std::nullopt;

        // "C4" gives (4 + 1) * 12 + 0 = 60 and "A-1" gives 9; a result outside 0..127, such as
        // "Cb-1" = -1, gives nothing.
        const auto key = (rest.getIntValue() + 1) * 12 + semitone;
        return key >= 0 && key <= 127 ? std::optional<int> (key) : std::nullopt;
    }

    // Layer k of n sits at k/n of the way up, shaped by the curve and scaled to 127, so the
    // loudest layer is 127. Four linear layers give 32, 64, 95, 127; four exponential ones give 8,
    // 32, 71, 127. Zero layers give an empty list.
    std::vector<int> SamplingPlan::velocitiesFor (int layers, Curve curve)
    {
        std::vector<int> result;

        for (int k = 1; k <= layers; ++k)
        {
            const auto x = static_cast<double> (k) / layers;
            const auto shaped = curve == Curve::exponential ? x * x : curve == Curve::logarithmic ? std::sqrt (x) : x;
            auto velocity = juce::jlimit (1, 127, static_cast<int> (std::lround (127.0 * shaped)));

            // A value rounding onto or below the previous one is lifted to it plus one, capped at
            // 127. With twenty exponential layers, layer 1 rounds to 0 and is clamped to 1, and
            // layer 2 rounds to 1 and becomes 2.
            if (! result.empty() && velocity <= result.back())
                velocity = juce::jmin (127, result.back() + 1);

            result.push_back (velocity);
        }

        return result;
    }

    // Every step-th key from lowKey up; highKey is included only when it falls on a step. A step
    // below 1 counts as 1, and a lowKey above highKey gives no keys.
    std::vector<int> SamplingPlan::keys() const
    {
        std::vector<int> result;

        for (int key = lowKey; key <= highKey; key += juce::jmax (1, step))
            result.push_back (key);

        return result;
    }

    // Clears the lists an earlier build made, so building twice gives the same layout.
    void SamplingPlan::build()
    {
        calibration.clear();
        takes.clear();

        // The MIDI file counts in milliseconds: every time is a whole one, counted as such.
        const auto toMs = [] (double seconds) { return static_cast<juce::int64> (std::llround (seconds * 1000.0)); };
        // Rounding the settings themselves keeps hold, maxTail and gap equal to the spacing the
        // notes get, which resumedFrom() relies on when it recomputes where the first take lies.
        const auto holdMs = toMs (hold), tailMs = toMs (maxTail), gapMs = toMs (gap);
        hold = static_cast<double> (holdMs) / 1000.0;
        maxTail = static_cast<double> (tailMs) / 1000.0;
        gap = static_cast<double> (gapMs) / 1000.0;
        const auto seconds = [] (juce::int64 ms) { return static_cast<double> (ms) / 1000.0; };

        // Loud notes in the middle of the range measure how late the instrument sounds. They get
        // the room a take gets to die away, so that each starts out of silence.
        const auto middle = keys()[keys().size() / 2];
        const auto calibrationMs = toMs (calibrationLength);
        // Times add up in integer milliseconds and become seconds one note at a time, so no
        // rounding error builds up over hundreds of takes.
        auto time = toMs (leadIn);

        for (int n = 0; n < calibrationNotes; ++n)
        {
            calibration.push_back ({ seconds (time), seconds (calibrationMs), middle, calibrationVelocity });
            // With a 3 s hold, 8 s tail and 0.3 s gap, the calibration notes start at 1.0, 9.7 and
            // 18.4 s.
            time += calibrationMs + tailMs + gapMs;
        }

        // One note to wake the instrument up; it is not kept.
        warmUp = { seconds (time), hold, middle, velocities.empty() ? 100 : velocities.back() };
        // In that example the warm-up starts at 27.1 s and takes a whole 11.3 s slot, so the first
        // take starts at 38.4 s.
        time += holdMs + tailMs + gapMs;

        auto index = 0;

        // Keys outermost, then layers soft to loud, then round robins; each take gets one slot and
        // an index of 0, 1, 2 … in that order, which fromJson() insists on.
        for (const auto key : keys())
        {
            for (size_t layer = 0; layer < velocities.size(); ++layer)
            {
                for (int rr = 0; rr < roundRobins; ++rr)
                {
                    Take take;
                    take.index = index++;
                    take.note = { seconds (time), hold, key, velocities[layer] };
                    take.layer = static_cast<int> (layer);
                    take.roundRobin = rr;
                    takes.push_back (take);
                    time += holdMs + tailMs + gapMs;
                }
            }
        }

        // Long holds follow every take; their indices count from 0 within their own list, and they
        // lie at the loudest layer (-1 when there are no velocities).
        longHolds.clear();

        if (releaseSamples)
        {
            for (const auto key : keys())
            {
                Take take;
                take.index = static_cast<int> (longHolds.size());
                take.note = { seconds (time), seconds (2 * holdMs), key, velocities.empty() ? 100 : velocities.back() };
                take.layer = static_cast<int> (velocities.size()) - 1;
                longHolds.push_back (take);
                // Each long-hold slot is twice the hold plus tail and gap: 14.3 s with the
                // defaults.
                time += 2 * holdMs + tailMs + gapMs;
            }
        }

        // The end of the last slot, its tail and gap included.
        length = seconds (time);
    }

    // Works on a copy: calibration and warm-up keep their times, while the remaining takes and all
    // long holds move earlier by one shift.
    SamplingPlan SamplingPlan::resumedFrom (int firstTake, double& shift) const
    {
        auto rest = *this;
        shift = 0.0;
        // A firstTake outside the plan is clamped to 0..takes.size(); 0 or an empty plan returns
        // the whole copy with a shift of 0.
        firstTake = juce::jlimit (0, static_cast<int> (takes.size()), firstTake);

        if (firstTake == 0 || takes.empty())
            return rest;

        // Where build() puts the first take: after the warm-up's hold, tail and gap.
        const auto firstAt = warmUp.time + warmUp.duration + maxTail + gap;
        // The shift is counted from the first take still to play, or from the first long hold or
        // the plan's end when every take is done. With the default spacing take 5 lies at 38.4 + 5
        // * 11.3 = 94.9 s, so the shift is 56.5 s and take 5 moves to 38.4 s.
        shift = (firstTake < static_cast<int> (takes.size()) ? takes[static_cast<size_t> (firstTake)].note.time
                                                             : (longHolds.empty() ? length : longHolds.front().note.time)) - firstAt;
        shift = std::round (shift * 1000.0) / 1000.0;   // whole milliseconds, as the plan counts

        // The remaining takes keep their index values: take 5 comes first but is still numbered 5.
        rest.takes.erase (rest.takes.begin(), rest.takes.begin() + firstTake);

        // Each time is rounded again after the subtraction, as doubles leave fractions of a
        // millisecond (94.9 - 56.5 need not be exactly 38.4).
        for (auto* list : { &rest.takes, &rest.longHolds })
            for (auto& take : *list)
                take.note.time = std::round ((take.note.time - shift) * 1000.0) / 1000.0;

        rest.length = std::round ((length - shift) * 1000.0) / 1000.0;
        return rest;
    }

    // Calibration, warm-up, takes and then long holds: the order build() lays them out in, and so
    // their order in time.
    std::vector<SamplingPlan::Note> SamplingPlan::allNotes() const
    {
        std::vector<Note> notes (calibration.begin(), calibration.end());
        notes.push_back (warmUp);

        for (const auto* list : { &takes, &longHolds })
            for (const auto& take : *list)
                notes.push_back (take.note);

        return notes;
    }

    juce::int64 SamplingPlan::recordingBytes (double sampleRate, int channels) const
    {
        // Three bytes per sample on each channel: 10 minutes at 48 kHz stereo is 28,800,000 frames
        // * 2 * 3 = 172,800,000 bytes. No file header is counted.
        return static_cast<juce::int64> (std::ceil (length * sampleRate)) * channels * 3;
    }

    //==============================================================================
    namespace
    {
        juce::var noteToJson (const SamplingPlan::Note& note)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("time", note.time);
            object->setProperty ("duration", note.duration);
            object->setProperty ("key", note.key);
            object->setProperty ("velocity", note.velocity);
            // The var takes over the reference-counted object, so nothing here deletes it.
            return juce::var (object);
        }

        // A missing property reads as 0, so a note without a velocity fails the check while a
        // missing time passes as 0. The note is filled before the check, so a failing call leaves
        // it partly written.
        bool noteFromJson (const juce::var& value, SamplingPlan::Note& note)
        {
            if (! value.isObject())
                return false;

            note.time = value["time"];
            note.duration = value["duration"];
            note.key = value["key"];
            note.velocity = value["velocity"];
            return note.time >= 0.0 && note.duration >= 0.0 && note.key >= 0 && note.key <= 127 && note.velocity >= 1
                && note.velocity <= 127;
        }
    }

    juce::var SamplingPlan::toJson() const
    {
        auto* object = new juce::DynamicObject();
        // fromJson() checks only the format tag, not the version.
        object->setProperty ("format", "corvel-sampling-plan");
        object->setProperty ("version", 1);
        object->setProperty ("low", lowKey);
        object->setProperty ("high", highKey);
        object->setProperty ("step", step);

        juce::Array<juce::var> velocityList;

        for (auto v : velocities)
            velocityList.add (v);

        object->setProperty ("velocities", velocityList);
        object->setProperty ("roundRobins", roundRobins);
        object->setProperty ("hold", hold);
        object->setProperty ("maxTail", maxTail);
        object->setProperty ("gap", gap);
        object->setProperty ("channel", channel);
        object->setProperty ("program", program);
        object->setProperty ("length", length);

        // The flag and the long holds are written only with release samples on; long holds carry
        // no index or layer, and fromJson() recomputes both.
        if (releaseSamples)
            object->setProperty ("releaseSamples", true);

        juce::Array<juce::var> calibrationList, takeList;

        for (const auto& note : calibration)
            calibrationList.add (noteToJson (note));

        for (const auto& take : takes)
        {
            auto entry = noteToJson (take.note);
            entry.getDynamicObject()->setProperty ("index", take.index);
            entry.getDynamicObject()->setProperty ("layer", take.layer);
            entry.getDynamicObject()->setProperty ("roundRobin", take.roundRobin);
            takeList.add (entry);
        }

        object->setProperty ("calibration", calibrationList);
        object->setProperty ("warmUp", noteToJson (warmUp));
        object->setProperty ("takes", takeList);

        if (releaseSamples)
        {
            juce::Array<juce::var> longList;

            for (const auto& take : longHolds)
                longList.add (noteToJson (take.note));

            object->setProperty ("longHolds", longList);
        }

        return juce::var (object);
    }

    // Reads every field first, with missing numbers as 0, then rejects the plan unless it is
    // complete and consistent; error holds the first reason found.
    std::optional<SamplingPlan> SamplingPlan::fromJson (const juce::var& json, juce::String& error)
    {
        if (! json.isObject() || json["format"].toString() != "corvel-sampling-plan")
        {
            error = "not a sampling plan (made by 'corvel-sample plan')";
            return std::nullopt;
        }

        SamplingPlan plan;
        plan.lowKey = json["low"];
        plan.highKey = json["high"];
        plan.step = json["step"];
        plan.roundRobins = json["roundRobins"];
        plan.hold = json["hold"];
        plan.maxTail = json["maxTail"];
        plan.gap = json["gap"];
        plan.channel = json["channel"];
        plan.program = json["program"];
        plan.length = json["length"];

        if (auto* list = json["velocities"].getArray())
            for (const auto& v : *list)
                plan.velocities.push_back (v);

        if (auto* list = json["calibration"].getArray())
        {
            for (const auto& value : *list)
            {
                Note note;

                if (! noteFromJson (value, note))
                {
                    error = "a calibration note is not valid";
                    return std::nullopt;
                }

                plan.calibration.push_back (note);
            }
        }

        // Unlike the lists, the warm-up is required: a missing one is not an object and fails.
        if (! noteFromJson (json["warmUp"], plan.warmUp))
        {
            error = "the warm-up note is not valid";
            return std::nullopt;
        }

        if (auto* list = json["takes"].getArray())
        {
            for (const auto& value : *list)
            {
                Take take;

                if (! noteFromJson (value, take.note))
                {
                    error = "a take is not valid";
                    return std::nullopt;
                }

                take.index = value["index"];
                take.layer = value["layer"];
                take.roundRobin = value["roundRobin"];
                plan.takes.push_back (take);
            }
        }

        // A missing flag reads as false, and long holds are then ignored even when listed.
        plan.releaseSamples = json["releaseSamples"];

        if (auto* list = json["longHolds"].getArray(); list != nullptr && plan.releaseSamples)
        {
            for (const auto& value : *list)
            {
                Take take;

                if (! noteFromJson (value, take.note))
                {
                    error = "a long hold is not valid";
                    return std::nullopt;
                }

                // Long holds are numbered by their place and put at the loudest layer, as build()
                // does.
                take.index = static_cast<int> (plan.longHolds.size());
                take.layer = static_cast<int> (plan.velocities.size()) - 1;
                plan.longHolds.push_back (take);
            }
        }

        // Channel must be 1..16, program 0..128, maxTail positive, and there must be at least one
        // calibration note, take, layer and round robin.
        if (plan.calibration.empty() || plan.takes.empty() || plan.velocities.empty() || plan.roundRobins < 1
            || plan.channel < 1 || plan.channel > 16 || plan.program < 0 || plan.program > 128 || plan.maxTail <= 0.0)
        {
            error = "the plan has no calibration notes, takes or layers";
            return std::nullopt;
        }

        // Each take's index is its place: a run keeps its results by them.
        for (size_t i = 0; i < plan.takes.size(); ++i)
        {
            if (plan.takes[i].index != static_cast<int> (i))
            {
                error = "the takes are not numbered in order from 0";
                return std::nullopt;
            }
        }

        // Every take's layer must name an entry in velocities and its round robin must lie below
        // roundRobins.
        for (const auto& take : plan.takes)
        {
            if (take.layer < 0 || take.layer >= static_cast<int> (plan.velocities.size()) || take.roundRobin < 0
                || take.roundRobin >= plan.roundRobins)
            {
                error = "a take names a layer or round robin the plan does not have";
                return std::nullopt;
            }
        }

        return plan;
    }

    //==============================================================================
    juce::MemoryBlock SamplingPlan::toMidiFile() const
    {
        // 1000 ticks per quarter note at one quarter note per second: a tick is a millisecond.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 0.0);
        // A channel outside 1..16 is clamped rather than refused.
        const auto ch = juce::jlimit (1, 16, channel);

        // Program numbers go out as 0..127, so program 1 is sent as 0; program 0 sends no change.
        if (program > 0)
            track.addEvent (juce::MidiMessage::programChange (ch, program - 1), 0.0);

        const auto add = [&track, ch] (const Note& note)
        {
            // Times become whole ticks: a note at 38.4 s held 3 s sounds from tick 38400 to 41400.
            track.addEvent (juce::MidiMessage::noteOn (ch, note.key, static_cast<juce::uint8> (note.velocity)), std::round (note.time * 1000.0));
            track.addEvent (juce::MidiMessage::noteOff (ch, note.key), std::round ((note.time + note.duration) * 1000.0));
        };

        for (const auto& note : allNotes())
            add (note);

        // The track ends at the plan's length, so the last tail and gap are played out too.
        track.addEvent (juce::MidiMessage::endOfTrack(), std::round (length * 1000.0));
        // Each note-off is added right after its note-on, so events are sorted by time before
        // note-ons are matched to their note-offs.
        track.sort();
        track.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote (1000);
        file.addTrack (track);

        juce::MemoryBlock data;
        juce::MemoryOutputStream stream (data, false);
        // Written as a type 0 file: the one track holds every event.
        file.writeTo (stream, 0);
        stream.flush();
        return data;
    }
}
