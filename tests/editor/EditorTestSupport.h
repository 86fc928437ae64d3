#pragma once

#include "editor/PluginEditor.h"
#include "engine/EngineTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using Editor = VanekoautosamplerAudioProcessorEditor;
using Processor = VanekoautosamplerAudioProcessor;

/** Reaches the editor's internals that tests must see (friend of the editor). */
struct EditorTestAccess
{
    explicit EditorTestAccess (Editor& e) : editor (e) {}

    void tick()                                  { editor.timerCallback(); }
    void updateControlState()                    { editor.updateControlState(); }
    float& displayedMeterDb()                    { return editor.displayedMeterDb; }
    float& cellFlash (int column, int row)       { return editor.cellFlash[static_cast<size_t> (corvel::matrix::cellIndex (column, row))]; }
    float& aboutAlpha()                          { return editor.aboutAlpha; }
    bool& aboutVisible()                         { return editor.aboutVisible; }
    juce::Component& aboutOverlay()              { return editor.aboutOverlay; }
    juce::TextButton& listenButton()             { return editor.listenButton; }
    juce::TextButton& clearButton()              { return editor.clearButton; }
    juce::TextButton& saveButton()               { return editor.saveButton; }
    juce::TextButton& settingsButton()           { return editor.settingsButton; }
    juce::Slider& velocitySlider()               { return editor.velocitySlider; }
    juce::Slider& roundRobinSlider()             { return editor.roundRobinSlider; }
    juce::Slider& retriggerSlider()              { return editor.retriggerSlider; }
    juce::Rectangle<int> matrixBounds() const    { return editor.matrixBounds; }
    juce::Rectangle<int> contentBounds() const   { return editor.contentBounds; }
    juce::Rectangle<int> meterBounds() const     { return editor.meterBounds; }
    juce::Rectangle<int> logoBounds() const      { return editor.logoBounds; }
    juce::Rectangle<int> velocityBounds() const  { return editor.velocityBounds; }
    juce::Rectangle<int> roundRobinBounds() const { return editor.roundRobinBounds; }
    juce::Rectangle<int> retriggerBounds() const { return editor.retriggerBounds; }
    bool velocityHovered() const                 { return editor.velocityHovered; }
    bool roundRobinHovered() const               { return editor.roundRobinHovered; }
    bool retriggerHovered() const                { return editor.retriggerHovered; }
    int lastPreviewColumn() const                { return editor.lastPreviewColumn; }
    int lastPreviewRow() const                   { return editor.lastPreviewRow; }
    bool hasLogo() const                         { return editor.logoDrawable != nullptr; }
    juce::String notice() const                  { return editor.noticeTicks > 0 ? editor.notice : juce::String(); }
    void dropLogo()                              { editor.logoDrawable.reset(); }
    void dropBackground()                        { editor.backgroundImage = {}; }
    juce::Component* settingsOverlay()           { return editor.settingsOverlay.get(); }
    juce::FileChooser* fileChooser()             { return editor.fileChooser.get(); }
    void beginSave()                             { editor.beginSave(); }
    void showSettings()                          { editor.showStandaloneAudioSettings(); }
    void drawAbout (juce::Graphics& g, juce::Rectangle<int> area, float alpha) { editor.drawAboutOverlay (g, area, alpha); }

    static void saveDialogFinished (juce::Component::SafePointer<Editor> e, const juce::File& result)
    {
        Editor::saveDialogFinished (e, result);
    }

    Editor& editor;
};

namespace corvel::test
{
    /** A processor created as the given plug-in format would create it, prepared. */
    std::unique_ptr<Processor> makeEngineAs (juce::AudioProcessor::WrapperType type, double rate = 48000.0);

    /** Paints a component with its children into an ARGB image. */
    juce::Image snapshot (juce::Component& component);

    /** A synthesised mouse event at a position in the component, as if from the main mouse. */
    juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                   juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                   bool dragged = false);

    /** The message box that is open now, or null. */
    juce::AlertWindow* openAlertWindow();

    /** Colour distance: the largest difference over the four channels. */
    int colourDistance (juce::Colour a, juce::Colour b);

    /** Whether any pixel of the area is within the tolerance of the colour. */
    bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

    /** A real standalone editor on a prepared engine, visible as in a window (hit testing needs it). */
    struct EditorFixture : ::testing::Test
    {
        EditorFixture();

        std::unique_ptr<Processor> engine;
        std::unique_ptr<Editor> editor;
        EditorTestAccess access;
    };

    /** Writes the image as PNG into CORVEL_PICTURE_DIR when that variable is set (for review). */
    void keepPicture (const juce::Image& image, const juce::String& name);
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance) \
    EXPECT_LE (corvel::test::colourDistance ((actual), (expected)), (tolerance)) \
        << "actual " << (actual).toDisplayString (true) << ", expected " << (expected).toDisplayString (true)
