/*
 * Clamps engine settings into their ranges and turns them into and out of the state XML element.
 * toXml writes every field as an attribute of an element tagged state::tag, and fromXml reads them
 * back, filling any missing attribute with its default. fromXml does not clamp what it reads;
 * clamped() does that.
 */
#include "engine/EngineSettings.h"

namespace corvel
{
    EngineSettings EngineSettings::clamped() const
    {
        EngineSettings result;
        result.columns = juce::jlimit (1, matrix::maxColumns, columns);
        result.rows = juce::jlimit (1, matrix::maxRows, rows);
        result.retriggerMs = juce::jlimit (cooldown::minMs, cooldown::maxMs, retriggerMs);
        result.detection = detection;
        // Keeps only the format bits that lie within instrumentFormat::all.
        result.instrumentFormats = instrumentFormats & instrumentFormat::all;
        return result;
    }

    std::unique_ptr<juce::XmlElement> EngineSettings::toXml() const
    {
        auto element = std::make_unique<juce::XmlElement> (state::tag);
        element->setAttribute ("columns", columns);
        element->setAttribute ("rows", rows);
        element->setAttribute ("retriggerMs", retriggerMs);
        element->setAttribute ("detection", detection::name (detection));
        element->setAttribute ("instruments", instrumentFormat::toList (instrumentFormats));
        return element;
    }

    bool EngineSettings::fromXml (const juce::XmlElement& element, EngineSettings& settings)
    {
        // Returns before writing anything, so settings is left untouched for any other element.
        if (! element.hasTagName (state::tag))
            return false;

        settings.columns = element.getIntAttribute ("columns", matrix::maxColumns);
        settings.rows = element.getIntAttribute ("rows", matrix::maxRows);
        settings.retriggerMs = element.getIntAttribute ("retriggerMs", cooldown::defaultMs);
        // Any other value, a missing attribute included, reads as Level; the comparison ignores
        // case, so "onset" also counts.
        settings.detection = element.getStringAttribute ("detection").equalsIgnoreCase (detection::onsetName)
                           ? DetectionMode::onset : DetectionMode::level;

        // A missing attribute reads as the list of the defaults, and a list that fromList refuses
        // falls back to the defaults too.
        if (! instrumentFormat::fromList (element.getStringAttribute ("instruments", instrumentFormat::toList (instrumentFormat::defaults)),
                                          settings.instrumentFormats))
            settings.instrumentFormats = instrumentFormat::defaults;
        return true;
    }
}
