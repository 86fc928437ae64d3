#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace corvel
{
    /** The two embedded Inter faces, created once per process and kept for its whole life. */
    struct PluginTypefaceRegistry
    {
        juce::Typeface::Ptr regularTypeface;
        juce::Typeface::Ptr boldTypeface;

        /** Both faces exist and are real typefaces (JUCE 7 returns a nameless one for bad data). */
        bool facesUsable() const;
    };

    PluginTypefaceRegistry& getPluginTypefaceRegistry();

    /** Makes the embedded faces the default sans-serif face of every look-and-feel. Does nothing
        when the faces cannot be used, so text then falls back to the platform's face. */
    void makeInterTheDefaultSansSerif();

    /** Looks up an embedded resource by its identifier (e.g. "newbg_png"); null and 0 on a miss. */
    const char* findEmbeddedResource (const char* name, int& sizeInBytes);

    /** The first of "newbg_png", "new-bg.png", "bg_png", "bg.png" that decodes; else a null image. */
    juce::Image loadBackgroundImage();

    /** The first of "corvel_svg", "corvel.svg" that parses as a drawable; else null. */
    std::unique_ptr<juce::Drawable> loadLogoDrawable();
}
