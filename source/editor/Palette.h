#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvel
{
    /** Accent of the header buttons and the stepper panels. */
    inline const juce::Colour controlBlue { 0xff0095bf };

    /** Outline buttons, the audio-settings panel and the logo artwork. */
    inline const juce::Colour optionsGold { 0xffd9c186 };

    /** Every font is a pixel height and a plain or bold style, so it resolves to the default
        sans-serif face (the embedded Inter family). */
    inline juce::Font makeFont (float height, bool bold = false)
    {
       #if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
       #else
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
       #endif
    }
}
