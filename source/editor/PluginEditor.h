#pragma once

#include "editor/AlertBoxLookAndFeel.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

//==============================================================================
/**
    The editor: header buttons, three painted stepper panels, the input meter and the 6 x 2 cell
    matrix, polled from the engine 30 times a second. Fixed size 700 x 304; message thread only.
*/
class VanekoautosamplerAudioProcessorEditor : public juce::AudioProcessorEditor,
                                              public juce::TooltipClient,
                                              private juce::Timer
{
public:
    explicit VanekoautosamplerAudioProcessorEditor (VanekoautosamplerAudioProcessor&);
    ~VanekoautosamplerAudioProcessorEditor() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    /** The painted panels' tooltips: the RETRIGGER panel's, where the pointer is over it. */
    juce::String getTooltip() override;

    /** Stops the editor's refresh while its window is minimised (the window says so), and
        starts it again, up to date, when it is back. */
    void setPaused (bool shouldPause);

    /** Makes the panel SETTINGS shows over the editor; the panel calls `onClose` when it is
        done. The app gives one; without it (in a plug-in host) SETTINGS does nothing. */
    using SettingsPanelMaker = std::function<std::unique_ptr<juce::Component> (std::function<void()> onClose)>;
    void setSettingsPanelMaker (SettingsPanelMaker maker) { settingsPanelMaker = std::move (maker); }

    /** Makes the app's SAMPLE A SYNTH page, shown over the editor as SETTINGS is (the app's only). */
    void setSamplingPageMaker (SettingsPanelMaker maker) { samplingPageMaker = std::move (maker); }

    /** Closes SETTINGS, if it is open, and shows the sampling page. */
    void showSamplingPage();

    static constexpr int refreshRateHz = 30;

    //==============================================================================
    /** Draws the header buttons (and the hidden stepper sliders); steered by button properties. */
    class HeaderControlLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        HeaderControlLookAndFeel() = default;
        ~HeaderControlLookAndFeel() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderControlLookAndFeel)
    };

    /** The about panel over the content band; the drawing is the editor's. */
    class AboutOverlayComponent : public juce::Component
    {
    public:
        explicit AboutOverlayComponent (VanekoautosamplerAudioProcessorEditor& ownerEditor);
        ~AboutOverlayComponent() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        VanekoautosamplerAudioProcessorEditor& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlayComponent)
    };

    /** Shown under a full matrix: why LISTEN takes nothing more, and what to do. */
    static constexpr const char* matrixFullText = "MATRIX FULL: CLEAR IT, OR ADD VELOCITY LAYERS OR ROUND ROBINS";
    static constexpr const char* deviceLostText = "AUDIO DEVICE GONE: WAITING FOR IT TO COME BACK";

    /** How long a notice (takes restored, a save done) stays under the matrix. */
    static constexpr int noticeSeconds = 8;

    /** The question CLEAR asks while takes are not saved (its title, for "N" takes). */
    static juce::String unsavedTakesTitle (int unsaved);

    /** The confirmation under the matrix after a good save ("SAVED 14 FILES IN ~/Music/kick"). */
    static juce::String savedText (int files, bool mono, const juce::File& folder);

    /** What the greyed RETRIGGER panel says when pointed at. */
    static juce::String retriggerTooltip (int cooldownMs);

    /** The one-line credit at the foot of the about panel (UTF-8). */
    static const char* const aboutCreditText;

    /** Where the about panel's parts go inside the area it dims. */
    struct AboutLayout
    {
        juce::Rectangle<float> panel;
        juce::Rectangle<int> content, logoStrip, versionRow, creditRow;
    };

    static AboutLayout layoutAboutOverlay (juce::Rectangle<int> area);

    /** The 6 x 2 cell grid inside the matrix rectangle: drawing and hit testing share it. */
    struct MatrixGeometry
    {
        juce::Rectangle<float> bounds;
        float gap = 1.0f, cellWidth = 0.0f, cellHeight = 0.0f;

        juce::Rectangle<float> cell (int column, int row) const;
    };

    static MatrixGeometry matrixGeometry (juce::Rectangle<int> matrix);

private:
    friend struct EditorTestAccess;

    void timerCallback() override;
    void updateControlState();
    static bool sameMatrix (const corvel::MatrixSnapshot&, const corvel::MatrixSnapshot&);
    void configureButton (juce::TextButton&);
    void configureOutlineButton (juce::TextButton&);
    void configureStepper (juce::Slider&, double minimum, double maximum, double interval, int value, bool enabled);
    void applyMatrixSteppers();

    // Painting
    void drawBackground (juce::Graphics&);
    void drawStepperPanel (juce::Graphics&, juce::Rectangle<int> panel, const juce::String& title,
                           int value, bool hovered, bool enabled);
    void drawGainScale (juce::Graphics&, juce::Rectangle<int>);
    void drawMatrix (juce::Graphics&, juce::Rectangle<int>);
    void drawDetectionMode (juce::Graphics&);

    // Pointer
    bool handleStepperClick (juce::Point<float>, juce::Rectangle<int>, juce::Slider&);
    bool previewMatrixCellAt (juce::Point<float>, bool force);
    bool hitTestCell (juce::Point<float>, int& column, int& row) const;
    void updateManualControlHover (juce::Point<float>);
    void clearManualControlHover();
    juce::Rectangle<int> stepperHoverArea() const;

    // CLEAR, which asks first while takes are not saved
    void clearWhenConfirmed();
    void clearNow();

    // Save flow
    void beginSave();
    static void saveDialogFinished (juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor>, const juce::File& result);
    void saveSet (const juce::File& folder, const juce::String& baseName);

    // Overlays
    void drawAboutOverlay (juce::Graphics&, juce::Rectangle<int> area, float alpha);
    void updateAboutOverlay();
    void dismissAboutOverlayNow();
    void showStandaloneAudioSettings();
    void closeStandaloneAudioSettings();

    //==============================================================================
    VanekoautosamplerAudioProcessor& engine;

    AboutOverlayComponent aboutOverlay { *this };
    juce::TextButton listenButton { "LISTEN" };
    juce::TextButton clearButton { "CLEAR" };
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton settingsButton { "SETTINGS" };
    juce::Slider velocitySlider, roundRobinSlider, retriggerSlider;

    juce::Rectangle<int> matrixBounds, contentBounds, meterBounds, logoBounds,
                         velocityBounds, roundRobinBounds, retriggerBounds;

    // Declared after the components that use it; they are detached from it in the destructor.
    HeaderControlLookAndFeel headerLookAndFeel;
    juce::SharedResourcePointer<AlertBoxLookAndFeel> alertLookAndFeel; // the editor's message boxes

    juce::TooltipWindow tooltipWindow { this, 600 };

    juce::Image backgroundImage;
    std::unique_ptr<juce::Drawable> logoDrawable;
    std::unique_ptr<juce::FileChooser> fileChooser; // the save dialog; kept until its callback has returned
    bool saveDialogOpen = false;                    // a SAVE click is ignored only while it is open
    std::unique_ptr<juce::Component> settingsOverlay, samplingOverlay;
    SettingsPanelMaker settingsPanelMaker, samplingPageMaker;

    corvel::MatrixSnapshot matrix; // the engine's matrix as of the last control update: painting reads it
    corvel::DetectionMode detectionMode = corvel::detection::newSessionMode;
    float displayedMeterDb = -60.0f;
    bool deviceLost = false; // as of the last control update
    juce::String notice;     // shown under the matrix while noticeTicks runs
    int noticeTicks = 0;
    float aboutAlpha = 0.0f;
    int meterHoldTicks = 0;
    int lastPreviewColumn = -1, lastPreviewRow = -1;
    bool aboutVisible = false;
    bool velocityHovered = false, roundRobinHovered = false, retriggerHovered = false;
    std::array<float, corvel::matrix::maxCells> cellFlash {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VanekoautosamplerAudioProcessorEditor)
};
