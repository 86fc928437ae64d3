#pragma once

#include "engine/EngineConstants.h"
#include "engine/instruments/Instrument.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace corvel
{
    /**
        The engine's own saved settings: the matrix size and the retrigger cool-down. Captured
        audio is never part of them. Values are clamped, never refused; a missing value takes its
        default.
    */
    struct EngineSettings
    {
        int columns = matrix::maxColumns;
        int rows = matrix::maxRows;
        int retriggerMs = cooldown::defaultMs;
        DetectionMode detection = DetectionMode::level;
        int instrumentFormats = instrumentFormat::defaults; // written beside the WAV files on every save

        /** The same settings with every value inside its range. */
        EngineSettings clamped() const;

        /** The state element: tag "VANEKO_AUTOSAMPLER_STATE" with "columns", "rows", "retriggerMs"
            and "detection" ("Level" or "Onset"; a state without it is Level) and "instruments"
            (e.g. "sfz,dspreset"; a state without it has SFZ and Decent Sampler). */
        std::unique_ptr<juce::XmlElement> toXml() const;

        /** Reads a state element; false (and nothing read) when it is not one. An attribute that
            does not start with a number reads as 0 and is then clamped. */
        static bool fromXml (const juce::XmlElement&, EngineSettings& settings);

        bool operator== (const EngineSettings& other) const
        {
            return columns == other.columns && rows == other.rows && retriggerMs == other.retriggerMs
                && detection == other.detection && instrumentFormats == other.instrumentFormats;
        }
    };
}
