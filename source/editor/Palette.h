#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour of Corvel's face, and the sizes of its layout that more than one part uses.
namespace corvel
{
    /** Accent of the header buttons and the stepper panels. */
    inline const juce::Colour controlBlue { 0xff0095bf };

    /** Outline buttons, the audio-settings panel and the logo artwork. */
    inline const juce::Colour optionsGold { 0xffd9c186 };

    /** The matrix's columns run from gold (soft) to red (loud); LISTEN lights up in the red. */
    inline const juce::Colour columnGold { 0xffd5bf7a };
    inline const juce::Colour columnRed { 0xff8f2f2f };

    /** Captions under the matrix, stepper titles and the header buttons' text. */
    inline const juce::Colour captionBlue { 0xff86c1d9 };

    /** A caption that says something is wrong (the device gone). */
    inline const juce::Colour warningRed { 0xffe0604a };

    /** Light text on dark: panels, LISTEN lit, the about panel. */
    inline const juce::Colour creamText { 0xfff6f1e2 };

    /** A filled cell's level. */
    inline const juce::Colour cellText { 0xfff1ead7 };

    /** Thin light lines of the about and settings panels. */
    inline const juce::Colour panelLine { 0xfff2e8d1 };

    /** The header buttons' fill. */
    inline const juce::Colour buttonBlack { 0xff020304 };

    /** A cell outside the active matrix. */
    inline const juce::Colour inactiveCell { 0xff090b0f };

    /** The drop-down lists of the settings panel. */
    inline const juce::Colour menuBackground { 0xff11130f };

    /** The input meter: green, yellow from -12 dBFS on, orange at 0, red above. */
    namespace meter
    {
        inline const juce::Colour green { 0xff44bf35 }, yellow { 0xffc6bf3c }, orange { 0xffd88926 }, red { 0xff9b292d };
    }

    /** Message-box icons: the warning's red (translucent) and the question's teal. */
    inline const juce::Colour warningIcon { 0x66ff2a00 };
    inline const juce::Colour questionIcon { 0xff00b0b9 };

    /** The background drawn when the artwork is missing: bands from the top and bottom edges. */
    namespace fallbackBackground
    {
        inline const juce::Colour topEdge { 0xff34312b }, topMiddle { 0xff171714 };
        inline const juce::Colour bottomEdge { 0xff302d27 }, bottomMiddle { 0xff12120f };
        inline const juce::Colour line { 0xff252a2e }, band { 0xff07090c };
    }

    /** The editor's fixed layout: the header above the content band, the footer below it. */
    namespace layout
    {
        constexpr int editorWidth = 700, editorHeight = 304;
        constexpr int headerHeight = 69;
        constexpr int footerHeight = 30;
        constexpr int contentHeight = editorHeight - headerHeight - footerHeight;
    }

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
