/*
 * Turns a take's measurements into a list of flag words and into a JSON object for the report, and
 * reads such an object back into a TakeResult. toJson writes the words that flags() derives.
 * fromJson rebuilds four of the boolean flags from that list, so they survive a round trip through
 * their words; "no-loop" is not read back, because flags() derives it again. Doubles are rounded
 * through decimal strings on the way out, so a value read back can differ from the one measured.
 * The round robin is stored 1-based and read back 0-based.
 */
#include "TakeResult.h"

namespace corvel
{
    juce::StringArray TakeResult::flags() const
    {
        juce::StringArray list;

        if (silent)
            list.add ("silent");

        if (clipped)
            list.add ("clipped");

        if (offPitch)
            list.add ("off-pitch");

        if (cutAtLimit)
            list.add ("cut-at-max-tail");

        // "no-loop" is raised only for a take that sustained, has no loop and carries a reason. A
        // take that never sustained is not expected to loop, and an empty reason means loops were
        // not asked for.
        if (sustains && ! loop.has_value() && noLoop.isNotEmpty())
            list.add ("no-loop");

        return list;
    }

    juce::var TakeResult::toJson() const
    {
        // Rounded so that the report reads well and a resumed run writes the same text.
        auto* object = new juce::DynamicObject();
        object->setProperty ("index", index);
        object->setProperty ("file", file);
        object->setProperty ("key", key);
        object->setProperty ("velocity", velocity);
        object->setProperty ("layer", layer);
        // Written 1-based and undone in fromJson: a take's round robin 0 appears as 1 in the
        // report and loads as 0 again.
        object->setProperty ("roundRobin", roundRobin + 1);
        // juce::String (value, n) formats n decimal places, and parsing that text gives the
        // rounded double: a length of 1.234567 s is stored as 1.2346.
        object->setProperty ("length", juce::String (length, 4).getDoubleValue());
        object->setProperty ("peakDb", juce::String (peakDb, 2).getDoubleValue());
        object->setProperty ("levelDb", juce::String (levelDb, 3).getDoubleValue());
        // An unpitched take writes a void var, which the JSON writer emits as null; fromJson's
        // isVoid check turns it back into no cents.
        object->setProperty ("cents", cents.has_value() ? juce::var (juce::String (*cents, 1).getDoubleValue()) : juce::var());
        object->setProperty ("octaves", octaves);

        // A loop and a reason exclude each other in the output: when there is a loop, noLoop is
        // not written even if it is set.
        if (loop.has_value())
        {
            auto* points = new juce::DynamicObject();
            points->setProperty ("start", loop->start);
            points->setProperty ("end", loop->end);
            points->setProperty ("crossfade", loop->crossfade);
            points->setProperty ("cents", juce::String (loop->cents, 3).getDoubleValue());
            points->setProperty ("click", juce::String (loop->click, 3).getDoubleValue());
            object->setProperty ("loop", juce::var (points));
        }
        else if (noLoop.isNotEmpty())
        {
            object->setProperty ("noLoop", noLoop);
        }

        object->setProperty ("sustains", sustains);

        if (noteOff.isNotEmpty())
            object->setProperty ("noteOff", noteOff);

        if (release.has_value())
            object->setProperty ("release", juce::String (*release, 3).getDoubleValue());

        if (releaseFile.isNotEmpty())
        {
            object->setProperty ("releaseFile", releaseFile);
            object->setProperty ("releaseGainDb", juce::String (releaseGainDb, 2).getDoubleValue());
        }

        if (releaseDecay.has_value())
            object->setProperty ("releaseDecay", juce::String (*releaseDecay, 2).getDoubleValue());

        // flags() is computed afresh here, so the stored list matches the booleans and loop state
        // written above it.
        juce::Array<juce::var> flagList;

        for (const auto& flag : flags())
            flagList.add (flag);

        object->setProperty ("flags", flagList);
        return juce::var (object);
    }

    std::optional<TakeResult> TakeResult::fromJson (const juce::var& json)
    {
        // file and index are the least a record must have. Any other missing key reads as a void
        // var, which converts to 0, false or an empty string.
        if (! json.isObject() || ! json.hasProperty ("file") || ! json.hasProperty ("index"))
            return std::nullopt;

        TakeResult take;
        take.index = json["index"];
        take.file = json["file"].toString();
        take.key = json["key"];
        take.velocity = json["velocity"];
        take.layer = json["layer"];
        // A missing roundRobin reads as 0 and so becomes -1 here.
        take.roundRobin = static_cast<int> (json["roundRobin"]) - 1;
        take.length = json["length"];
        take.peakDb = static_cast<float> (static_cast<double> (json["peakDb"]));
        take.levelDb = static_cast<float> (static_cast<double> (json["levelDb"]));

        if (! json["cents"].isVoid())
            take.cents = static_cast<double> (json["cents"]);

        take.octaves = json["octaves"];

        // A loop is restored only when it is stored as an object; otherwise take.loop stays empty.
        if (const auto& points = json["loop"]; points.isObject())
        {
            Loop loop;
            loop.start = points["start"];
            loop.end = points["end"];
            loop.crossfade = points["crossfade"];
            loop.cents = points["cents"];
            loop.click = static_cast<float> (static_cast<double> (points["click"]));
            take.loop = loop;
        }

        take.noLoop = json["noLoop"].toString();
        take.sustains = json["sustains"];
        take.noteOff = json["noteOff"].toString();

        if (! json["release"].isVoid())
            take.release = static_cast<double> (json["release"]);

        take.releaseFile = json["releaseFile"].toString();
        take.releaseGainDb = static_cast<float> (static_cast<double> (json["releaseGainDb"]));

        if (! json["releaseDecay"].isVoid())
            take.releaseDecay = static_cast<double> (json["releaseDecay"]);

        // Without a flags array, the four flags stay false.
        if (auto* list = json["flags"].getArray())
        {
            take.silent = list->contains ("silent");
            take.clipped = list->contains ("clipped");
            take.offPitch = list->contains ("off-pitch");
            take.cutAtLimit = list->contains ("cut-at-max-tail");
        }

        return take;
    }
}
