#include "editor/EmbeddedAssets.h"

#include "editor/AlertBoxLookAndFeel.h"

#include "BinaryData.h"

namespace corvel
{
    bool PluginTypefaceRegistry::facesUsable() const
    {
        return regularTypeface != nullptr && regularTypeface->getName().isNotEmpty()
            && boldTypeface != nullptr && boldTypeface->getName().isNotEmpty();
    }

    PluginTypefaceRegistry& getPluginTypefaceRegistry()
    {
        static PluginTypefaceRegistry registry = []
        {
            PluginTypefaceRegistry r;
            r.regularTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_ttf,
                                                                        static_cast<size_t> (BinaryData::InterRegular_ttfSize));
            r.boldTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                     static_cast<size_t> (BinaryData::InterBold_ttfSize));
            return r;
        }();

        return registry;
    }

   #if JUCE_MAJOR_VERSION < 8
    namespace
    {
        // JUCE 7 on Linux never finds in-memory faces by family name, so the default look-and-feel
        // hands out the embedded faces itself for every font without a typeface name. It draws
        // message boxes as the editor does: it is the look of every window that has none of its
        // own (the app's main window, whose quit question would otherwise hang its icon outside).
        struct EmbeddedInterLookAndFeel final : AlertBoxLookAndFeel
        {
            juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
            {
                if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
                {
                    auto& registry = getPluginTypefaceRegistry();

                    if (registry.facesUsable())
                        return font.isBold() ? registry.boldTypeface : registry.regularTypeface;
                }

                return AlertBoxLookAndFeel::getTypefaceForFont (font);
            }
        };
    }
   #endif

    void makeInterTheDefaultSansSerif()
    {
        if (! getPluginTypefaceRegistry().facesUsable())
            return;

       #if JUCE_MAJOR_VERSION >= 8
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("Inter");
       #else
        static EmbeddedInterLookAndFeel lookAndFeel; // lives until the process ends

        // A plug-in host may have recreated the Desktop (and with it the default look-and-feel).
        if (&juce::LookAndFeel::getDefaultLookAndFeel() != &lookAndFeel)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            juce::Typeface::clearTypefaceCache(); // faces resolved earlier would stay cached
        }
       #endif
    }

    const char* findEmbeddedResource (const char* name, int& sizeInBytes)
    {
        return BinaryData::getNamedResource (name, sizeInBytes);
    }

    juce::Image loadBackgroundImage()
    {
        for (const auto* name : { "newbg_png", "new-bg.png", "bg_png", "bg.png" })
        {
            int size = 0;

            if (const auto* data = findEmbeddedResource (name, size); data != nullptr && size > 0)
            {
                auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));

                if (image.isValid())
                    return image;
            }
        }

        return {};
    }

    std::unique_ptr<juce::Drawable> loadLogoDrawable()
    {
        for (const auto* name : { "corvel_svg", "corvel.svg" })
        {
            int size = 0;

            if (const auto* data = findEmbeddedResource (name, size); data != nullptr && size > 0)
                if (auto drawable = juce::Drawable::createFromImageData (data, static_cast<size_t> (size)))
                    return drawable;
        }

        return nullptr;
    }
}
