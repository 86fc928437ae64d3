#pragma once

#include "editor/Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace corvel
{
    /** Meter colour for a level in dBFS: green, blending to yellow at -12, orange at 0, red above. */
    inline juce::Colour colourForMeterDb (float db)
    {
        using namespace meter;
        const auto d = juce::jlimit (-60.0f, 12.0f, db);

        if (d > 0.0f)
            return red;

        if (d >= -12.0f)
            return yellow.interpolatedWith (orange, (d + 12.0f) / 12.0f);

        if (d >= -36.0f)
            return green.interpolatedWith (yellow, (d + 36.0f) / 24.0f);

        return green;
    }

    /** A cell's level as shown in the matrix: dBFS with one decimal, "+" above 0, -60..+12. A
        level that rounds to zero reads "0.0", whichever side of full scale it is. */
    inline juce::String cellLevelText (float peak)
    {
        const auto db = peak > 0.000001f ? juce::jlimit (-60.0f, 12.0f, 20.0f * std::log10 (peak)) : -60.0f;
        const auto tenths = std::round (db * 10.0f);

        if (tenths == 0.0f)
            return "0.0";

        return (tenths > 0.0f ? "+" : "") + juce::String (tenths / 10.0f, 1);
    }
}
