#include "InstrumentMapping.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace corvel
{
    namespace
    {
        constexpr float quietestLayerDb = -60.0f;   // the softest velocity's level is not extrapolated below this

        // Mean level of each layer of one key, over its takes that sounded.
        std::vector<std::optional<float>> layerLevels (const std::vector<const TakeResult*>& takes, size_t layers)
        {
            std::vector<double> sum (layers, 0.0);
            std::vector<int> count (layers, 0);

            for (const auto* take : takes)
            {
                if (take->silent || take->layer < 0 || static_cast<size_t> (take->layer) >= layers)
                    continue;

                sum[static_cast<size_t> (take->layer)] += take->levelDb;
                ++count[static_cast<size_t> (take->layer)];
            }

            std::vector<std::optional<float>> levels (layers);

            for (size_t l = 0; l < layers; ++l)
                if (count[l] > 0)
                    levels[l] = static_cast<float> (sum[l] / count[l]);

            return levels;
        }

        // The level between two recorded velocities follows a power law through their measured
        // levels (a straight line in dB over log velocity), as MIDI instruments' velocity curves
        // do; below the softest, the law of the two softest goes on.
        float levelAt (int velocity, const std::vector<std::optional<float>>& levels, const std::vector<int>& velocities, size_t layer)
        {
            const auto lower = layer > 0 ? layer - 1 : layer;
            const auto upper = layer > 0 ? layer : layer + 1;
            const auto slope = (*levels[upper] - *levels[lower])
                               / std::log (static_cast<float> (velocities[upper]) / static_cast<float> (velocities[lower]));
            return *levels[lower] + slope * std::log (static_cast<float> (velocity) / static_cast<float> (velocities[lower]));
        }

        std::vector<std::pair<int, float>> levelCurve (const std::vector<std::optional<float>>& levels, const std::vector<int>& velocities,
                                                       size_t layer, int loVel, int hiVel)
        {
            std::vector<std::pair<int, float>> curve;
            const auto neighbour = layer > 0 ? layer - 1 : layer + 1;

            if (levels.size() < 2 || ! levels[layer].has_value() || ! levels[neighbour].has_value())
                return curve;

            const auto played = std::min (hiVel, velocities[layer]);

            for (int v = loVel; v <= played; ++v)
            {
                const auto relative = juce::jlimit (quietestLayerDb, 0.0f, levelAt (v, levels, velocities, layer) - *levels[layer]);
                curve.emplace_back (v, v == played ? 1.0f : juce::Decibels::decibelsToGain (relative, quietestLayerDb - 1.0f));
            }

            if (played < hiVel)
                curve.emplace_back (hiVel, 1.0f);

            return curve;
        }
    }

    std::vector<std::pair<int, int>> keyZones (const std::vector<int>& sampledKeys)
    {
        std::vector<std::pair<int, int>> zones;

        for (size_t i = 0; i < sampledKeys.size(); ++i)
        {
            const auto lo = i == 0 ? 0 : (sampledKeys[i - 1] + sampledKeys[i]) / 2 + 1;
            const auto hi = i + 1 == sampledKeys.size() ? 127 : (sampledKeys[i] + sampledKeys[i + 1]) / 2;
            zones.emplace_back (lo, hi);
        }

        return zones;
    }

    std::vector<std::pair<int, int>> ownKeys (const std::vector<int>& sampledKeys)
    {
        std::vector<std::pair<int, int>> zones;

        for (const auto key : sampledKeys)
            zones.emplace_back (key, key);

        return zones;
    }

    float releaseVolume (double decibels)
    {
        return static_cast<float> (juce::jlimit (-144.0, mostReleaseVolumeDb, decibels));
    }

    bool playsToTheEnd (const std::vector<TakeResult>& takes)
    {
        // What note-off does is measured: where it changes nothing (drums, mallets, a string left
        // to ring) each note plays to its end, as in the original. Takes that had died away
        // before their note-off say nothing of it unless no take was sounding then (a kit held
        // long). A loop needs the note-off to end it. With nothing measured, unpitched takes
        // play to their end.
        auto ends = 0, rings = 0, died = 0, looped = 0;
        auto anyPitched = false;

        for (const auto& take : takes)
        {
            ends += take.noteOff == "ends" ? 1 : 0;
            rings += take.noteOff == "rings" ? 1 : 0;
            died += take.noteOff == "died" ? 1 : 0;
            looped += take.loop.has_value() ? 1 : 0;
            anyPitched = anyPitched || take.cents.has_value();
        }

        if (ends + rings > 0)
            return rings > ends && looped == 0;

        return died > 0 || (! takes.empty() && ! anyPitched);
    }

    Instrument mapInstrument (const SamplingPlan& plan, const std::vector<TakeResult>& takes, const juce::String& name)
    {
        Instrument instrument;
        instrument.name = name;

        std::map<int, std::vector<const TakeResult*>> byKey;
        auto anyPitched = false;

        for (const auto& take : takes)
        {
            byKey[take.key].push_back (&take);
            anyPitched = anyPitched || take.cents.has_value();
        }

        instrument.oneShot = playsToTheEnd (takes);
        std::vector<double> releases;

        for (const auto& take : takes)
            if (take.release.has_value())
                releases.push_back (*take.release);

        // A take whose note-off was not heard (it had died away) ends as the others do.
        std::optional<float> usualRelease;

        if (! releases.empty())
        {
            std::nth_element (releases.begin(), releases.begin() + static_cast<std::ptrdiff_t> (releases.size() / 2), releases.end());
            usualRelease = static_cast<float> (releases[releases.size() / 2]);
        }

        std::vector<int> keys;

        for (const auto& entry : byKey)
            keys.push_back (entry.first);

        // A drum is not a chromatic instrument: each sampled key plays on itself alone, untransposed.
        const auto zones = anyPitched ? keyZones (keys) : ownKeys (keys);
        const auto layers = plan.velocities.size();

        for (size_t k = 0; k < keys.size(); ++k)
        {
            Instrument::Zone zone;
            zone.loKey = zones[k].first;
            zone.hiKey = zones[k].second;
            zone.rootKey = keys[k];

            const auto& keyTakes = byKey[keys[k]];
            const auto levels = layerLevels (keyTakes, layers);

            for (size_t l = 0; l < layers; ++l)
            {
                Instrument::Layer layer;
                layer.loVel = l == 0 ? 1 : plan.velocities[l - 1] + 1;
                layer.hiVel = l + 1 == layers ? 127 : plan.velocities[l];
                layer.levelCurve = levelCurve (levels, plan.velocities, l, layer.loVel, layer.hiVel);

                std::vector<const TakeResult*> inLayer;

                for (const auto* take : keyTakes)
                    if (take->layer == static_cast<int> (l))
                        inLayer.push_back (take);

                std::sort (inLayer.begin(), inLayer.end(), [] (auto* a, auto* b) { return a->roundRobin < b->roundRobin; });

                for (size_t position = 0; position < inLayer.size(); ++position)
                {
                    const auto* take = inLayer[position];
                    Instrument::Sample sample (take->file);

                    if (take->loop.has_value())
                        sample.loop = std::pair { take->loop->start, take->loop->end };

                    sample.release = take->release.has_value() ? std::optional<float> (static_cast<float> (*take->release)) : usualRelease;

                    // A recorded release takes over at note-off: the note only makes way for it.
                    if (take->releaseFile.isNotEmpty())
                    {
                        Instrument::Sample release (take->releaseFile);
                        release.position = static_cast<int> (position + 1);
                        release.releaseDecay = static_cast<float> (take->releaseDecay.value_or (0.0));
                        release.volumeDb = releaseVolume (*release.releaseDecay * plan.hold - take->releaseGainDb);
                        layer.releases.push_back (std::move (release));
                        sample.release = Instrument::releaseAttack;
                    }

                    layer.takes.push_back (std::move (sample));
                }

                if (! layer.takes.empty())
                    zone.layers.push_back (std::move (layer));
            }

            instrument.zones.push_back (std::move (zone));
        }

        return instrument;
    }
}
