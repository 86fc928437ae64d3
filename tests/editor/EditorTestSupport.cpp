/*
 * Shared helpers for the editor tests: they build engines under a chosen wrapper type, make a
 * fixture with engine, editor and access, synthesise mouse events, compare pixels in painted
 * snapshots and find open alert windows. Snapshots can be written as PNG files, but only when an
 * environment variable names a folder.
 */
#include "editor/EditorTestSupport.h"

namespace corvel::test
{
    std::unique_ptr<Processor> makeEngineAs (juce::AudioProcessor::WrapperType type, double rate)
    {
        // The wrapper type applies only to the next processor made, and is reset to undefined
        // right after so later processors are not affected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto engine = std::make_unique<Processor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        engine->setRateAndBufferSizeDetails (rate, 512);
        engine->prepareToPlay (rate, 512);
        return engine;
    }

    // The editor refers to the engine and the access wraps the editor, so they must be built in
    // this order.
    EditorFixture::EditorFixture()
        : engine (makeEngineAs (juce::AudioProcessor::wrapperType_Standalone)),
          editor (std::make_unique<Editor> (*engine)),
          access (*editor)
    {
        editor->setVisible (true);
    }

    juce::Image snapshot (juce::Component& component)
    {
        // A cleared ARGB image, so pixels the component does not paint stay transparent.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }

    juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                   juce::ModifierKeys modifiers, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        // The position also serves as the mouse-down position and the event time as the mouse-down
        // time, with a click count of one; dragged marks the event as part of a drag.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, now, position, now, 1, dragged);
    }

    int colourDistance (juce::Colour a, juce::Colour b)
    {
        // The largest difference in any single channel, alpha included: 0 for identical colours,
        // 255 at most.
        return juce::jmax (std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                           std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
    }

    bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        // The area's right and bottom edges are excluded; an empty area finds nothing and returns
        // false.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    return true;

        return false;
    }

    void keepPicture (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("CORVEL_PICTURE_DIR", {});

        if (folder.isEmpty())
            return;

        const juce::File file (juce::File (folder).getChildFile (name + ".png"));
        file.getParentDirectory().createDirectory();
        // The old file is deleted first because a JUCE file output stream appends to an existing
        // file.
        file.deleteFile();

        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);
    }

    juce::AlertWindow* openAlertWindow()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();

        // Returns the first alert window among the modal components, or nullptr when none is open.
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                return alert;

        return nullptr;
    }
}
