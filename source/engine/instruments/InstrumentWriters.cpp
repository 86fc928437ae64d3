// SFZ and Decent Sampler files for an instrument of recorded layers.

#include "engine/instruments/InstrumentWriters.h"

#include <cstdio>

namespace corvel
{
    namespace
    {
        // True when any layer of any zone has a level curve; the SFZ writer then turns velocity
        // tracking on for the whole file.
        bool anyCurve (const Instrument& instrument)
        {
            for (const auto& zone : instrument.zones)
                for (const auto& layer : zone.layers)
                    if (! layer.levelCurve.empty())
                        return true;

            return false;
        }

        juce::String gainText (float gain)
        {
            // Five significant digits: quiet layers' gains are small numbers.
            char text[32];
            // %.5g keeps five significant digits in fixed or exponent form: 0.0123456 becomes
            // "0.012346", and 0.0000123 becomes "1.23e-05".
            std::snprintf (text, sizeof (text), "%.5g", static_cast<double> (gain));
            return text;
        }

        juce::String secondsText (float seconds)
        {
            char text[32];
            // Three decimals: the 0.01-second release fade is written as "0.010".
            std::snprintf (text, sizeof (text), "%.3f", static_cast<double> (seconds));
            return text;
        }

        // A Decent Sampler <sample> of a layer's zone; position: its place in the round robin (0: none).
        juce::XmlElement* addSample (juce::XmlElement& group, const juce::String& file, const Instrument::Zone& zone,
                                     const Instrument::Layer& layer, int position)
        {
            // Every sample repeats the zone's key range and root and the layer's velocity range.
            // Within a group, the takes differ only in path and round-robin position.
            auto* sample = group.createNewChildElement ("sample");
            sample->setAttribute ("path", file);
            sample->setAttribute ("rootNote", zone.rootKey);
            sample->setAttribute ("loNote", zone.loKey);
            sample->setAttribute ("hiNote", zone.hiKey);
            sample->setAttribute ("loVel", layer.loVel);
            sample->setAttribute ("hiVel", layer.hiVel);

            if (position > 0)
                sample->setAttribute ("seqPosition", position);

            return sample;
        }

        // The most layers in any zone. Only the SFZ header line uses it, and zones with fewer
        // layers are not padded.
        int layerCount (const Instrument& instrument)
        {
            size_t most = 0;

            for (const auto& zone : instrument.zones)
                most = std::max (most, zone.layers.size());

            return static_cast<int> (most);
        }
    }

    juce::String writeSfz (const Instrument& instrument)
    {
        // Sample paths run to the end of the line, so `sample=` comes last; a name must not hold
        // '=', '<', '$' or "//" (the caller's file names avoid them).
        juce::String text;
        const auto curves = anyCurve (instrument);

        // amp_veltrack is 100 only when some layer has a curve, so that its amp_velcurve points
        // shape the level. Otherwise it is 0, and every velocity plays at the recorded level.
        text << "// " << instrument.name << ": " << layerCount (instrument) << " velocity layer(s), recorded with Corvel\n"
             << "<control>\n"
             << "<global> amp_veltrack=" << (curves ? 100 : 0)
             << " loop_mode=" << (instrument.oneShot ? "one_shot" : "no_loop") << "\n";

        for (const auto& zone : instrument.zones)
        {
            for (const auto& layer : zone.layers)
            {
                // Each layer of each zone becomes its own group, so a zone with three layers
                // writes three groups that repeat its key range.
                text << "<group> lokey=" << zone.loKey << " hikey=" << zone.hiKey;

                // pitch_keycenter is written either way; pitch_keytrack=0 is added only for zones
                // that do not follow the keys.
                if (zone.followsKeys)
                    text << " pitch_keycenter=" << zone.rootKey;
                else
                    text << " pitch_keycenter=" << zone.rootKey << " pitch_keytrack=0";

                text << " lovel=" << layer.loVel << " hivel=" << layer.hiVel;

                for (const auto& [velocity, gain] : layer.levelCurve)
                    text << " amp_velcurve_" << velocity << "=" << gainText (gain);

                // seq_length and each region's seq_position appear only for layers with two or
                // more takes; a single take plays on every note.
                const auto sequence = layer.takes.size() > 1;

                if (sequence)
                    text << " seq_length=" << static_cast<int> (layer.takes.size());

                text << "\n";

                for (size_t n = 0; n < layer.takes.size(); ++n)
                {
                    text << "<region>";

                    const auto& take = layer.takes[n];

                    // Positions are 1-based: the third take gets seq_position=3.
                    if (sequence)
                        text << " seq_position=" << static_cast<int> (n + 1);

                    // A one-shot instrument drops loops and release times even when its takes
                    // carry them, in line with loop_mode=one_shot in the global header.
                    if (take.loop.has_value() && ! instrument.oneShot)
                        text << " loop_mode=loop_continuous loop_start=" << take.loop->first << " loop_end=" << take.loop->second;

                    if (take.release.has_value() && ! instrument.oneShot)
                        text << " ampeg_release=" << secondsText (*take.release);

                    text << " sample=" << take.file << "\n";
                }

                // Releases: at note-off, in turn, fading in as the note fades out, quieter the
                // longer the note was held (rt_decay from note-on, so `volume` brings a release
                // back to its recorded level at the time held when it was recorded).
                for (size_t n = 0; n < layer.releases.size() && ! instrument.oneShot; ++n)
                {
                    const auto& release = layer.releases[n];
                    text << "<region> trigger=release";

                    // A release's sequence position comes from its own position field, the take it
                    // follows, not from its index in releases.
                    if (sequence)
                        text << " seq_position=" << release.position;

                    text << " ampeg_attack=" << secondsText (Instrument::releaseAttack);

                    if (release.releaseDecay.has_value())
                        text << " rt_decay=" << gainText (*release.releaseDecay);

                    // A volume of exactly 0 dB is left out.
                    if (release.volumeDb != 0.0f)
                        text << " volume=" << gainText (release.volumeDb);

                    text << " sample=" << release.file << "\n";
                }
            }
        }

        return text;
    }

    // Writes one Decent Sampler group per layer of each zone. The layer's levelCurve is not read
    // here, and ampVelTrack is always 0.
    juce::String writeDecentSampler (const Instrument& instrument)
    {
        juce::XmlElement root ("DecentSampler");
        root.setAttribute ("minVersion", "1.0.0");
        auto* groups = root.createNewChildElement ("groups");

        // For a one-shot instrument, a release of 30 is set once on the groups element rather than
        // on each sample.
        if (instrument.oneShot)
            groups->setAttribute ("release", "30");

        for (const auto& zone : instrument.zones)
        {
            for (const auto& layer : zone.layers)
            {
                auto* group = groups->createNewChildElement ("group");
                group->setAttribute ("ampVelTrack", "0");

                if (! zone.followsKeys)
                    group->setAttribute ("pitchKeyTrack", "0");

                const auto sequence = layer.takes.size() > 1;

                if (sequence)
                {
                    group->setAttribute ("seqMode", "round_robin");
                    group->setAttribute ("seqLength", static_cast<int> (layer.takes.size()));
                }

                for (size_t n = 0; n < layer.takes.size(); ++n)
                {
                    const auto& take = layer.takes[n];
                    // The position is n + 1 for a round-robin layer. For a single take it is 0,
                    // which addSample leaves out.
                    auto* sample = addSample (*group, take.file, zone, layer, sequence ? static_cast<int> (n + 1) : 0);

                    // One-shot samples get trigger="attack". Other samples carry no trigger, and
                    // only they get loop and release attributes.
                    if (instrument.oneShot)
                        sample->setAttribute ("trigger", "attack");

                    if (take.loop.has_value() && ! instrument.oneShot)
                    {
                        sample->setAttribute ("loopStart", take.loop->first);
                        sample->setAttribute ("loopEnd", take.loop->second);
                        sample->setAttribute ("loopEnabled", "true");
                    }

                    if (take.release.has_value() && ! instrument.oneShot)
                        sample->setAttribute ("release", secondsText (*take.release));
                }

                for (size_t n = 0; n < layer.releases.size() && ! instrument.oneShot; ++n)
                {
                    // Release samples share the layer's key and velocity ranges. They take the
                    // round-robin position stored with each release, or none when the layer has a
                    // single take.
                    auto* sample = addSample (*group, layer.releases[n].file, zone, layer, sequence ? layer.releases[n].position : 0);
                    sample->setAttribute ("trigger", "release");
                    sample->setAttribute ("attack", secondsText (Instrument::releaseAttack));
                }
            }
        }

        // The document is written without the XML declaration, and a final newline is appended.
        return root.toString (juce::XmlElement::TextFormat().withoutHeader()) + "\n";
    }
}
