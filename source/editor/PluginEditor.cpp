// The editor shell: construction, button and stepper wiring, layout and the 30 Hz control update.

#include "editor/PluginEditor.h"
#include "editor/EmbeddedAssets.h"
#include "editor/Palette.h"

// The embedded faces are built and made the default before any component is configured.
// makeInterTheDefaultSansSerif does nothing when the faces are unusable.
VanekoautosamplerAudioProcessorEditor::VanekoautosamplerAudioProcessorEditor (VanekoautosamplerAudioProcessor& p)
    : juce::AudioProcessorEditor (p), engine (p)
{
    corvel::getPluginTypefaceRegistry();
    corvel::makeInterTheDefaultSansSerif();

    backgroundImage = corvel::loadBackgroundImage();
    logoDrawable = corvel::loadLogoDrawable();

    // configureButton sets the shared look first; configureOutlineButton must come after it
    // because it overwrites the same colours with gold.
    configureButton (listenButton);
    configureButton (clearButton);
    configureButton (saveButton);
    configureOutlineButton (saveButton);

    // Set after configureButton so LISTEN's lit state uses red and cream instead of the gold it
    // would otherwise inherit.
    listenButton.setColour (juce::TextButton::buttonOnColourId, corvel::columnRed);
    listenButton.setColour (juce::TextButton::textColourOnId, corvel::creamText);
    listenButton.setClickingTogglesState (true);

    listenButton.onClick = [this]
    {
        engine.setListening (listenButton.getToggleState());
        // Zero ticks hides any notice on the next paint.
        noticeTicks = 0; // the user has moved on
        updateControlState();
        repaint(); // the frame changes; the timer only sees changes it did not make itself
    };

    clearButton.onClick = [this] { clearWhenConfirmed(); };

    saveButton.onClick = [this] { beginSave(); };

    // SETTINGS exists only in the standalone app. Its visibility later decides where resized()
    // puts SAVE.
    if (engine.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        configureButton (settingsButton);
        configureOutlineButton (settingsButton);
        settingsButton.onClick = [this] { showStandaloneAudioSettings(); };
        addAndMakeVisible (settingsButton);
    }

    addAndMakeVisible (listenButton);
    addAndMakeVisible (clearButton);
    addAndMakeVisible (saveButton);

    // The velocity and round-robin steppers start editable. Retrigger starts disabled and has no
    // onValueChange, so it only mirrors the engine's cool-down.
    configureStepper (velocitySlider, 1.0, corvel::matrix::maxColumns, 1.0, engine.getActiveVelocityColumns(), true);
    configureStepper (roundRobinSlider, 1.0, corvel::matrix::maxRows, 1.0, engine.getActiveRoundRobinRows(), true);
    configureStepper (retriggerSlider, corvel::cooldown::minMs, corvel::cooldown::maxMs, corvel::cooldown::editorStepMs,
                      engine.getRetriggerCooldownMs(), false);
    // Both steppers share one handler, which always sends the pair together.
    velocitySlider.onValueChange = [this] { applyMatrixSteppers(); };
    roundRobinSlider.onValueChange = [this] { applyMatrixSteppers(); };

    // Added hidden; updateAboutOverlay drives it from the timer.
    addChildComponent (aboutOverlay);
    aboutOverlay.setVisible (false);
    aboutOverlay.toFront (false);

    setLookAndFeel (&alertLookAndFeel.getObject()); // only message boxes differ from JUCE's look

    // The designed size, whatever a tiling window manager asks: the layout is made for it.
    setResizeLimits (corvel::layout::editorWidth, corvel::layout::editorHeight, corvel::layout::editorWidth, corvel::layout::editorHeight);
    // setResizeLimits pins minimum and maximum to the same size, so this is the only size the
    // editor takes.
    setSize (corvel::layout::editorWidth, corvel::layout::editorHeight);
    // The timer starts first, and an immediate update fills the cached state so the first paint
    // does not wait a tick.
    startTimerHz (refreshRateHz);
    updateControlState();
}

VanekoautosamplerAudioProcessorEditor::~VanekoautosamplerAudioProcessorEditor()
{
    // The timer stops first so no callback touches members while they are torn down. The overlays
    // go before the look-and-feel is cleared.
    stopTimer();
    settingsOverlay.reset();
    samplingOverlay.reset();
    setLookAndFeel (nullptr);

    // headerLookAndFeel is destroyed before the components declared ahead of it.
    for (auto* component : std::initializer_list<juce::Component*> { &listenButton, &clearButton, &saveButton, &settingsButton,
                                                                     &velocitySlider, &roundRobinSlider, &retriggerSlider })
        component->setLookAndFeel (nullptr);
}

// Gives every header button the shared corner, active-fill alpha and blue/gold colours that
// drawButtonBackground reads back.
void VanekoautosamplerAudioProcessorEditor::configureButton (juce::TextButton& button)
{
    button.setLookAndFeel (&headerLookAndFeel);
    button.getProperties().set ("buttonCornerSize", 3.0);
    button.getProperties().set ("activeFillAlpha", 0.14);
    button.setColour (juce::TextButton::buttonColourId, corvel::buttonBlack);
    button.setColour (juce::TextButton::buttonOnColourId, corvel::columnGold);
    button.setColour (juce::TextButton::textColourOffId, corvel::captionBlue);
    button.setColour (juce::TextButton::textColourOnId, corvel::columnGold);
}

// No fill, no hover or press wash, and a full-alpha border. Every colour becomes gold, so the
// border, text and toggle all match.
void VanekoautosamplerAudioProcessorEditor::configureOutlineButton (juce::TextButton& button)
{
    auto& props = button.getProperties();
    props.set ("transparentFill", true);
    props.set ("borderUsesButtonColour", true);
    props.set ("hoverFillAlpha", 0.0);
    props.set ("pressedFillAlpha", 0.0);
    props.set ("borderAlpha", 1.0);

    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                     juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        button.setColour (id, corvel::optionsGold);
}

// Steppers are added hidden: the editor paints their rows itself and uses the sliders only to hold
// range and value. Setting the value without notification keeps onValueChange from firing during
// construction.
void VanekoautosamplerAudioProcessorEditor::configureStepper (juce::Slider& slider, double minimum, double maximum,
                                                              double interval, int value, bool enabled)
{
    slider.setLookAndFeel (&headerLookAndFeel);
    slider.setRange (minimum, maximum, interval);
    slider.setValue (value, juce::dontSendNotification);
    slider.setEnabled (enabled);
    addChildComponent (slider);
    slider.setVisible (false);
}

// Values are truncated to int; with an interval of 1 they are already whole.
void VanekoautosamplerAudioProcessorEditor::applyMatrixSteppers()
{
    engine.setMatrixDimensions (static_cast<int> (velocitySlider.getValue()),
                                static_cast<int> (roundRobinSlider.getValue()));
    updateControlState();
    repaint();
}

// For example, 1 gives "1 take is not saved" and 3 gives "3 takes are not saved".
juce::String VanekoautosamplerAudioProcessorEditor::unsavedTakesTitle (int unsaved)
{
    return juce::String (unsaved) + (unsaved == 1 ? " take is not saved" : " takes are not saved");
}

juce::String VanekoautosamplerAudioProcessorEditor::retriggerTooltip (int cooldownMs)
{
    return "Retrigger cool-down in use: " + juce::String (cooldownMs) + " ms. A hit closer than this to the one before "
           "belongs to its capture. Shown here, not set: the editor does not change it.";
}

juce::String VanekoautosamplerAudioProcessorEditor::getTooltip()
{
    // An empty string means no tooltip anywhere outside the retrigger row.
    return retriggerBounds.contains (getMouseXYRelative()) ? retriggerTooltip (engine.getRetriggerCooldownMs()) : juce::String();
}

void VanekoautosamplerAudioProcessorEditor::clearWhenConfirmed()
{
    // CLEAR sits right under LISTEN: takes never saved are not thrown away by a slip.
    const auto unsaved = engine.getEngine().unsavedTakes();

    // Nothing unsaved, so the clear happens without a question.
    if (unsaved == 0)
    {
        clearNow();
        return;
    }

    // The box is asynchronous, so the editor may be gone before the callback runs; the SafePointer
    // turns that into a no-op.
    juce::Component::SafePointer<VanekoautosamplerAudioProcessorEditor> safeThis (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, unsavedTakesTitle (unsaved),
                                        "Clear anyway and lose " + juce::String (unsaved == 1 ? "it" : "them") + "?", "Clear", "Cancel", this,
                                        juce::ModalCallbackFunction::create ([safeThis] (int choice)
                                        {
                                            // The OK button ("Clear") returns 1 and Cancel returns
                                            // 0.
                                            if (choice != 0 && safeThis != nullptr)
                                                safeThis->clearNow();
                                        }));
}

void VanekoautosamplerAudioProcessorEditor::clearNow()
{
    // Clears the samples, then drops any notice and refreshes the buttons and frame at once rather
    // than waiting for the timer.
    engine.clearSamples();
    noticeTicks = 0;
    updateControlState();
    repaint();
}

//==============================================================================
void VanekoautosamplerAudioProcessorEditor::resized()
{
    const auto width = getWidth();

    // The header positions are fixed; only the right-hand buttons depend on the width.
    logoBounds = { 23, 21, 120, 36 };
    contentBounds = { 0, corvel::layout::headerHeight, corvel::layout::editorWidth, corvel::layout::contentHeight };

    aboutOverlay.setBounds (getLocalBounds());
    aboutOverlay.toFront (false);

    // At a width of 700, SETTINGS sits at x 582 and SAVE 72 px left of it at x 510. Without
    // SETTINGS, SAVE moves to x 612.
    if (settingsButton.isVisible())
    {
        settingsButton.setBounds (width - 118, 23, 94, 28);
        saveButton.setBounds (settingsButton.getX() - 72, 23, 64, 28);
    }
    else
    {
        saveButton.setBounds (width - 88, 23, 64, 28);
    }

    const auto top = contentBounds.getY();
    // The rows are 35 px high on a 39 px pitch. With top at 69, they start at 76, 115, 154, 193
    // and 232.
    listenButton.setBounds (7, top + 7, 110, 35);
    clearButton.setBounds (7, top + 46, 110, 35);
    retriggerBounds = { 7, top + 85, 110, 35 };
    velocityBounds = { 7, top + 124, 110, 35 };
    roundRobinBounds = { 7, top + 163, 110, 35 };

    retriggerSlider.setBounds (retriggerBounds);
    velocitySlider.setBounds (velocityBounds);
    roundRobinSlider.setBounds (roundRobinBounds);

    // The content height is 304 − 69 − 30 = 205, so the meter and matrix are 191 px tall.
    meterBounds = { 124, top + 7, 10, contentBounds.getHeight() - 14 };
    matrixBounds = { 141, top + 7, 552, contentBounds.getHeight() - 14 };

    // Open overlays keep covering the whole editor after a resize. toFront(false) raises them
    // without taking focus.
    for (auto* overlay : { settingsOverlay.get(), samplingOverlay.get() })
    {
        if (overlay != nullptr)
        {
            overlay->setBounds (getLocalBounds());
            overlay->toFront (false);
        }
    }
}

//==============================================================================
void VanekoautosamplerAudioProcessorEditor::updateControlState()
{
    const auto stats = engine.getCaptureStats();
    // The snapshot and mode are cached so timerCallback can compare before and after, and paint
    // can use them.
    matrix = engine.getMatrixSnapshot();
    detectionMode = stats.detection;

    // Instant rise, a hold of two calls, then a fall by 32 % of the distance per call.
    const auto level = juce::jlimit (-60.0f, 12.0f, stats.inputPeakDb);

    // The meter rises instantly, holds for two calls, then falls. For example, with the display at
    // −10 and the input at −30, the first fall goes to −10 + (−20 × 0.32) = −16.4. It snaps to the
    // target once it is within 0.12 dB.
    if (level >= displayedMeterDb)
    {
        displayedMeterDb = level;
        meterHoldTicks = 2;
    }
    else if (meterHoldTicks > 0)
    {
        --meterHoldTicks;
    }
    else
    {
        const auto next = displayedMeterDb + (level - displayedMeterDb) * 0.32f;
        displayedMeterDb = (next > level - 0.12f && next < level + 0.12f) ? level : next;
    }

    // The matrix size may change without the steppers (a host restoring a state).
    velocitySlider.setValue (stats.velocityColumns, juce::dontSendNotification);
    roundRobinSlider.setValue (stats.roundRobinRows, juce::dontSendNotification);
    retriggerSlider.setValue (engine.getRetriggerCooldownMs(), juce::dontSendNotification);

    if (const auto posted = engine.takeNotice(); posted.isNotEmpty())
    {
        notice = posted;
        // A fresh notice restarts the full countdown of noticeSeconds × refreshRateHz ticks.
        noticeTicks = noticeSeconds * refreshRateHz;
    }

    listenButton.setToggleState (stats.listening, juce::dontSendNotification);
    listenButton.setButtonText (stats.listening ? "STOP" : "LISTEN");
    deviceLost = engine.isAudioDeviceLost();
    listenButton.setEnabled (! deviceLost); // nothing to listen to until the device is back
    // CLEAR has something to act on if either stored samples or filled cells remain; SAVE needs at
    // least one filled cell.
    clearButton.setEnabled (stats.storedSamples > 0 || stats.filledCells > 0);
    saveButton.setEnabled (stats.filledCells > 0);
    velocitySlider.setEnabled (true);
    roundRobinSlider.setEnabled (true);
    // Always disabled: the cool-down is shown, not edited.
    retriggerSlider.setEnabled (false);
}

void VanekoautosamplerAudioProcessorEditor::timerCallback()
{
    // Copies taken before the update, so each change can be detected and repainted.
    const auto before = matrix;
    const auto meterBefore = displayedMeterDb;
    const auto modeBefore = detectionMode;
    const auto listeningBefore = listenButton.getToggleState();
    const auto deviceLostBefore = deviceLost;
    const auto noticeBefore = noticeTicks > 0 ? notice : juce::String();

    // The countdown happens before the update, so a notice posted during this tick still gets its
    // full count.
    if (noticeTicks > 0)
        --noticeTicks;

    updateControlState();
    updateAboutOverlay();

    auto flashing = false;

    for (auto& flash : cellFlash)
    {
        if (flash > 0.0f)
        {
            // Each flash fades by 0.055 per tick, so one starting at 1.0 is gone after 19 ticks,
            // about 0.6 s at 30 Hz.
            flash = juce::jmax (0.0f, flash - 0.055f);
            flashing = true;
        }
    }

    // Only what changed is painted again: an idle editor costs next to nothing.
    if (! sameMatrix (before, matrix) || modeBefore != detectionMode || listeningBefore != listenButton.getToggleState()
        || deviceLostBefore != deviceLost || noticeBefore != (noticeTicks > 0 ? notice : juce::String()))
    {
        // Any structural change repaints everything, and the partial repaints below become
        // redundant.
        repaint();
        return;
    }

    // The margins cover drawing that spills past the matrix and meter rectangles.
    if (flashing)
        repaint (matrixBounds.expanded (8));

    if (displayedMeterDb != meterBefore)
        repaint (meterBounds.expanded (4));
}

// The dimensions and counts are compared first. Then every cell is compared field by field; peak
// is compared exactly, so any level change counts as a difference.
bool VanekoautosamplerAudioProcessorEditor::sameMatrix (const corvel::MatrixSnapshot& a, const corvel::MatrixSnapshot& b)
{
    if (a.columns != b.columns || a.rows != b.rows || a.storedSamples != b.storedSamples || a.filledCells != b.filledCells
        || a.playedNote != b.playedNote)
        return false;

    for (size_t i = 0; i < a.cells.size(); ++i)
    {
        const auto& x = a.cells[i];
        const auto& y = b.cells[i];

        if (x.isActive != y.isActive || x.hasSample != y.hasSample || x.peak != y.peak || x.numSamples != y.numSamples)
            return false;
    }

    return true;
}

void VanekoautosamplerAudioProcessorEditor::setPaused (bool shouldPause)
{
    // Nothing to show while minimised or hidden; the engine keeps capturing all the same.
    if (shouldPause)
    {
        // Stopping the timer also freezes the meter and notice countdowns until the editor is
        // shown again.
        stopTimer();
    }
    else if (! isTimerRunning())
    {
        startTimerHz (refreshRateHz);
        // On resume, one tick runs at once to catch up with what changed while paused, then the
        // whole editor repaints.
        timerCallback();
        repaint();
    }
}

void VanekoautosamplerAudioProcessorEditor::visibilityChanged()
{
    // Hiding pauses the updates and showing resumes them; setPaused ignores a resume when the
    // timer is already running.
    setPaused (! isVisible());
}
