#pragma once

#include "engine/instruments/Instrument.h"

namespace corvel
{
    /**
        A Hydrogen 1.2 drum kit: drumkit.xml in a flat folder with its samples. Each sound saved
        into the folder is one instrument of the kit; saving a sound of the same name replaces
        that instrument and keeps the others. Elements follow the order of Hydrogen's schema, so
        Hydrogen loads the file as it is.
    */
    namespace HydrogenKit
    {
        constexpr const char* fileName = "drumkit.xml";

        /** Adds the instrument (its first zone's layers, takes in turn) to the kit in the folder,
            creating the kit when there is none. The file is replaced in one step. A file that
            does not read as a drum kit is left untouched: false, with the reason in error. */
        bool addInstrument (const juce::File& folder, const Instrument& instrument, juce::String& error);

        /** The kit's text with the instrument added (or replaced): for tests and tools. */
        std::unique_ptr<juce::XmlElement> withInstrument (const juce::XmlElement* existingKit, const juce::String& kitName,
                                                          const Instrument& instrument);
    }
}
