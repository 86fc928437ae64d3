/*
 * Tests SamplingPlan: reading key names and numbers, choosing velocity layers along a curve, and
 * laying out calibration notes, a warm-up note and every take on one timeline. It also tests the
 * plan's JSON round trip and its refusals, and the MIDI file written from it. Each test sets the
 * plan's fields and calls build before reading the derived keys, takes, times and length.
 */
#include "SamplingPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

using namespace corvel;

TEST (SamplingPlan, NoteNamesAndNumbers)
{
    // C4 is 60, so C-1 is 0 and G9 is 127. G#9 and Cb-1 would fall outside 0–127 and are refused.
    // Accidentals may cross an octave, as Cb4 = 59 shows, and plain numbers may carry surrounding
    // spaces.
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "C4", 60 }, { "c4", 60 }, { "A4", 69 }, { "C-1", 0 }, { "G9", 127 }, { "F#3", 54 }, { "Bb5", 82 },
        { "Cb4", 59 }, { "B#3", 60 }, { "60", 60 }, { " 36 ", 36 }, { "0", 0 }, { "127", 127 },
        { "128", std::nullopt }, { "G#9", std::nullopt }, { "H4", std::nullopt }, { "C", std::nullopt },
        { "", std::nullopt }, { "-3", std::nullopt }, { "C4x", std::nullopt }, { "Cb-1", std::nullopt },
    };

    for (const auto& [text, key] : cases)
        EXPECT_EQ (parseKey (text), key) << text;
}

TEST (SamplingPlan, VelocityLayersForACount)
{
    using Curve = SamplingPlan::Curve;
    // These match 127·i / 6 rounded to the nearest: 21.2, 42.3, 63.5, 84.7, 105.8 and 127 give 21,
    // 42, 64, 85, 106 and 127.
    EXPECT_EQ (SamplingPlan::velocitiesFor (6, Curve::linear), (std::vector<int> { 21, 42, 64, 85, 106, 127 }));
    EXPECT_EQ (SamplingPlan::velocitiesFor (1, Curve::linear), (std::vector<int> { 127 }));
    // These match 127·(i / 4)^2 rounded: 7.9, 31.75, 71.4 and 127 give 8, 32, 71 and 127.
    EXPECT_EQ (SamplingPlan::velocitiesFor (4, Curve::exponential), (std::vector<int> { 8, 32, 71, 127 }));
    // These match 127·√(i / 4) rounded: 63.5, 89.8, 110.0 and 127 give 64, 90, 110 and 127.
    EXPECT_EQ (SamplingPlan::velocitiesFor (4, Curve::logarithmic), (std::vector<int> { 64, 90, 110, 127 }));

    // However many layers, they rise strictly and end at 127.
    for (auto curve : { Curve::linear, Curve::exponential, Curve::logarithmic })
    {
        // Sixteen layers push the low end of the exponential curve close together, and the layers
        // must still come out distinct.
        const auto many = SamplingPlan::velocitiesFor (16, curve);
        ASSERT_EQ (many.size(), 16u);
        EXPECT_EQ (many.back(), 127);

        for (size_t i = 1; i < many.size(); ++i)
            EXPECT_GT (many[i], many[i - 1]);
    }
}

TEST (SamplingPlan, LaysOutCalibrationWarmUpAndEveryTakeWithoutOverlap)
{
    SamplingPlan plan;
    plan.lowKey = 36;
    plan.highKey = 96;
    plan.step = 3;
    plan.velocities = SamplingPlan::velocitiesFor (6, SamplingPlan::Curve::linear);
    plan.hold = 3.0004;   // the MIDI file counts whole milliseconds
    plan.build();

    // Keys 36 to 96 in steps of 3 give (96 − 36) / 3 + 1 = 21 keys.
    EXPECT_EQ (plan.keys().size(), 21u);
    // 21 keys × 6 velocities × 2 round robins, the 2 being the count this plan leaves unset.
    ASSERT_EQ (plan.takes.size(), 21u * 6u * 2u);
    // The hold of 3.0004 s is cut to whole milliseconds.
    EXPECT_DOUBLE_EQ (plan.hold, 3.0);
    ASSERT_EQ (plan.calibration.size(), 3u);
    EXPECT_GT (plan.calibration.front().time, 0.5);   // silence first, for the noise floor
    EXPECT_LT (plan.calibration.back().time, plan.warmUp.time);
    EXPECT_LT (plan.warmUp.time, plan.takes.front().note.time);

    // Round robins alternate within a velocity, velocities rise within a key, keys rise.
    EXPECT_EQ (plan.takes[0].roundRobin, 0);
    EXPECT_EQ (plan.takes[1].roundRobin, 1);
    // Take 1 is the second round robin of the first velocity, and take 2 starts the next velocity.
    EXPECT_EQ (plan.takes[1].note.velocity, 21);
    EXPECT_EQ (plan.takes[2].note.velocity, 42);
    // Each key takes 6 × 2 = 12 takes, so take 12 starts the second key, 36 + 3.
    EXPECT_EQ (plan.takes[12].note.key, 39);

    for (size_t i = 0; i < plan.takes.size(); ++i)
    {
        const auto& note = plan.takes[i].note;
        // A take's note, the longest tail allowed for it and the gap must all end before the next
        // take starts, or before the plan's length for the last take. 1e-9 s allows for rounding.
        const auto end = note.time + note.duration + plan.maxTail + plan.gap;
        const auto next = i + 1 < plan.takes.size() ? plan.takes[i + 1].note.time : plan.length;
        EXPECT_LE (end, next + 1.0e-9);
        // Every note starts on a whole millisecond, as the MIDI file stores it.
        EXPECT_NEAR (note.time * 1000.0, std::round (note.time * 1000.0), 1.0e-6);
    }

    // The estimate: the whole plan at 48 kHz, stereo, 24-bit.
    EXPECT_EQ (plan.recordingBytes (48000.0, 2), static_cast<juce::int64> (std::ceil (plan.length * 48000.0)) * 6);
}

TEST (SamplingPlan, JsonRoundTripAndRefusals)
{
    SamplingPlan plan;
    plan.lowKey = 48;
    plan.highKey = 72;
    plan.step = 4;
    plan.velocities = { 40, 80, 127 };
    plan.roundRobins = 3;
    plan.channel = 10;
    plan.program = 17;
    // build also fills the calibration and warm-up notes that the JSON must carry for fromJson to
    // accept it.
    plan.build();

    juce::String error;
    const auto text = juce::JSON::toString (plan.toJson());
    const auto back = SamplingPlan::fromJson (juce::JSON::parse (text), error);
    ASSERT_TRUE (back.has_value()) << error;
    // The round trip is checked by comparing JSON text, so every field and its order must survive.
    EXPECT_EQ (juce::JSON::toString (back->toJson()), text);

    // With release samples: each key once more, at the loudest layer, held twice as long, last.
    auto withReleases = plan;
    withReleases.releaseSamples = true;
    withReleases.build();
    // Release samples add one long hold per key, and nothing else, as the allNotes count below
    // confirms.
    ASSERT_EQ (withReleases.longHolds.size(), plan.keys().size());
    EXPECT_EQ (withReleases.longHolds.front().note.duration, 2.0 * plan.hold);
    EXPECT_EQ (withReleases.longHolds.front().note.velocity, 127);
    EXPECT_GT (withReleases.longHolds.front().note.time, withReleases.takes.back().note.time);
    EXPECT_EQ (withReleases.allNotes().size(), plan.allNotes().size() + plan.keys().size());
    const auto releasesText = juce::JSON::toString (withReleases.toJson());
    const auto releasesBack = SamplingPlan::fromJson (juce::JSON::parse (releasesText), error);
    ASSERT_TRUE (releasesBack.has_value()) << error;
    EXPECT_EQ (juce::JSON::toString (releasesBack->toJson()), releasesText);

    // Each entry breaks exactly one rule. Keys 48–72 in steps of 4 give 7 keys × 3 layers × 3
    // round robins = 63 takes, so index 5000 is out of range and index 0 repeats once take 1 takes
    // it.
    const std::pair<const char*, std::function<void (juce::DynamicObject&)>> broken[] = {
        { "not a plan", [] (juce::DynamicObject& o) { o.setProperty ("format", "something else"); } },
        { "no takes", [] (juce::DynamicObject& o) { o.setProperty ("takes", juce::Array<juce::var>()); } },
        { "channel 17", [] (juce::DynamicObject& o) { o.setProperty ("channel", 17); } },
        { "key 200", [] (juce::DynamicObject& o) { o.getProperty ("takes")[0].getDynamicObject()->setProperty ("key", 200); } },
        { "layer 9", [] (juce::DynamicObject& o) { o.getProperty ("takes")[0].getDynamicObject()->setProperty ("layer", 9); } },
        { "no warm-up", [] (juce::DynamicObject& o) { o.removeProperty ("warmUp"); } },
        { "a repeated index", [] (juce::DynamicObject& o) { o.getProperty ("takes")[1].getDynamicObject()->setProperty ("index", 0); } },
        { "index 5000", [] (juce::DynamicObject& o) { o.getProperty ("takes")[0].getDynamicObject()->setProperty ("index", 5000); } },
    };

    for (const auto& [name, breakIt] : broken)
    {
        // The JSON is parsed afresh for each case, so each break is tested alone.
        auto json = juce::JSON::parse (text);
        breakIt (*json.getDynamicObject());
        // The error is cleared so that the isNotEmpty check proves this very call filled it.
        error.clear();
        EXPECT_FALSE (SamplingPlan::fromJson (json, error).has_value()) << name;
        EXPECT_TRUE (error.isNotEmpty()) << name;
    }
}

TEST (SamplingPlan, MidiFileHoldsEveryNoteOnTheMillisecond)
{
    SamplingPlan plan;
    plan.lowKey = 60;
    plan.highKey = 64;
    plan.step = 2;
    plan.velocities = { 50, 127 };
    plan.channel = 3;
    plan.program = 1;
    plan.build();

    const auto data = plan.toMidiFile();
    juce::MemoryInputStream stream (data, false);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (stream));
    // Converting ticks to seconds lets the note times be compared with the plan's times in
    // seconds.
    file.convertTimestampTicksToSeconds();
    ASSERT_EQ (file.getNumTracks(), 1);

    std::vector<std::pair<double, juce::MidiMessage>> ons;
    auto programs = 0;

    for (const auto* event : *file.getTrack (0))
    {
        if (event->message.isNoteOn())
            ons.emplace_back (event->message.getTimeStamp(), event->message);

        if (event->message.isProgramChange())
        {
            ++programs;
            // The plan's program 1 is written as program change number 0, once, at the very start.
            EXPECT_EQ (event->message.getProgramChangeNumber(), 0);
            EXPECT_EQ (event->message.getTimeStamp(), 0.0);
        }
    }

    EXPECT_EQ (programs, 1);
    // The note-ons are each calibration note, the warm-up, then every take, so the takes begin at
    // index calibration.size() + 1.
    ASSERT_EQ (ons.size(), plan.calibration.size() + 1 + plan.takes.size());

    for (size_t i = 0; i < plan.takes.size(); ++i)
    {
        const auto& [time, message] = ons[plan.calibration.size() + 1 + i];
        EXPECT_NEAR (time, plan.takes[i].note.time, 1.0e-6);
        EXPECT_EQ (message.getNoteNumber(), plan.takes[i].note.key);
        EXPECT_EQ (message.getVelocity(), plan.takes[i].note.velocity);
        // The plan's channel 3 reads back as 3, since JUCE's getChannel counts from 1.
        EXPECT_EQ (message.getChannel(), 3);
    }
}
