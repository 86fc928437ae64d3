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
        object->setProperty ("roundRobin", roundRobin + 1);
        object->setProperty ("length", juce::String (length, 4).getDoubleValue());
        object->setProperty ("peakDb", juce::String (peakDb, 2).getDoubleValue());
        object->setProperty ("levelDb", juce::String (levelDb, 3).getDoubleValue());
        object->setProperty ("cents", cents.has_value() ? juce::var (juce::String (*cents, 1).getDoubleValue()) : juce::var());
        object->setProperty ("octaves", octaves);

        juce::Array<juce::var> flagList;

        for (const auto& flag : flags())
            flagList.add (flag);

        object->setProperty ("flags", flagList);
        return juce::var (object);
    }

    std::optional<TakeResult> TakeResult::fromJson (const juce::var& json)
    {
        if (! json.isObject() || ! json.hasProperty ("file") || ! json.hasProperty ("index"))
            return std::nullopt;

        TakeResult take;
        take.index = json["index"];
        take.file = json["file"].toString();
        take.key = json["key"];
        take.velocity = json["velocity"];
        take.layer = json["layer"];
        take.roundRobin = static_cast<int> (json["roundRobin"]) - 1;
        take.length = json["length"];
        take.peakDb = static_cast<float> (static_cast<double> (json["peakDb"]));
        take.levelDb = static_cast<float> (static_cast<double> (json["levelDb"]));

        if (! json["cents"].isVoid())
            take.cents = static_cast<double> (json["cents"]);

        take.octaves = json["octaves"];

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
