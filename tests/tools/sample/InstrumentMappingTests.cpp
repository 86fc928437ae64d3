/*
 * Tests mapInstrument, which turns a sampling plan and its take results into an instrument of key
 * zones, velocity layers and round-robin takes, and writeSfz, which writes that instrument as SFZ
 * text. planWith builds a plan, takesOf fabricates take results whose levels follow (velocity /
 * 127)^2, and curveAt reads a layer's level curve by straight lines between its points. The tests
 * check that zones and layers tile every key and velocity exactly once, and that level curves
 * reproduce the square law. They also check that odd or silent measurements and unpitched takes
 * are handled, that note-off behaviour decides one-shot playback, and that each release follows
 * its own round robin.
 */
#include "InstrumentMapping.h"
#include "engine/instruments/InstrumentWriters.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace corvel;

namespace
{
    // Takes of a plan whose level follows (velocity / 127)^2, as a MIDI synth's usually does.
    std::vector<TakeResult> takesOf (const SamplingPlan& plan, bool pitched = true)
    {
        std::vector<TakeResult> takes;

        for (const auto& take : plan.takes)
        {
            TakeResult result;
            result.index = take.index;
            result.key = take.note.key;
            result.velocity = take.note.velocity;
            result.layer = take.layer;
            result.roundRobin = take.roundRobin;
            result.file = "samples/t" + juce::String (take.index) + ".wav";
            // 40·log10 (v / 127) is the decibel level of a gain of (v / 127)^2, set 12 dB lower.
            // Velocity 127 gives −12 dB, and velocity 64 gives about −23.9 dB.
            result.levelDb = 40.0f * std::log10 (static_cast<float> (take.note.velocity) / 127.0f) - 12.0f;

            // Only pitched takes get a measured 0 cents; unpitched ones keep TakeResult's initial
            // cents.
            if (pitched)
                result.cents = 0.0;

            takes.push_back (result);
        }

        return takes;
    }

    SamplingPlan planWith (int low, int high, int step, std::vector<int> velocities, int roundRobins)
    {
        SamplingPlan plan;
        plan.lowKey = low;
        plan.highKey = high;
        plan.step = step;
        plan.velocities = std::move (velocities);
        plan.roundRobins = roundRobins;
        // build lays out the keys and takes from the fields above, so plan.keys() and plan.takes
        // are read only after this call.
        plan.build();
        return plan;
    }

    float curveAt (const std::vector<std::pair<int, float>>& curve, int velocity)
    {
        // Straight lines between the points, as SFZ players join them.
        for (size_t i = 0; i + 1 < curve.size(); ++i)
        {
            const auto [v0, g0] = curve[i];
            const auto [v1, g1] = curve[i + 1];

            if (velocity >= v0 && velocity <= v1)
                return g0 + (g1 - g0) * static_cast<float> (velocity - v0) / static_cast<float> (v1 - v0);
        }

        // A velocity outside every segment gets the last point's gain, and an empty curve gets 1.
        // The tests query only within a layer's own loVel..hiVel.
        return curve.empty() ? 1.0f : curve.back().second;
    }
}

TEST (InstrumentMapping, KeyZonesReachHalfwayAndTheKeyboardsEnds)
{
    using Zones = std::vector<std::pair<int, int>>;
    // A single sampled key spreads over the whole keyboard, 0–127.
    EXPECT_EQ (keyZones ({ 60 }), (Zones { { 0, 127 } }));
    // Each boundary lies halfway between neighbouring roots, so 36 and 39 split after 37, and the
    // outer zones reach the keyboard's ends.
    EXPECT_EQ (keyZones ({ 36, 39, 42 }), (Zones { { 0, 37 }, { 38, 40 }, { 41, 127 } }));
    EXPECT_EQ (keyZones ({ 36, 40, 44 }), (Zones { { 0, 38 }, { 39, 42 }, { 43, 127 } }));   // the middle key to the lower
    // Adjacent roots leave no middle key, so each zone is just its own key plus the end it
    // reaches.
    EXPECT_EQ (keyZones ({ 60, 61 }), (Zones { { 0, 60 }, { 61, 127 } }));
}

TEST (InstrumentMapping, EveryKeyAndVelocityPlaysExactlyOneLayer)
{
    const SamplingPlan plans[] = {
        planWith (36, 96, 3, { 21, 42, 64, 85, 106, 127 }, 2),
        planWith (48, 72, 4, { 40, 80, 110 }, 3),   // the loudest layer recorded below 127
        planWith (60, 60, 1, { 100 }, 1),
        planWith (21, 108, 7, { 1, 127 }, 2),
    };

    for (const auto& plan : plans)
    {
        const auto instrument = mapInstrument (plan, takesOf (plan), "test");
        // There is one zone per planned key, in the plan's key order, as the rootKey check below
        // relies on.
        ASSERT_EQ (instrument.zones.size(), plan.keys().size());

        // Counts, for every key 0–127 and velocity 1–127, how many zone and layer ranges contain
        // it. A gap gives 0 and an overlap gives 2.
        for (int key = 0; key <= 127; ++key)
        {
            for (int velocity = 1; velocity <= 127; ++velocity)
            {
                auto matches = 0;

                for (const auto& zone : instrument.zones)
                    for (const auto& layer : zone.layers)
                        if (key >= zone.loKey && key <= zone.hiKey && velocity >= layer.loVel && velocity <= layer.hiVel)
                            ++matches;

                ASSERT_EQ (matches, 1) << "key " << key << " velocity " << velocity;
            }
        }

        for (size_t k = 0; k < instrument.zones.size(); ++k)
        {
            const auto& zone = instrument.zones[k];
            EXPECT_EQ (zone.rootKey, plan.keys()[k]);
            ASSERT_EQ (zone.layers.size(), plan.velocities.size());

            for (size_t l = 0; l < zone.layers.size(); ++l)
            {
                // Each layer tops out at its recorded velocity, except the loudest, which is
                // stretched to 127 even when recorded at 110.
                EXPECT_EQ (zone.layers[l].hiVel, l + 1 == zone.layers.size() ? 127 : plan.velocities[l]);
                // A layer holds one sample per round robin.
                EXPECT_EQ (zone.layers[l].takes.size(), static_cast<size_t> (plan.roundRobins));
            }
        }
    }
}

TEST (InstrumentMapping, LevelsFollowTheOriginalBetweenLayers)
{
    // The takes' levels follow (v / 127)^2; between and below the layers the curves must too.
    const auto plan = planWith (60, 60, 1, { 32, 64, 96 }, 1);
    // One key with layers recorded at 32, 64 and 96, so each layer's curve covers the velocities
    // from just above the layer below up to its own.
    const auto instrument = mapInstrument (plan, takesOf (plan), "test");
    const auto& layers = instrument.zones.front().layers;
    ASSERT_EQ (layers.size(), 3u);

    for (size_t l = 0; l < layers.size(); ++l)
    {
        const auto& layer = layers[l];
        ASSERT_FALSE (layer.levelCurve.empty());
        EXPECT_EQ (layer.levelCurve.front().first, layer.loVel);
        EXPECT_EQ (layer.levelCurve.back().first, layer.hiVel);

        for (int v = std::max (layer.loVel, 4); v <= layer.hiVel; ++v)
        {
            const auto recorded = static_cast<float> (plan.velocities[l]);
            // Relative to its recorded velocity, a layer should sit at 40·log10 (v / recorded) dB
            // below it and at 0 dB from it upward. For example, the layer recorded at 64 played at
            // 48 expects 40·log10 (0.75) ≈ −5.0 dB.
            const auto expected = static_cast<float> (v) >= recorded ? 0.0f : 40.0f * std::log10 (static_cast<float> (v) / recorded);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (curveAt (layer.levelCurve, v)), expected, 0.01f) << "layer " << l << " velocity " << v;
        }
    }

    // Written as SFZ velocity curves over amp_veltrack.
    const auto sfz = writeSfz (instrument);
    EXPECT_TRUE (sfz.contains ("amp_veltrack=100"));
    EXPECT_TRUE (sfz.contains (" amp_velcurve_33=0.26"));   // (33/64)^2 = 0.2659
    // The top layer, recorded at 96, stays at full gain from 96 up to 127.
    EXPECT_TRUE (sfz.contains (" amp_velcurve_96=1 amp_velcurve_127=1"));
}

TEST (InstrumentMapping, OddLevelsAndUnpitchedTakes)
{
    // Keys 36–38 with two layers and two round robins give 12 takes, indexed 0–11 in key, layer,
    // round-robin order. None of them is pitched.
    auto plan = planWith (36, 38, 1, { 50, 100 }, 2);
    auto takes = takesOf (plan, false);

    // A softer layer measured louder than the one above gives no boost, and a silent take is not
    // measured.
    for (auto& take : takes)
    {
        // Key 36's soft layer now reads 0 dB, louder than the −12 dB of the layer recorded at 100.
        if (take.key == 36 && take.layer == 0)
            take.levelDb = 0.0f;

        if (take.key == 37 && take.layer == 0 && take.roundRobin == 0)
        {
            take.silent = true;
            take.levelDb = -100.0f;
        }
    }

    const auto instrument = mapInstrument (plan, takes, "drums");
    EXPECT_TRUE (instrument.oneShot);   // nothing pitched: drums play to their end...

    // ... each on its own key, untransposed.
    for (size_t k = 0; k < instrument.zones.size(); ++k)
    {
        const auto& zone = instrument.zones[k];
        EXPECT_EQ (zone.rootKey, 36 + static_cast<int> (k));
        // Unpitched zones aren't spread halfway: keys 36, 37 and 38 give the zones [36, 36], [37,
        // 37] and [38, 38].
        EXPECT_EQ (zone.loKey, zone.rootKey);
        EXPECT_EQ (zone.hiKey, zone.rootKey);
    }

    // Every point of key 36's upper curve stays at gain 1, because the layer below it measured
    // louder.
    for (const auto& [velocity, gain] : instrument.zones[0].layers[1].levelCurve)
        EXPECT_FLOAT_EQ (gain, 1.0f) << velocity;

    const auto& curve = instrument.zones[1].layers[1].levelCurve;
    // Key 37's soft layer lost one take to silence, yet its upper curve still follows the square
    // law. At 51 it is 40·log10 (0.51) ≈ −11.7 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (curveAt (curve, 51)), 40.0f * std::log10 (51.0f / 100.0f), 0.01f);

    // Round robins in their order.
    EXPECT_EQ (instrument.zones[2].layers[0].takes, (std::vector<Instrument::Sample> { juce::String ("samples/t8.wav"), juce::String ("samples/t9.wav") }));
}

TEST (InstrumentMapping, WhatNoteOffDidDecidesHowNotesEnd)
{
    // Per take: what its note-off did, and whether it looped.
    struct Case
    {
        const char* what;
        std::vector<const char*> noteOffs;
        bool looped;
        bool playsToTheEnd;
    };

    // noteOffs has one entry per take, in the plan's order: key 48 has two layers of two round
    // robins, so four takes.
    const Case cases[] = {
        { "a piano: the damper ends every note", { "ends", "ends", "ends", "ends" }, false, false },
        { "a marimba left ringing", { "rings", "rings", "rings", "ends" }, false, true },
        { "a piano's soft high notes died before their note-off", { "died", "died", "died", "ends" }, false, false },
        { "a kit held long: every hit died first", { "died", "died", "died", "died" }, false, true },
        { "an organ that ignores note-off still loops, so it ends", { "rings", "rings", "rings", "rings" }, true, false },
    };

    const auto plan = planWith (48, 48, 1, { 64, 127 }, 2);

    for (const auto& c : cases)
    {
        auto takes = takesOf (plan);

        for (size_t i = 0; i < takes.size(); ++i)
        {
            takes[i].noteOff = c.noteOffs[i];

            // Every take gets the same loop, so in the organ case a note that rings through its
            // note-off is still looped.
            if (c.looped)
                takes[i].loop = TakeResult::Loop { 1000, 50000, 960, 0.0, 0.1f };
        }

        EXPECT_EQ (playsToTheEnd (takes), c.playsToTheEnd) << c.what;
        // playsToTheEnd and the mapped instrument's oneShot must agree with the case, and so with
        // each other.
        EXPECT_EQ (mapInstrument (plan, takes, "i").oneShot, c.playsToTheEnd) << c.what;
    }
}

TEST (InstrumentMapping, EachReleaseFollowsItsOwnTakeInTheRoundRobin)
{
    // Two round robins; the first take's note had died before its note-off, so it has no release.
    const auto plan = planWith (60, 60, 1, { 127 }, 2);
    // One key, one layer and two round robins give takes 0 and 1. Only take 1 gets a release file.
    auto takes = takesOf (plan);
    takes[1].releaseFile = "samples/t1_release.wav";
    takes[1].releaseDecay = 1.0;
    takes[1].releaseGainDb = 0.5f;
    takes[1].release = 0.3;
    takes[0].release = 0.3;

    const auto instrument = mapInstrument (plan, takes, "i");
    const auto& layer = instrument.zones[0].layers[0];
    ASSERT_EQ (layer.releases.size(), 1u);
    // The single release is tied to take 1, the second round robin, at sequence position 2, so
    // positions count from 1.
    EXPECT_EQ (layer.releases[0].position, 2);
    EXPECT_FLOAT_EQ (layer.takes[0].release.value_or (0.0f), 0.3f);                       // its own fade
    EXPECT_FLOAT_EQ (layer.takes[1].release.value_or (0.0f), Instrument::releaseAttack);   // makes way for its release
    EXPECT_FLOAT_EQ (layer.releases[0].volumeDb, static_cast<float> (1.0 * plan.hold - 0.5));  // the rest of the level is in the file
    EXPECT_TRUE (writeSfz (instrument).contains ("<region> trigger=release seq_position=2 ")) << writeSfz (instrument);

    // However long it was held when recorded, SFZ adds at most 6 dB; the file holds the rest.
    EXPECT_FLOAT_EQ (releaseVolume (40.0), 6.0f);
}
