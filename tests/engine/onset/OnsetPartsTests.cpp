// The Onset mode's parts through their own interfaces: where each one's answer is known exactly.

#include "engine/EngineTestSupport.h"
#include "engine/onset/AnalysisHistory.h"
#include "engine/onset/BandNovelty.h"
#include "engine/onset/LevelJumps.h"
#include "engine/onset/NoiseFloor.h"
#include "engine/onset/OnsetGate.h"
#include "engine/onset/OnsetPlacement.h"
#include "engine/onset/OnsetQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace corvel;

namespace
{
    constexpr double rate = 48000.0;

    /** Feeds levels to the jump finder frame by frame, as the detector does: the reports. */
    std::vector<juce::int64> jumpsIn (const std::vector<float>& levels)
    {
        LevelJumps jumps;
        jumps.prepare (rate);
        std::vector<juce::int64> found;

        for (int i = 0; i < static_cast<int> (levels.size());)
        {
            const auto step = juce::jmin (static_cast<int> (levels.size()) - i, jumps.samplesToFrameEnd());

            if (const auto jump = jumps.add (levels.data() + i, step, i + step); jump >= 0)
                found.push_back (jump);

            i += step;
        }

        return found;
    }

    /** Feeds mono samples to the band reporter in blocks of `block`, as the detector does: the reports. */
    std::vector<juce::int64> bandReportsIn (BandNovelty& bands, const std::vector<float>& mono, int block = 100)
    {
        std::vector<juce::int64> found;

        for (int i = 0; i < static_cast<int> (mono.size());)
        {
            const auto step = juce::jmin (static_cast<int> (mono.size()) - i, block - i % block, bands.samplesToHopEnd());

            if (const auto report = bands.add (mono.data() + i, step, i + step); report >= 0)
                found.push_back (report);

            i += step;
        }

        return found;
    }

    std::vector<float> steps (std::initializer_list<std::pair<int, float>> changes, int length)
    {
        std::vector<float> levels (static_cast<size_t> (length), 0.0f);

        for (const auto& [from, level] : changes)
            std::fill (levels.begin() + from, levels.end(), level);

        return levels;
    }
}

TEST (OnsetQueue, KeepsEntriesInTheOrderOfTheirDecisionsAndDropsWhatDoesNotFit)
{
    OnsetQueue queue;
    EXPECT_TRUE (queue.isEmpty());
    EXPECT_EQ (queue.nextDecision(), std::numeric_limits<juce::int64>::max());

    // Two reporters with different delays: a later report may be decided first. Ties keep the
    // order they were reported in.
    queue.add ({ 100, 900 });
    queue.add ({ 300, 700 });
    queue.add ({ 200, 900 });

    std::vector<juce::int64> order;

    while (! queue.isEmpty())
        order.push_back (queue.pop().reported);

    EXPECT_EQ (order, (std::vector<juce::int64> { 300, 100, 200 }));

    for (int i = 0; i < OnsetQueue::capacity + 4; ++i)
        queue.add ({ i, 1000 + i });

    int kept = 0;

    for (; ! queue.isEmpty(); ++kept)
        EXPECT_EQ (queue.pop().reported, kept);

    EXPECT_EQ (kept, OnsetQueue::capacity);
}

TEST (LevelJumps, ReportsEachClearJumpOnceAtTheFrameThatHeardIt)
{
    constexpr int frame = 48; // 1 ms

    struct Case
    {
        const char* name;
        std::vector<float> levels;
        std::vector<juce::int64> expected;
    };

    const Case cases[] {
        { "a step out of silence", steps ({ { 10 * frame, 0.5f } }, 100 * frame), { 10 * frame } },
        { "mid-frame: heard in its frame", steps ({ { 10 * frame + 20, 0.5f } }, 100 * frame), { 10 * frame } },
        { "below the start level", steps ({ { 10 * frame, 0.01f } }, 100 * frame), {} },
        { "+3 dB over what sounds", steps ({ { 0, 0.2f }, { 50 * frame, 0.28f } }, 100 * frame), { 0 } },
        { "a rise over several frames is one", steps ({ { 10 * frame, 0.1f }, { 11 * frame, 0.3f }, { 12 * frame, 0.9f } }, 100 * frame), { 10 * frame } },
        { "again after 30 ms of quiet", steps ({ { 10 * frame, 0.5f }, { 20 * frame, 0.0f }, { 60 * frame, 0.5f } }, 100 * frame), { 10 * frame, 60 * frame } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jumpsIn (c.levels), c.expected) << c.name;
}

TEST (NoiseFloor, FollowsTheQuietestIdleFrameAndNeverGoesBelowTheLevelModesLevels)
{
    NoiseFloor noise;
    noise.prepare (rate, 0);
    EXPECT_EQ (noise.hitLevel(), levels::start);
    EXPECT_EQ (noise.silenceLevel(), levels::silence);

    const std::vector<float> hiss (4800, 0.02f), loud (4800, 0.5f);

    // Loud frames while a capture is open do not count; hiss while idle does.
    noise.process (loud.data(), static_cast<int> (loud.size()), false);
    EXPECT_EQ (noise.floor(), 0.0f);
    noise.process (hiss.data(), static_cast<int> (hiss.size()), true);
    EXPECT_FLOAT_EQ (noise.floor(), 0.02f);
    EXPECT_FLOAT_EQ (noise.hitLevel(), juce::jmax (levels::start, 2.5f * 0.02f));
    EXPECT_FLOAT_EQ (noise.silenceLevel(), juce::jmax (levels::silence, 2.0f * 0.02f));

    // The floor is the quietest frame remembered, not the latest.
    noise.process (loud.data(), static_cast<int> (loud.size()), true);
    EXPECT_FLOAT_EQ (noise.floor(), 0.02f);

    noise.reset();
    EXPECT_EQ (noise.floor(), 0.0f);
    EXPECT_EQ (noise.silenceLevel(), levels::silence);
}

TEST (NoiseFloor, CountsAFrameOnlyOnceNoOnsetReportedLateCanClaimIt)
{
    // Frames of 480 samples; counted 2000 samples after they end, unless an onset's span
    // covers them (reported up to that late): a hit's first frames are not the noise.
    NoiseFloor noise;
    noise.prepare (rate, 2000);
    const std::vector<float> hiss (480, 0.01f), hit (480, 0.4f), decay (480, 0.1f);
    const auto feed = [&noise] (const std::vector<float>& frame, int count)
    {
        for (int n = 0; n < count; ++n)
            noise.process (frame.data(), static_cast<int> (frame.size()), true);
    };

    feed (hit, 1);
    feed (decay, 4); // 2400: the hit's frame is waiting, the onset not yet reported
    EXPECT_FALSE (noise.isMeasured());
    noise.exclude (0, 1440); // reported now, 2400 after it
    feed (decay, 6);         // frames from 1440 on count once they are old enough
    ASSERT_TRUE (noise.isMeasured());
    EXPECT_FLOAT_EQ (noise.floor(), 0.1f) << "the hit's first frames never counted";

    feed (hiss, 10);
    EXPECT_FLOAT_EQ (noise.floor(), 0.01f);
    EXPECT_FLOAT_EQ (noise.silenceLevel(), juce::jmax (levels::silence, 2.0f * 0.01f));
    EXPECT_FLOAT_EQ (NoiseFloor::hitLevelOver (0.1f), 0.25f);
}

TEST (AnalysisHistory, ReadsOnlyWhatWasWrittenSinceTheReset)
{
    AnalysisHistory history;
    history.prepare (1000); // rounded up to 1024
    const std::vector<float> ones (1500, 1.0f), twos (1500, 2.0f);

    history.append (ones.data(), twos.data(), 1500);
    EXPECT_EQ (history.levelAt (1499), 1.0f);
    EXPECT_EQ (history.attackAt (1499), 2.0f);
    EXPECT_EQ (history.levelAt (1500), 0.0f) << "not yet heard";
    EXPECT_EQ (history.levelAt (-1), 0.0f);

    // A reset is lazy: the old samples are still in the ring but never read.
    history.reset();
    EXPECT_EQ (history.size(), 0);
    EXPECT_EQ (history.levelAt (0), 0.0f);
    history.append (twos.data(), ones.data(), 10);
    EXPECT_EQ (history.levelAt (9), 2.0f);
    EXPECT_EQ (history.levelAt (10), 0.0f);

    // Runs read what sample by sample reads: before the stream, across the ring's wrap, and past
    // what was written.
    std::vector<float> ramp (1500);

    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i);

    history.reset();
    history.append (ramp.data(), twos.data(), 1500);

    for (const auto& [from, count] : { std::pair<juce::int64, int> { -20, 50 }, { 500, 1000 }, { 1000, 40 }, { 1490, 30 }, { 1600, 5 } })
    {
        std::vector<float> levels (static_cast<size_t> (count), -1.0f), attacks (static_cast<size_t> (count), -1.0f);
        history.readLevels (from, count, levels.data());
        history.readAttacks (from, count, attacks.data());

        for (int j = 0; j < count; ++j)
        {
            ASSERT_EQ (levels[static_cast<size_t> (j)], history.levelAt (from + j)) << from << " + " << j;
            ASSERT_EQ (attacks[static_cast<size_t> (j)], history.attackAt (from + j)) << from << " + " << j;
        }
    }
}

TEST (OnsetPlacement, FindsTheRiseOutOfSilenceExactlyAndAnAttackUnderALouderNote)
{
    OnsetPlacement placement;
    placement.prepare (rate);
    constexpr int onset = 5000;
    constexpr int length = 8000;

    // Out of silence: the first sample of the rise, whatever the reporter said within its window.
    {
        AnalysisHistory history;
        history.prepare (length);
        std::vector<float> level (length, 0.0f), attack (length, 0.0f);

        for (int i = onset; i < length; ++i)
            level[static_cast<size_t> (i)] = 0.5f * std::exp (-static_cast<float> (i - onset) / 4800.0f);

        history.append (level.data(), attack.data(), length);

        for (const auto reported : { onset - 700, onset, onset + 1100 }) // the window: 25 ms before to 15 ms after
        {
            EXPECT_EQ (placement.place (history, reported, length - 1, 0.0f), onset) << reported;
            EXPECT_TRUE (placement.wasClear());
        }

        EXPECT_EQ (placement.place (history, 0, 0, 0.0f), -1) << "nothing heard yet";
    }

    // Under a louder ringing note the level does not rise clearly: the attack's click places it.
    {
        AnalysisHistory history;
        history.prepare (length);
        std::vector<float> level (length, 0.8f), attack (length, 0.01f);
        level[onset] = 0.82f;
        attack[onset] = 0.3f;
        history.append (level.data(), attack.data(), length);

        EXPECT_EQ (placement.place (history, onset + 200, length - 1, 0.0f), onset);
        EXPECT_FALSE (placement.wasClear());
    }
}

TEST (OnsetPlacement, PlacedOverManyBlocksAsAtOnceAlsoWhenTheFloorMovesMeanwhile)
{
    // A quiet bed, a soft rise whose level test the floor decides, a loud note with a soft one
    // starting under it (placed by its attack), and a clear hit out of near silence.
    constexpr int length = 24000;
    std::vector<float> level (length), attack (length);
    juce::Random random (7);

    for (int i = 0; i < length; ++i)
    {
        auto value = 0.002f * random.nextFloat();

        if (i >= 4000 && i < 9000)
            value += 0.05f;

        if (i >= 12000)
            value += 0.7f * std::exp (-static_cast<float> (i - 12000) / 1500.0f);

        if (i >= 14000)
            value += 0.02f;

        if (i >= 20000)
            value += 0.5f;

        level[static_cast<size_t> (i)] = value;
        attack[static_cast<size_t> (i)] = 0.001f * random.nextFloat() + (i == 14000 ? 0.2f : 0.0f);
    }

    AnalysisHistory history;
    history.prepare (length);
    history.append (level.data(), attack.data(), length);

    struct Case
    {
        juce::int64 reported;
        float floorWhilePreparing, floorMidway, floorAtDecision;
    };

    const Case cases[] = {
        { 4100, 0.0f, 0.0f, 0.0f },    // the soft rise passes the level test...
        { 4100, 0.0f, 0.0f, 0.06f },   // ... until the floor has risen meanwhile: the attack places it
        { 4100, 0.06f, 0.06f, 0.0f },  // ... and the other way round
        { 4100, 0.0f, 0.06f, 0.0f },   // ... and back again
        { 14200, 0.0f, 0.0f, 0.0f },   // under the louder note
        { 14200, 0.01f, 0.0f, 0.0f },
        { 20050, 0.0f, 0.0f, 0.001f }  // out of near silence
    };

    for (const auto& c : cases)
    {
        OnsetPlacement atOnce;
        atOnce.prepare (rate);
        const auto expected = atOnce.place (history, c.reported, length - 1, c.floorAtDecision);
        ASSERT_GE (expected, 0);

        for (const auto budget : { 1, 7, 333 })
        {
            OnsetPlacement spread;
            spread.prepare (rate);
            spread.begin (c.reported, length - 1);
            ASSERT_TRUE (spread.isFor (c.reported, length - 1));
            ASSERT_TRUE (spread.hasHeardWindow (history));

            for (int step = 0; step < 40; ++step)
                EXPECT_GE (spread.advance (history, step < 20 ? c.floorWhilePreparing : c.floorMidway, budget), 0);

            spread.advance (history, c.floorAtDecision, std::numeric_limits<int>::max());
            const auto context = "reported " + std::to_string (c.reported) + ", floors " + std::to_string (c.floorWhilePreparing)
                               + " / " + std::to_string (c.floorMidway) + " / " + std::to_string (c.floorAtDecision)
                               + ", budget " + std::to_string (budget);
            EXPECT_TRUE (spread.isDone (c.floorAtDecision)) << context;
            EXPECT_EQ (spread.result(), expected) << context;
            EXPECT_EQ (spread.wasClear(), atOnce.wasClear()) << context;
        }
    }

    // The floor decides the soft rise: by its level, or by its attack (the cases above test both).
    OnsetPlacement placement;
    placement.prepare (rate);
    const auto byLevel = placement.place (history, 4100, length - 1, 0.0f);
    EXPECT_TRUE (placement.wasClear());
    EXPECT_NE (placement.place (history, 4100, length - 1, 0.06f), byLevel);

    // A placement is for one report only, and a new stream drops it.
    placement.begin (4100, length - 1);
    EXPECT_FALSE (placement.isFor (4100, length - 2));
    placement.cancel();
    EXPECT_FALSE (placement.isFor (4100, length - 1));
    EXPECT_FALSE (placement.hasHeardWindow (history));
}

TEST (OnsetGate, MeasuredAsTheHistoryArrivesAsReadAtOnce)
{
    constexpr int length = 6000, gateLength = 1440, background = 480, guard = 144;
    std::vector<float> level (length), attack (length, 0.0f);
    juce::Random random (3);

    for (auto& value : level)
        value = random.nextFloat();

    struct Case
    {
        juce::int64 onset, decideAt;
    };

    // Gates cut by their decision, and one whose background starts before the stream.
    for (const auto c : { Case { 2000, 4000 }, Case { 2000, 2900 }, Case { 300, 1000 } })
    {
        float peak = 0.0f, before = 0.0f, beforeAttack = 0.0f;

        for (auto j = c.onset; j <= juce::jmin (c.onset + gateLength, c.decideAt); ++j)
            peak = juce::jmax (peak, level[static_cast<size_t> (j)]);

        for (auto j = juce::jmax (static_cast<juce::int64> (0), c.onset - background); j < c.onset; ++j)
            before = juce::jmax (before, level[static_cast<size_t> (j)]);

        for (auto j = juce::jmax (static_cast<juce::int64> (0), c.onset - guard - background); j < c.onset - guard; ++j)
            beforeAttack = juce::jmax (beforeAttack, level[static_cast<size_t> (j)]);

        AnalysisHistory history;
        history.prepare (length);
        OnsetGate gate;
        gate.prepare (gateLength, background, guard);
        gate.begin (c.onset, c.decideAt);
        ASSERT_TRUE (gate.isFor (c.onset, c.decideAt));

        // Blocks of 64 from the onset's window on, 50 samples read per block.
        history.append (level.data(), attack.data(), static_cast<int> (c.onset) + 1);

        for (auto heard = c.onset + 1; heard <= c.decideAt; heard += 64)
        {
            const auto count = static_cast<int> (juce::jmin (static_cast<juce::int64> (64), c.decideAt + 1 - heard));
            history.append (level.data() + heard, attack.data() + heard, count);
            EXPECT_GE (gate.advance (history, 50), 0);
        }

        gate.advance (history, std::numeric_limits<int>::max());
        EXPECT_EQ (gate.peak(), peak) << c.onset << " / " << c.decideAt;
        EXPECT_EQ (gate.before(), before) << c.onset << " / " << c.decideAt;
        EXPECT_EQ (gate.beforeAttack(), beforeAttack) << c.onset << " / " << c.decideAt;

        gate.cancel();
        EXPECT_FALSE (gate.isFor (c.onset, c.decideAt));
    }
}

TEST (BandNovelty, HearsANoteStartingUnderALouderRingingOneButNotTheRingNorAWash)
{
    // A soft note 14 dB under a ringing one, of another pitch: its partials are new in their bands.
    const auto length = static_cast<int> (2.0 * rate);
    auto ringing = test::silence (1, length), withSoft = test::silence (1, length);
    test::addString (ringing, rate, static_cast<int> (0.2 * rate), 0.5f, 196.0);
    test::addString (withSoft, rate, static_cast<int> (0.2 * rate), 0.5f, 196.0);
    test::addString (withSoft, rate, static_cast<int> (1.0 * rate), 0.06f, 277.2);
    const auto samplesOf = [] (const juce::AudioBuffer<float>& b) { return std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples()); };
    const auto ring = samplesOf (ringing), soft = samplesOf (withSoft);

    // Noise swelling as a struck cymbal's wash blooms: new energy in many bands, but no notes.
    std::vector<float> wash (static_cast<size_t> (length), 0.0f);
    juce::Random random (7);

    for (auto i = static_cast<size_t> (0.2 * rate); i < wash.size(); ++i)
        wash[i] = (0.05f + 0.25f * juce::jmin (1.0f, static_cast<float> (i) / static_cast<float> (rate))) * (2.0f * random.nextFloat() - 1.0f);

    struct Case
    {
        const char* name;
        const std::vector<float>& mono;
        std::vector<double> notes; // where reports are due, in seconds
    };

    const Case cases[] {
        { "a ringing note alone", ring, { 0.2 } },
        { "a soft note under it", soft, { 0.2, 1.0 } },
        { "a blooming wash", wash, {} },
    };

    BandNovelty bands;
    bands.prepare (rate);

    for (const auto& c : cases)
    {
        bands.reset();
        const auto reports = bandReportsIn (bands, c.mono);
        ASSERT_EQ (reports.size(), c.notes.size()) << c.name;

        // Within the reach of the placement's search around a report.
        for (size_t n = 0; n < reports.size(); ++n)
            EXPECT_NEAR (static_cast<double> (reports[n]) / rate, c.notes[n], 0.025) << c.name << ", note " << n;

        // After a reset the stream starts again in silence: the same reports, at any block size.
        bands.reset();
        EXPECT_EQ (bandReportsIn (bands, c.mono, 37), reports) << c.name;
    }
}
