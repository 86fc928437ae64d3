// The engine against a plain, sample-by-sample model of its capture rules, on random hit-rich
// material and at several block sizes: the same captures, bit for bit, in the same cells.

#include "engine/EngineTestSupport.h"
#include "engine/HitCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace corvel::test;

namespace
{
    // Turns a duration in samples into a whole count with std::nearbyint, which rounds to the
    // nearest value under the default rounding mode; for example, 0.002 s at 44.1 kHz is 88.2 and
    // becomes 88.
    int roundCount (double v) { return static_cast<int> (std::nearbyint (v)); }

    // One stored capture in the model: its trimmed and faded audio, the peak and RMS measured
    // after the fade, and captureIndex, its position in the order of storing.
    struct ModelSample
    {
        std::vector<std::vector<float>> audio; // [channel][sample]
        float peak = 0.0f, rms = 0.0f;
        int captureIndex = 0;
    };

    /** A deliberately literal model: no block structure, plain vectors, every step spelled out. */
    class CaptureModel
    {
    public:
        CaptureModel (double rateToUse, int channelsToUse, bool unlimitedStore = false)
            : rate (rateToUse), channels (channelsToUse), unlimited (unlimitedStore)
        {
            // Each duration becomes a sample count. At 48 kHz these are 240000 for maximum length,
            // 240 for pre-roll, 16800 for the silence that ends a capture, 1440 for the minimum,
            // 480 for the quiet gap, 576 for the search, 3360 for the cooldown and 17 for the half
            // width. std::max(1, ...) keeps each count at least one, which preRoll needs because
            // it is used as a modulus.
            maxCapture = roundCount (5.0 * rate);
            preRoll = std::max (1, roundCount (0.005 * rate));
            silenceEnd = std::max (1, roundCount (0.35 * rate));
            minCapture = std::max (1, roundCount (0.03 * rate));
            quietGap = std::max (1, roundCount (0.01 * rate));
            search = std::max (1, roundCount (0.012 * rate));
            cooldown = std::max (1, roundCount (70 * rate / 1000.0));
            // Per-sample factor that lets the envelope fall by a factor of e every 12 ms.
            decay = std::exp (-1.0f / (0.012f * static_cast<float> (rate)));
            halfWidth = std::max (1, roundCount (0.00035 * rate));
            // The pre-roll ring holds the last preRoll frames and starts as silence, so a hit at
            // the very start of the input gets a silent pre-roll.
            ring.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (preRoll), 0.0f));
            // -1 marks an empty cell; the 12 cells are indexed row * 6 + column.
            cells.fill (-1);
            capture.assign (static_cast<size_t> (channels), {});
        }

        // Handles the input one frame at a time as a state machine: capturing, blocked after a
        // length cut, or idle and waiting for a frame of at least 0.02.
        void run (const juce::AudioBuffer<float>& input)
        {
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                // Non-finite samples become 0 before anything else sees them, so a NaN or infinity
                // neither triggers nor lands in a capture; x is the magnitude of the loudest
                // channel.
                std::vector<float> frame (static_cast<size_t> (channels));
                float x = 0.0f;

                for (int c = 0; c < channels; ++c)
                {
                    const auto raw = input.getSample (c, i);
                    frame[static_cast<size_t> (c)] = std::isfinite (raw) ? raw : 0.0f;
                    x = std::max (x, std::abs (frame[static_cast<size_t> (c)]));
                }

                if (capturing)
                {
                    const auto w = static_cast<int> (capture[0].size());
                    // A retrigger waits until the capture holds cooldown frames, pre-roll
                    // included. It then fires on a frame of at least 0.02 after quietGap frames
                    // below 0.012, or on a jump above the envelope: with an envelope of 0.1 that
                    // jump needs x ≥ 0.135, and with 0.01 it needs x ≥ 0.02.
                    const auto retrigger = w >= cooldown
                        && ((x >= 0.02f && quietRun >= quietGap)
                            || (x - envelope >= 0.006f && x >= std::max (1.35f * envelope, 0.02f)));

                    if (retrigger)
                        split (frame, x);
                    else if (w >= maxCapture)
                        finish (-1);
                    else
                        append (frame, x);
                }
                else if (blocked)
                {
                    // The rest of a sound cut at full length opens nothing until it is quiet.
                    quietSinceCut = x < 0.0032f ? quietSinceCut + 1 : 0;
                    // The block lifts only after quietGap consecutive frames below 0.0032. Because
                    // the branches are exclusive, the frame that lifts the block cannot also start
                    // a capture.
                    blocked = quietSinceCut < quietGap;
                }
                else if (x >= 0.02f && ! full)
                {
                    // Starting from idle copies the pre-roll first and then the triggering frame;
                    // a full store opens nothing.
                    begin (true);

                    // The capture ends before the trigger frame goes in only when the pre-roll
                    // alone already reaches maxCapture, which takes a very low rate.
                    if (static_cast<int> (capture[0].size()) >= maxCapture)
                        finish (-1);
                    else
                        append (frame, x);
                }

                // The ring is written after the frame is handled, so a pre-roll taken on this
                // frame holds only earlier frames; ringPos then points at the oldest slot.
                for (int c = 0; c < channels; ++c)
                    ring[static_cast<size_t> (c)][static_cast<size_t> (ringPos)] = frame[static_cast<size_t> (c)];

                ringPos = (ringPos + 1) % preRoll;
            }
        }

        std::vector<ModelSample> stored;
        std::array<int, 12> cells;

    private:
        void begin (bool withPreRoll)
        {
            capturing = true;
            silenceRun = quietRun = 0;
            envelope = 0.0f;

            for (auto& channel : capture)
                channel.clear();

            // Copying starts at ringPos, the oldest frame, so the pre-roll comes out in time
            // order. A split passes false because the carried frames take the pre-roll's place.
            if (withPreRoll)
                for (int j = 0; j < preRoll; ++j)
                    for (int c = 0; c < channels; ++c)
                        capture[static_cast<size_t> (c)].push_back (ring[static_cast<size_t> (c)][static_cast<size_t> ((ringPos + j) % preRoll)]);
        }

        void append (const std::vector<float>& frame, float x)
        {
            const auto p = static_cast<int> (capture[0].size());

            for (int c = 0; c < channels; ++c)
                capture[static_cast<size_t> (c)].push_back (frame[static_cast<size_t> (c)]);

            // quietRun counts consecutive frames below 0.012 for the quiet-gap retrigger; the
            // envelope holds peaks and shrinks by decay on each frame.
            quietRun = x < 0.012f ? quietRun + 1 : 0;
            envelope = std::max (envelope * decay, x);
            // p is the frame's index before it was added. silenceRun counts quiet frames only once
            // minCapture frames came before them, so a quiet start cannot end the capture.
            silenceRun = (x < 0.0032f && p >= minCapture) ? silenceRun + 1 : 0;

            // Ends the capture after silenceEnd quiet frames in a row (350 ms) or at maxCapture (5
            // s); only the length cut can block what follows, as finish shows.
            if (silenceRun >= silenceEnd || static_cast<int> (capture[0].size()) >= maxCapture)
                finish (-1);
        }

        // A frame's level is its largest magnitude across channels, the same measure as x in run.
        float level (const std::vector<std::vector<float>>& audio, int index) const
        {
            float l = 0.0f;
            for (const auto& channel : audio)
                l = std::max (l, std::abs (channel[static_cast<size_t> (index)]));
            return l;
        }

        // Stores the running capture up to a cut point, then starts the next capture from that
        // point and feeds it the triggering frame.
        void split (const std::vector<float>& frame, float x)
        {
            const auto w = static_cast<int> (capture[0].size());
            auto s = w;

            // After a quiet gap, the cut falls at the current end, so the new capture starts with
            // the triggering frame and carries nothing. Otherwise the earlier sound is still
            // ringing, and the cut goes to the quietest point among the last search frames, or
            // among all frames if there are fewer.
            if (quietRun < quietGap)
            {
                const auto n = std::min (search, w);
                const auto lo = w - n;
                auto best = std::numeric_limits<float>::max();

                for (int k = lo; k < w; ++k)
                {
                    float windowLevel = 0.0f;

                    // Each candidate k is scored by the loudest frame within halfWidth of it,
                    // clipped to the searched stretch; the strict < keeps the earliest of equal
                    // scores. At 48 kHz this is 576 candidates with windows of up to 35 frames.
                    for (int j = std::max (lo, k - halfWidth); j <= std::min (k + halfWidth, w - 1); ++j)
                        windowLevel = std::max (windowLevel, level (capture, j));

                    if (windowLevel < best)
                    {
                        best = windowLevel;
                        s = k;
                    }
                }
            }

            // Frames from the cut onward become the start of the next capture.
            std::vector<std::vector<float>> carried;
            for (const auto& channel : capture)
                carried.emplace_back (channel.begin() + s, channel.end());

            finish (s);

            // If storing the cut part filled the store, no new capture opens and the carried
            // frames are dropped.
            if (full)
                return;

            // No pre-roll here, since the carried frames take its place. The counters and the
            // envelope restart from zero and are not computed from the carried audio.
            begin (false);
            capture = carried;

            if (static_cast<int> (capture[0].size()) >= maxCapture)
                finish (-1);
            else
                append (frame, x);
        }

        void finish (int endIndex)
        {
            const auto written = static_cast<int> (capture[0].size());
            // A split passes its cut index; -1 keeps everything written.
            const auto length = endIndex < 0 ? written : std::min (endIndex, written);
            capturing = false;

            // New captures are blocked only when a capture was cut at maxCapture while its sound
            // was still going, so the rest of one long sound cannot open a second capture part way
            // through.
            if (endIndex < 0 && written >= maxCapture && silenceRun < silenceEnd)
            {
                blocked = true;
                quietSinceCut = 0;
            }

            // Captures of minCapture frames or fewer, pre-roll included, are dropped; at 48 kHz
            // that limit is 1440 frames.
            if (length <= minCapture)
                return;

            std::vector<std::vector<float>> audio;
            for (const auto& channel : capture)
                audio.emplace_back (channel.begin(), channel.begin() + length);

            trimAndStore (audio);
        }

        // Trims a finished capture to its sound, fades its end, measures it and stores it, in that
        // order.
        void trimAndStore (const std::vector<std::vector<float>>& audio)
        {
            const auto n = static_cast<int> (audio[0].size());
            float d = 0.0f;

            for (int j = 0; j < n; ++j)
                d = std::max (d, level (audio, j));

            // Audio with no level above 1e-6 is dropped, since it has no onset to measure from.
            if (d <= 1.0e-6f)
                return;

            // The onset is the first frame at 1.8% of the peak, and never below 0.0018; with a
            // peak of 0.5 that threshold is 0.009.
            int s = -1;
            for (int j = 0; j < n && s < 0; ++j)
                if (level (audio, j) >= std::max (0.018f * d, 0.0018f))
                    s = j;

            if (s < 0)
                return;

            // The end is the last frame after the onset that reaches 0.6% of the peak, and never
            // below 0.001; if no frame does, the end stays at the onset.
            auto e = s;
            for (int j = n - 1; j > s; --j)
                if (level (audio, j) >= std::max (0.006f * d, 0.001f)) { e = j; break; }

            // Keeps 4 ms before the onset and 80 ms after the end, clipped to the capture: at 44.1
            // kHz, 176 and 3528 frames.
            const auto first = std::max (0, s - roundCount (0.004 * rate));
            const auto last = std::min (e + roundCount (0.08 * rate), n - 1);
            const auto len = last - first + 1;
            const auto fade = roundCount (0.002 * rate);
            // The fade covers the last 2 ms, or the whole capture if it is shorter. k is 1 when
            // fade rounds to 0, which zeroes just the final frame.
            const auto k = fade > 0 ? std::min (len, fade) : 1;

            ModelSample sample;
            for (const auto& channel : audio)
            {
                std::vector<float> out (channel.begin() + first, channel.begin() + first + len);

                // A linear fade to zero: the gain (len - 1 - i) / (k - 1) runs from 1 at the
                // fade's first frame to 0 at the last, giving 1/87 for the second-to-last frame
                // when k = 88.
                for (int i = len - k; i < len; ++i)
                    out[static_cast<size_t> (i)] *= k >= 2 ? static_cast<float> (len - 1 - i) / static_cast<float> (k - 1) : 0.0f;

                sample.audio.push_back (out);
            }

            double sum = 0.0;
            for (const auto& channel : sample.audio)
                for (auto v : channel)
                {
                    sample.peak = std::max (sample.peak, std::abs (v));
                    sum += static_cast<double> (v) * static_cast<double> (v);
                }

            // RMS over every sample of every channel, measured after the fade.
            sample.rms = static_cast<float> (std::sqrt (sum / static_cast<double> (channels * len)));

            // A capture whose trimmed and faded peak is under 0.006 is not stored.
            if (sample.peak < 0.006f)
                return;

            // With the limit on, twelve stored captures fill the store; unlimited mode keeps
            // everything and never touches the cells.
            if (stored.size() >= 12 && ! unlimited)
            {
                full = true;
                return;
            }

            sample.captureIndex = static_cast<int> (stored.size());
            stored.push_back (sample);

            if (unlimited)
                return;

            std::vector<int> order (stored.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<int> (i);

            // Cells are reassigned from scratch after each store. Captures are ranked by 0.72 ×
            // peak + 0.28 × RMS, quietest first, and the sort is stable so equal scores keep
            // storing order.
            std::stable_sort (order.begin(), order.end(), [this] (int a, int b)
            {
                const auto sa = 0.72f * stored[static_cast<size_t> (a)].peak + 0.28f * stored[static_cast<size_t> (a)].rms;
                const auto sb = 0.72f * stored[static_cast<size_t> (b)].peak + 0.28f * stored[static_cast<size_t> (b)].rms;
                return sa < sb;
            });

            cells.fill (-1);
            // Ranks alternate between the rows as they move along the columns: ranks 0, 1, 2 and 3
            // go to cells 0, 6, 1 and 7, which are column 0 row 0, column 0 row 1, column 1 row 0
            // and column 1 row 1; rank 11 lands in cell 11.
            for (size_t i = 0; i < order.size(); ++i)
                cells[(i % 2) * 6 + i / 2] = order[i];

            // Reaching twelve stops new captures from starting in run and after a split.
            full = stored.size() >= 12;
        }

        double rate;
        int channels;
        bool unlimited;
        int maxCapture, preRoll, silenceEnd, minCapture, quietGap, search, cooldown, halfWidth;
        float decay;
        bool capturing = false, full = false, blocked = false;
        // Run lengths in frames: silenceRun for ending a capture, quietRun for retriggering, and
        // quietSinceCut for lifting a block; ringPos is the ring slot written next.
        int silenceRun = 0, quietRun = 0, ringPos = 0, quietSinceCut = 0;
        float envelope = 0.0f;
        // capture holds the capture in progress for each channel, pre-roll included.
        std::vector<std::vector<float>> ring, capture;
    };

    /** Drum-like material: decaying hits of random strength and spacing, some landing on the
        ring of the previous one, a few long swells and the odd non-finite sample. */
    juce::AudioBuffer<float> hitRichMaterial (int seed, double rate, int channels, double seconds)
    {
        // A seeded generator gives each seed the same material on every run, so the model and the
        // engine see identical input.
        juce::Random random (seed);
        const auto length = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> signal (channels, length);
        signal.clear();

        for (int position = random.nextInt (2000); position < length;)
        {
            // The strength is 0.01 plus the product of two uniform values, so most hits are quiet
            // and a few come close to 1.01.
            const auto amplitude = 0.01f + random.nextFloat() * random.nextFloat();
            const auto decaySamples = static_cast<float> ((0.005 + 0.3 * random.nextDouble()) * rate);
            const auto frequency = 0.01f + 0.2f * random.nextFloat();
            // Decay constants run from 5 to 305 ms; each hit lasts six of them and is cut at the
            // end of the buffer.
            const auto hitLength = std::min (length - position, static_cast<int> (decaySamples * 6.0f));
            const auto balance = random.nextFloat();

            for (int i = 0; i < hitLength; ++i)
            {
                const auto v = amplitude * std::exp (-static_cast<float> (i) / decaySamples)
                             * std::sin (frequency * static_cast<float> (i) + 0.3f);
                signal.addSample (0, position + i, v);

                if (channels > 1)
                    signal.addSample (1, position + i, v * balance);
            }

            // About one hit in 40 gets a NaN or an infinity somewhere inside it.
            if (random.nextInt (40) == 0)
                signal.setSample (random.nextInt (channels), position + random.nextInt (std::max (1, hitLength)),
                                  random.nextBool() ? std::numeric_limits<float>::quiet_NaN()
                                                    : std::numeric_limits<float>::infinity());

            const auto gapChoice = random.nextInt (4);
            // A quarter of the gaps are under 30 ms, onto the earlier ring and inside the 70 ms
            // cooldown; a quarter are 60 to 160 ms, around the cooldown; the other half are 200 to
            // 1000 ms.
            position += gapChoice == 0 ? random.nextInt (static_cast<int> (0.03 * rate))        // into the ring
                      : gapChoice == 1 ? static_cast<int> ((0.06 + 0.1 * random.nextDouble()) * rate)
                                       : static_cast<int> ((0.2 + 0.8 * random.nextDouble()) * rate);
        }

        return signal;
    }
}

TEST (ReferenceModel, EngineMatchesTheModelAtEveryBlockSize)
{
    struct Case { int seed; double rate; int channels; };
    // Five seeds spread across 44.1, 48 and 96 kHz, in mono and stereo.
    const Case cases[] = { { 1, 44100.0, 2 }, { 2, 48000.0, 2 }, { 3, 44100.0, 1 }, { 4, 96000.0, 2 }, { 5, 48000.0, 1 } };

    for (const auto& c : cases)
    {
        auto signal = hitRichMaterial (c.seed, c.rate, c.channels, 8.0);
        // A second of trailing silence, longer than the 350 ms that ends a capture, lets the last
        // capture finish inside the input.
        append (signal, silence (c.channels, static_cast<int> (c.rate)));

        CaptureModel model (c.rate, c.channels);
        model.run (signal);
        ASSERT_GE (model.stored.size(), 4u) << "seed " << c.seed << ": material too tame to be a test";

        // Block sizes range from 7, smaller than every pre-roll here, to 4096; the captures must
        // not depend on where the blocks split the input.
        for (auto blockSize : { 7, 64, 512, 4096 })
        {
            SCOPED_TRACE ("seed " + std::to_string (c.seed) + ", block size " + std::to_string (blockSize));
            // A fresh engine for each block size, so no capture state carries over.
            auto engine = makeEngine (c.rate, c.channels);
            engine->setListening (true);
            process (*engine, signal, blockSize);

            const auto stored = engine->getStoredSamples();
            ASSERT_EQ (stored.size(), model.stored.size());

            for (size_t n = 0; n < stored.size(); ++n)
            {
                const auto& expected = model.stored[n];
                const auto& actual = *stored[n];
                ASSERT_EQ (actual.audio.getNumChannels(), c.channels);
                ASSERT_EQ (actual.audio.getNumSamples(), static_cast<int> (expected.audio[0].size())) << "capture " << n;
                // The peak is compared exactly: it is a maximum, so the order of evaluation cannot
                // change it.
                EXPECT_EQ (actual.peak, expected.peak) << "capture " << n;
                // The double-precision sum behind the RMS has no prescribed order: allow one float step.
                EXPECT_LE (std::abs (actual.rms - expected.rms), std::nextafter (expected.rms, 1.0f) - expected.rms) << "capture " << n;

                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < actual.audio.getNumSamples(); ++i)
                        ASSERT_EQ (actual.audio.getSample (ch, i), expected.audio[static_cast<size_t> (ch)][static_cast<size_t> (i)])
                            << "capture " << n << " channel " << ch << " sample " << i;
            }

            // cell % 6 is the column and cell / 6 the row, matching the model's row * 6 + column.
            for (int cell = 0; cell < 12; ++cell)
                EXPECT_EQ (engine->getStoreIndexInCell (cell % 6, cell / 6), model.cells[static_cast<size_t> (cell)]) << "cell " << cell;
        }
    }
}

TEST (ReferenceModel, ListedHitsAreWhatAnUnlimitedStoreWouldHold)
{
    // Long enough for far more than twelve captures.
    constexpr double rate = 48000.0;
    auto signal = hitRichMaterial (6, rate, 2, 20.0);
    append (signal, silence (2, static_cast<int> (rate)));

    // The unlimited model keeps every capture past twelve and never fills, so its list is what the
    // collector's hits are compared against.
    CaptureModel model (rate, 2, true);
    model.run (signal);
    ASSERT_GT (model.stored.size(), 20u);

    corvel::HitCollector collector ({}, rate, 2);
    std::vector<corvel::HitCollector::Hit> hits;
    juce::AudioBuffer<float> block;

    // Feeds the stream in blocks of 333 frames, with a shorter last block, and drains the hits
    // after each block.
    for (int start = 0; start < signal.getNumSamples(); start += 333)
    {
        const auto count = juce::jmin (333, signal.getNumSamples() - start);
        // With avoidReallocating set, setSize reuses the block's storage; every frame is copied in
        // afterwards, so the old contents need not be kept or cleared.
        block.setSize (2, count, false, false, true);

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, count);

        collector.process (block);

        for (auto& hit : collector.takeHits())
            hits.push_back (std::move (hit));
    }

    // The hits must match the model's captures one for one, in the order the model stored them.
    ASSERT_EQ (hits.size(), model.stored.size());

    for (size_t n = 0; n < hits.size(); ++n)
    {
        const auto& audio = hits[n].capture.audio;
        ASSERT_EQ (audio.getNumSamples(), static_cast<int> (model.stored[n].audio[0].size())) << "hit " << n;
        EXPECT_EQ (hits[n].capture.peak, model.stored[n].peak) << "hit " << n;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (audio.getSample (c, i), model.stored[n].audio[static_cast<size_t> (c)][static_cast<size_t> (i)]) << "hit " << n;

        // Where it begins in the stream: its first sample is the input's there (the stream
        // started in silence, so a start before it is silence).
        const auto start = hits[n].startSample;
        ASSERT_LT (start, signal.getNumSamples());

        // Non-finite input is stored as 0 in a capture, so starts that fall on such a sample are
        // not compared.
        if (start >= 0 && std::isfinite (signal.getSample (0, static_cast<int> (start))))
        {
            EXPECT_EQ (audio.getSample (0, 0), signal.getSample (0, static_cast<int> (start))) << "hit " << n;
        }
    }
}
