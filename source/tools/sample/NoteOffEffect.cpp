#include "NoteOffEffect.h"

#include "engine/ChannelLevel.h"

#include <cmath>
#include <limits>
#include <vector>

namespace corvel
{
    namespace
    {
        constexpr double frameSeconds = 0.01;
        constexpr double span = 0.3;              // seconds measured before the note-off, and judged after it
        constexpr double tailSpan = 1.0;          // seconds of tail fitted after a steady sustain: a slow release over a beating ensemble needs more
        constexpr double steadyDbPerSecond = 6.0; // a sustain falling slower is steady for that
        constexpr double guard = 0.01;            // seconds before the note-off left out (a synth's smoothing)
        constexpr double endsByDb = 6.0;          // a fall this much steeper over the span: the note-off ends the note
        constexpr double shortestRelease = 0.005;
        constexpr double longestRelease = 30.0;
        constexpr int releaseSteps = 400;
        constexpr int referenceFrames = 10;
    }

    NoteOffEffect measureNoteOff (const juce::AudioBuffer<float>& take, int length, int noteOff, double sampleRate, float floorRms)
    {
        NoteOffEffect effect;
        const auto frame = std::max (1, static_cast<int> (std::lround (frameSeconds * sampleRate)));
        const auto frames = static_cast<int> (std::lround (span / frameSeconds));
        const auto floorDb = 20.0 * std::log10 (std::max (static_cast<double> (floorRms), 1.0e-10));
        const auto silentDb = floorDb + 6.0;
        length = std::min (length, take.getNumSamples());

        const auto guardSamples = static_cast<int> (std::lround (guard * sampleRate));

        if (noteOff - guardSamples - frame < 0)
            return effect;

        // The take ended before its note-off: the sound had died away by itself.
        if (noteOff >= length)
        {
            effect.kind = NoteOffEffect::Kind::rings;
            return effect;
        }

        // The level as the note was let go: over the 100 ms before, as the wobble of an
        // ensemble or a pad would mislead a single frame.
        const auto before = std::max (0, noteOff - guardSamples - referenceFrames * frame);
        const auto atNoteOff = levelDb (take, before, noteOff - guardSamples - before);

        // Nothing left to end: the sound had died away before its note-off (a drum held long).
        if (atNoteOff < floorDb + NoteOffEffect::soundingOverFloorDb)
        {
            effect.kind = NoteOffEffect::Kind::rings;
            return effect;
        }

        effect.soundingAtNoteOff = true;

        // The sustain's own slope, dB per second, from the frames before the note-off: a
        // sample that decays goes on decaying under the player's fade.
        std::vector<std::pair<double, double>> sustain;

        for (int n = 1; n <= frames; ++n)
        {
            const auto start = noteOff - guardSamples - n * frame;

            if (start < 0)
                break;

            if (const auto db = levelDb (take, start, frame); db > silentDb)
                sustain.emplace_back (-n * frameSeconds, db);
        }

        double sustainSlope = 0.0;

        if (sustain.size() >= 3)
        {
            double st = 0, sv = 0, stt = 0, stv = 0;
            const auto n = static_cast<double> (sustain.size());

            for (const auto& [t, v] : sustain)
                st += t, sv += v, stt += t * t, stv += t * v;

            sustainSlope = std::min (0.0, (n * stv - st * sv) / (n * stt - st * st));
        }

        // The tail after the note-off, in frames, down to the floor.
        std::vector<double> tail;

        const auto tailFrames = static_cast<int> (std::lround ((sustainSlope > -steadyDbPerSecond ? tailSpan : span) / frameSeconds));

        for (int n = 0; n < tailFrames && noteOff + (n + 1) * frame <= length; ++n)
            tail.push_back (std::max (levelDb (take, noteOff + n * frame, frame), silentDb));

        if (tail.empty())
        {
            effect.kind = NoteOffEffect::Kind::rings;
            return effect;
        }

        // The release a player's fade (60 dB over its time, on top of the sample's own slope)
        // needs to follow the tail best: searched over times spaced evenly in their logarithm.
        auto bestError = std::numeric_limits<double>::max();

        for (int step = 0; step <= releaseSteps; ++step)
        {
            const auto release = shortestRelease * std::pow (longestRelease / shortestRelease, static_cast<double> (step) / releaseSteps);
            const auto perSecond = sustainSlope - 60.0 / release;
            double error = 0.0;

            for (size_t n = 0; n < tail.size(); ++n)
            {
                // The frame's level under the fade: its energy averaged over the frame.
                const auto t0 = static_cast<double> (n) * frameSeconds;
                const auto k = perSecond * std::log (10.0) / 10.0;
                const auto mean = std::abs (k * frameSeconds) > 1.0e-9 ? (std::exp (k * (t0 + frameSeconds)) - std::exp (k * t0)) / (k * frameSeconds)
                                                                         : std::exp (k * t0);
                const auto modelled = std::max (atNoteOff + 10.0 * std::log10 (std::max (mean, 1.0e-30)), silentDb);
                error += (modelled - tail[n]) * (modelled - tail[n]);
            }

            if (error < bestError)
            {
                bestError = error;
                effect.release = release;
            }
        }

        const auto extraDropDb = 60.0 / effect.release * span;   // over the span, further than the sustain's own fall
        effect.kind = extraDropDb >= endsByDb ? NoteOffEffect::Kind::ends : NoteOffEffect::Kind::rings;

        if (effect.kind != NoteOffEffect::Kind::ends)
            effect.release = 0.0;

        return effect;
    }
}
