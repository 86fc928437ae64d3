// The Onset mode's hit finder: aubio's onset detector, placed at sample level and gated.

#include "engine/OnsetDetector.h"
#include "engine/EngineMath.h"

#include <limits>

namespace corvel
{
    namespace
    {
        constexpr float leastRise = 1.06f; // +0.5 dB: a new note adds to what still sounds

        // An attack heard only by its click under a louder sound, this far below the last hit, is
        // that sound's own texture (a cymbal's wash), not a note: -24 dB.
        constexpr float leastUnderRinging = 1.0f / 16.0f;

        // Within the cool-down, a stroke of a roll is a hit of its own when it rises this far over
        // the previous one's decay, from this long after it; strokes closer are one (a flam).
        // In a noisy wash, a hit after the cool-down must rise as far.
        constexpr float rollRise = 2.0f; // +6 dB
        constexpr double leastRollGapSeconds = 0.028;
        constexpr double attackGuardSeconds = 0.003; // an attack under a louder sound is placed this late

        // Steps of the next decision's work done per sample analysed: enough to finish it well
        // between hearing its window and deciding, small enough for any block.
        constexpr int decisionStepsPerSample = 64;
        constexpr int unlimited = std::numeric_limits<int>::max();

        int nextPowerOfTwo (int value)
        {
            int p = 1;

            while (p < value)
                p <<= 1;

            return p;
        }
    }

    void OnsetDetector::prepare (double sampleRate, int numChannels)
    {
        const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;

        // aubio's usual 512 / 256 at 44.1 and 48 kHz, scaled so the hop stays about 5 ms long.
        hopSize = nextPowerOfTwo (juce::jmax (64, roundTiesToEven (rate / 187.5)));
        aubio.prepare (hopSize, rate);

        input.prepare (rate, numChannels);
        placement.prepare (rate);
        gateLength = atLeastOneSample (0.03, rate);
        intervalTolerance = atLeastOneSample (0.005, rate);
        leastRollGap = atLeastOneSample (leastRollGapSeconds, rate);

        // Enough history to look back from the latest decision over the whole search window.
        history.prepare (maxDecisionDelay() + placement.lookBack() + 2 * hopSize + 8192);

        monoScratch.assign (static_cast<size_t> (InputAnalysis::maxSamples), 0.0f);
        attackScratch.assign (static_cast<size_t> (InputAnalysis::maxSamples), 0.0f);

        gate.prepare (gateLength, placement.backgroundLength(), atLeastOneSample (attackGuardSeconds, rate));
        jumps.prepare (rate);
        bands.prepare (rate);
        jassert (bands.reportDelay() < reportDelay()); // the noise floor waits for its reports too
        noise.prepare (rate, reportDelay() + placement.searchBefore());
        reset();
    }

    int OnsetDetector::reportDelay() const noexcept
    {
        // aubio's own delay and hop
        return 8 * hopSize;
    }

    int OnsetDetector::maxDecisionDelay() const noexcept
    {
        // a report, then the window after the onset that decides it
        return reportDelay() + placement.searchAfter() + gateLength;
    }

    void OnsetDetector::reset() noexcept
    {
        aubio.reset();
        hopFill = 0;
        input.reset();
        history.reset();
        queue.clear();
        placement.cancel();
        gate.cancel();
        lastAccepted = -1;
        lastProvisional = lastInBands = false;
        lastPeak = 0.0f;
        jumps.reset();
        bands.reset();
        noise.reset();
    }

    void OnsetDetector::setMinimumInterval (int samples) noexcept
    {
        minimumInterval = juce::jmax (1, samples);
    }

    //==============================================================================
    void OnsetDetector::analyse (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept
    {
        if (! aubio.isPrepared())
            return;

        for (int done = 0; done < numSamples;)
        {
            const auto count = juce::jmin (numSamples - done, InputAnalysis::maxSamples);
            const float* parts[InputAnalysis::maxChannels] {};
            const auto channelsUsed = juce::jmin (numChannels, InputAnalysis::maxChannels);

            for (int c = 0; c < channelsUsed; ++c)
                parts[c] = channels[c] + done;

            analysePart (parts, channelsUsed, count, levels + done);
            done += count;
        }
    }

    void OnsetDetector::analysePart (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept
    {
        auto* mono = monoScratch.data();
        auto* attack = attackScratch.data();
        aubio.settle (numSamples);
        input.process (channels, numChannels, numSamples, levels, mono, attack);

        const auto start = history.size();
        history.append (levels, attack, numSamples);

        // The reporters' events happen at their own samples, in the order a sample-by-sample
        // loop has them: aubio's hop before a jump frame ending at the same sample.
        auto* hop = aubio.hopInput();

        for (int i = 0; i < numSamples;)
        {
            const auto step = juce::jmin (numSamples - i, hopSize - hopFill, jumps.samplesToFrameEnd(), bands.samplesToHopEnd());
            std::copy (mono + i, mono + i + step, hop + hopFill);
            hopFill += step;
            const auto jump = jumps.add (levels + i, step, start + i + step);
            const auto newInBands = bands.add (mono + i, step, start + i + step);
            i += step;
            const auto heardAt = start + i - 1;

            if (hopFill == hopSize)
            {
                hopFill = 0;

                if (const auto onset = aubio.processHop(); onset >= 0)
                    addCandidate (onset, heardAt);
            }

            if (jump >= 0)
                addCandidate (jump, heardAt);

            if (newInBands >= 0)
                addCandidate (newInBands, heardAt, true);
        }

        prepareNextDecision (decisionStepsPerSample * numSamples);
    }

    void OnsetDetector::addCandidate (juce::int64 reported, juce::int64 knownAt, bool newInBands) noexcept
    {
        // New bands are heard in most notes: such a report is decided after the others of the
        // same note have been, so that it only adds the notes no other reporter heard.
        const auto decideAt = juce::jmax (reported + placement.searchAfter() + gateLength + (newInBands ? reportDelay() : 0), knownAt);
        queue.add ({ reported, decideAt, newInBands });

        // Until it is decided, what sounds from its search window on may be a hit, not the
        // noise (a report later than the noise floor waits for counts from where it came).
        noise.exclude (juce::jmax (reported - placement.searchBefore(), knownAt - reportDelay() - placement.searchBefore()), decideAt);
    }

    bool OnsetDetector::isSecondReport (const OnsetQueue::Entry& entry) const noexcept
    {
        // A candidate whose whole search window lies too close after the last hit is a second
        // report of that hit: no need to place it.
        return lastAccepted >= 0 && entry.reported + placement.searchAfter() < lastAccepted + closestHits();
    }

    juce::int64 OnsetDetector::closestHits() const noexcept
    {
        return juce::jmin (leastRollGap, minimumInterval - intervalTolerance);
    }

    void OnsetDetector::prepareNextDecision (int budget) noexcept
    {
        // The next entry to be placed: those decided before it are second reports of the last
        // hit, which no decision before them can change.
        for (int i = 0; i < queue.size(); ++i)
        {
            const auto& entry = queue.peek (i);

            if (isSecondReport (entry))
                continue;

            if (! placement.isFor (entry.reported, entry.decideAt))
                placement.begin (entry.reported, entry.decideAt);

            if (! placement.hasHeardWindow (history))
                return;

            budget = placement.advance (history, noise.floor(), budget);

            if (const auto onset = placement.result(); placement.isDone (noise.floor()) && onset >= 0)
            {
                if (! gate.isFor (onset, entry.decideAt))
                    gate.begin (onset, entry.decideAt);

                gate.advance (history, budget);
            }

            return;
        }
    }

    juce::int64 OnsetDetector::decide() noexcept
    {
        if (queue.isEmpty())
            return -1;

        const auto entry = queue.pop();

        if (isSecondReport (entry))
            return -1;

        // What the blocks before have not done of this decision, done now.
        if (! placement.isFor (entry.reported, entry.decideAt))
            placement.begin (entry.reported, entry.decideAt);

        placement.advance (history, noise.floor(), unlimited);
        const auto onset = placement.result();

        // Hits closer than a roll's strokes are one hit (a flam, the two sources, or a double
        // report).
        const auto interval = lastAccepted >= 0 ? onset - lastAccepted : std::numeric_limits<juce::int64>::max();

        if (onset < 0 || interval < closestHits())
            return -1;

        // Softer than a hit (or than the noise allows), or no louder than what came before (a
        // spectral flicker in a decaying sound): ignored. An attack placed by its click under a
        // louder sound may be placed a little late: it is set against what sounded before it.
        if (! gate.isFor (onset, entry.decideAt))
            gate.begin (onset, entry.decideAt);

        gate.advance (history, unlimited);
        const auto peak = gate.peak();

        // Within the cool-down only the stroke of a roll is a hit: it has an attack of its own. The
        // placement's own jitter does not count against a hit played exactly at the cool-down.
        const auto withinCooldown = interval < minimumInterval - intervalTolerance;
        const auto before = placement.wasClear() ? gate.before() : gate.beforeAttack();

        // A note heard by its new bands need not raise the level: it may start under a louder one.
        const auto risesEnough = entry.newInBands || peak >= leastRise * before;

        // In a wash or a rattle (an open hi-hat, a cymbal), the noise flickers by a few dB all
        // the time: there too a hit must rise as a roll's stroke does.
        const auto needsRollRise = withinCooldown || (! entry.newInBands && bands.soundsLikeNoise());

        if (peak < noise.hitLevel() || (needsRollRise ? peak < rollRise * gate.beforeAttack() : ! risesEnough))
            return -1;

        if (! placement.wasClear() && lastAccepted >= 0 && peak < leastUnderRinging * lastPeak)
            return -1;

        // A hit at the very start of the stream, with no noise measured before it: whether the
        // stream began in steady noise shows only in what follows.
        lastProvisional = onset < placement.backgroundLength() && ! noise.isMeasured();
        lastPeak = peak;
        lastAccepted = onset;
        lastInBands = entry.newInBands;
        return onset;
    }
}
