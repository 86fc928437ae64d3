#include "NoteOffEffect.h"

#include <cmath>
#include <vector>

namespace corvel
{
    namespace
    {
        constexpr double frameSeconds = 0.01;
        constexpr double span = 0.3;              // seconds measured on each side of the note-off
        constexpr double guard = 0.01;            // seconds before the note-off left out (a synth's smoothing)
        constexpr double endsByDb = 6.0;          // a fall this much steeper over the span: the note-off ends the note
        constexpr double soundingOverFloorDb = 10.0;
        constexpr double shortestRelease = 0.005;
        constexpr double longestRelease = 30.0;

        double frameDb (const juce::AudioBuffer<float>& take, int start, int length)
        {
            double sum = 0.0;

            for (int ch = 0; ch < take.getNumChannels(); ++ch)
            {
                const auto* x = take.getReadPointer (ch, start);

                for (int i = 0; i < length; ++i)
                    sum += static_cast<double> (x[i]) * x[i];
            }

            return 10.0 * std::log10 (std::max (sum / std::max (1, length * take.getNumChannels()), 1.0e-20));
        }
    }

    juce::String NoteOffEffect::describe() const
    {
        switch (kind)
        {
            case Kind::ends:  return "ends: release " + juce::String (release, 3) + " s";
            case Kind::rings: return soundingAtNoteOff ? "rings on" : "had died away";
            case Kind::unknown: break;
        }

        return "not measured";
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

        const auto atNoteOff = frameDb (take, noteOff - guardSamples - frame, frame);

        // Nothing left to end: the sound had died away before its note-off (a drum held long).
        if (atNoteOff < floorDb + soundingOverFloorDb)
        {
            effect.kind = NoteOffEffect::Kind::rings;
            return effect;
        }

        effect.soundingAtNoteOff = true;

        // The sustain's slope, dB per second, from the frames before the note-off.
        std::vector<std::pair<double, double>> before;

        for (int n = 1; n <= frames; ++n)
        {
            const auto start = noteOff - guardSamples - n * frame;

            if (start < 0)
                break;

            if (const auto db = frameDb (take, start, frame); db > silentDb)
                before.emplace_back (-n * frameSeconds, db);
        }

        double sustainSlope = 0.0;

        if (before.size() >= 3)
        {
            double st = 0, sv = 0, stt = 0, stv = 0;
            const auto n = static_cast<double> (before.size());

            for (const auto& [t, v] : before)
                st += t, sv += v, stt += t * t, stv += t * v;

            sustainSlope = std::min (0.0, (n * stv - st * sv) / (n * stt - st * st));
        }

        // After the note-off: a fall from the level at the note-off, fitted through that level.
        // A frame at the floor ends the fit: where the sound is gone, it fell at least that fast.
        double stt = 0.0, stv = 0.0;

        for (int n = 0; n < frames; ++n)
        {
            const auto start = noteOff + n * frame;

            if (start + frame > length)
                break;

            const auto t = (n + 0.5) * frameSeconds;
            const auto db = std::max (frameDb (take, start, frame), silentDb);
            stt += t * t;
            stv += t * (db - atNoteOff);

            if (db <= silentDb)
                break;
        }

        const auto releaseSlope = stt > 0.0 ? stv / stt : sustainSlope;
        effect.extraDropDb = (sustainSlope - releaseSlope) * span;

        if (effect.extraDropDb >= endsByDb)
        {
            effect.kind = NoteOffEffect::Kind::ends;
            effect.release = juce::jlimit (shortestRelease, longestRelease, 60.0 / (sustainSlope - releaseSlope));
        }
        else
        {
            effect.kind = NoteOffEffect::Kind::rings;
        }

        return effect;
    }
}
