/*
 * Drives a real editor built on engines made for given wrapper types, with no pointer events: it
 * checks fixed layout coordinates, buttons that follow engine state, steppers read at
 * construction, meter ballistics, cell flash decay and the retrigger tooltip. The two helpers feed
 * a one-sample peak through processBlock and then call updateControlState, so meter tests see the
 * same path a running editor would. Tests that wait on the editor's asynchronous work pump the
 * message loop, either until a condition holds or for a fixed time, before they assert.
 */
#include "editor/EditorTestSupport.h"

using namespace corvel::test;

namespace
{
    // Builds a silent stereo block of 64 samples with a single non-zero sample, so the block's
    // peak is exactly the value passed in.
    void feedPeak (Processor& engine, float peak)
    {
        auto block = silence (2, 64);
        block.setSample (0, 5, peak);
        juce::MidiBuffer midi;
        engine.processBlock (block, midi);
    }

    float meterAfter (EditorTestAccess& access, Processor& engine, float peak)
    {
        // A zero peak feeds no audio at all, so the following update shows only what the meter
        // does on its own: hold, then fall.
        if (peak > 0.0f)
            feedPeak (engine, peak);

        access.updateControlState();
        return access.displayedMeterDb();
    }
}

TEST (EditorShell, StandaloneLayout)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    EditorTestAccess access (editor);

    EXPECT_EQ (editor.getWidth(), 700);
    EXPECT_EQ (editor.getHeight(), 304);
    EXPECT_FALSE (editor.isResizable());

    // The velocity slider shares the velocity panel's rectangle but stays hidden, and the about
    // overlay spans the whole 700 by 304 editor, ready to take clicks once shown.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> expected[] = {
        { access.logoBounds(), { 23, 21, 120, 36 } },
        { access.contentBounds(), { 0, 69, 700, 205 } },
        { access.settingsButton().getBounds(), { 582, 23, 94, 28 } },
        { access.saveButton().getBounds(), { 510, 23, 64, 28 } },
        { access.listenButton().getBounds(), { 7, 76, 110, 35 } },
        { access.clearButton().getBounds(), { 7, 115, 110, 35 } },
        { access.retriggerBounds(), { 7, 154, 110, 35 } },
        { access.velocityBounds(), { 7, 193, 110, 35 } },
        { access.roundRobinBounds(), { 7, 232, 110, 35 } },
        { access.meterBounds(), { 124, 76, 10, 191 } },
        { access.matrixBounds(), { 141, 76, 552, 191 } },
        { access.aboutOverlay().getBounds(), { 0, 0, 700, 304 } },
        { access.velocitySlider().getBounds(), { 7, 193, 110, 35 } },
    };

    for (const auto& [actual, wanted] : expected)
        EXPECT_EQ (actual, wanted) << actual.toString() << " vs " << wanted.toString();

    EXPECT_TRUE (access.settingsButton().isVisible());
    EXPECT_EQ (access.settingsButton().getParentComponent(), &editor);
    EXPECT_FALSE (access.velocitySlider().isVisible());
    EXPECT_FALSE (access.aboutOverlay().isVisible());
}

TEST (EditorShell, PluginLayoutHasNoSettingsButton)
{
    // The save button moves from x 510 to 612, so its right edge lands on 676, where the settings
    // button's right edge (582 + 94) is in the standalone layout.
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        auto engine = makeEngineAs (type);
        Editor editor (*engine);
        EditorTestAccess access (editor);

        EXPECT_EQ (access.settingsButton().getParentComponent(), nullptr);
        EXPECT_EQ (access.saveButton().getBounds(), juce::Rectangle<int> (612, 23, 64, 28));
    }
}

TEST (EditorShell, ButtonsFollowTheEngine)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    EditorTestAccess access (editor);

    EXPECT_FALSE (access.clearButton().isEnabled());
    EXPECT_FALSE (access.saveButton().isEnabled());
    EXPECT_TRUE (access.listenButton().isEnabled());
    EXPECT_EQ (access.listenButton().getButtonText(), "LISTEN");

    // LISTEN toggles listening; the button follows the engine.
    access.listenButton().triggerClick();
    // LISTEN is checked only after the engine reports listening, so the button's toggle state and
    // text are read after the editor has caught up with the engine.
    pumpUntil ([&] { return engine->isListening(); });
    EXPECT_TRUE (access.listenButton().getToggleState());
    EXPECT_EQ (access.listenButton().getButtonText(), "STOP");

    engine->getEngine().storeCapture (burst (2, 48000.0, 0.5f, 0.06));
    access.updateControlState();
    EXPECT_TRUE (access.clearButton().isEnabled());
    EXPECT_TRUE (access.saveButton().isEnabled());

    // A refused start leaves the button off.
    engine->setMatrixDimensions (1, 1);
    access.updateControlState();
    EXPECT_FALSE (engine->isListening());
    access.listenButton().triggerClick();
    // Waits for the click to finish, then pumps a little longer so that any late response to the
    // refusal has run before the checks.
    pumpUntil ([&] { return ! access.listenButton().isDown(); }, 200);
    pumpMessages (50);
    EXPECT_FALSE (engine->isListening());
    EXPECT_FALSE (access.listenButton().getToggleState());
    EXPECT_EQ (access.listenButton().getButtonText(), "LISTEN");

    // CLEAR with a take never saved asks first; Cancel keeps it, Clear clears.
    for (const auto choice : { 0, 1 })
    {
        access.clearButton().triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return openAlertWindow() != nullptr; }, 2000));
        EXPECT_EQ (openAlertWindow()->getName(), "1 take is not saved");
        openAlertWindow()->exitModalState (choice);
        pumpMessages (50);
        EXPECT_EQ (engine->getCaptureStats().storedSamples, choice == 0 ? 1 : 0);
    }

    EXPECT_FALSE (access.clearButton().isEnabled());
    EXPECT_FALSE (access.saveButton().isEnabled());

    // Saved takes are cleared at once.
    engine->getEngine().storeCapture (burst (2, 48000.0, 0.5f, 0.06));
    const TemporaryFolder temp;
    // Once the take is saved to a temporary folder, CLEAR must empty it at once with no alert
    // window.
    ASSERT_TRUE (engine->getEngine().saveSet (temp.folder, "x").success);
    access.updateControlState();
    access.clearButton().triggerClick();
    pumpMessages (50);
    EXPECT_EQ (openAlertWindow(), nullptr);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 0);
}

TEST (EditorShell, SteppersShowTheEngineAtConstruction)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    // A fresh engine shows 6 velocity columns, 2 round-robin rows and a fixed, disabled retrigger
    // of 70.
    Editor defaults (*engine);
    EditorTestAccess access (defaults);
    EXPECT_EQ (access.velocitySlider().getValue(), 6.0);
    EXPECT_EQ (access.roundRobinSlider().getValue(), 2.0);
    EXPECT_EQ (access.retriggerSlider().getValue(), 70.0);
    EXPECT_FALSE (access.retriggerSlider().isEnabled());

    engine->setMatrixDimensions (3, 1);
    // A second editor made after the engine was resized to 3 by 1 must read those values, not the
    // defaults.
    Editor resized (*engine);
    EditorTestAccess second (resized);
    EXPECT_EQ (second.velocitySlider().getValue(), 3.0);
    EXPECT_EQ (second.roundRobinSlider().getValue(), 1.0);

    // A stepper change resizes the engine's matrix at once.
    second.roundRobinSlider().setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (engine->getActiveRoundRobinRows(), 2);
    EXPECT_EQ (engine->getActiveVelocityColumns(), 3);
}

TEST (EditorShell, MeterRisesAtOnceHoldsTwoCallsThenFalls)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    EditorTestAccess access (editor);

    // 0.0001 is -80 dBFS and 10 is +20 dBFS; the display clamps both, to -60 and +12.
    EXPECT_FLOAT_EQ (meterAfter (access, *engine, 0.0001f), -60.0f); // -80 dBFS shows -60
    EXPECT_FLOAT_EQ (meterAfter (access, *engine, 10.0f), 12.0f);    // +20 dBFS shows +12

    // Resets to the floor so the rise to -10 dBFS starts from -60 and shows at once.
    access.displayedMeterDb() = -60.0f;
    const auto level = meterAfter (access, *engine, std::pow (10.0f, -0.5f)); // -10 dBFS
    EXPECT_NEAR (level, -10.0f, 1.0e-4f);

    EXPECT_FLOAT_EQ (meterAfter (access, *engine, 0.0f), level); // held
    EXPECT_FLOAT_EQ (meterAfter (access, *engine, 0.0f), level); // held

    auto expected = level;
    int calls = 0;

    // The call limit keeps a meter that never reaches -60 from looping without end.
    while (expected != -60.0f && calls < 100)
    {
        // Each fall covers 0.32 of the distance left to -60: from -10 the next value is -10 + (-50
        // × 0.32) = -26, then -26 + (-34 × 0.32) = -36.88, and a value within 0.12 of -60 snaps to
        // it.
        const auto next = expected + (-60.0f - expected) * 0.32f;
        expected = (next > -60.12f && next < -59.88f) ? -60.0f : next;
        EXPECT_NEAR (meterAfter (access, *engine, 0.0f), expected, 1.0e-4f) << calls;
        ++calls;
    }

    EXPECT_EQ (access.displayedMeterDb(), -60.0f);
    EXPECT_GT (calls, 5);
}

TEST (EditorShell, FlashFadesOverNineteenTicks)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    EditorTestAccess access (editor);

    access.cellFlash (2, 1) = 1.0f;
    access.tick();
    EXPECT_NEAR (access.cellFlash (2, 1), 0.945f, 1.0e-6f);

    // Together with the first, these make 18 ticks, after which the flash must still be visible;
    // the 19th must bring it to exactly zero, not just close to it.
    for (int i = 1; i < 18; ++i)
        access.tick();

    EXPECT_GT (access.cellFlash (2, 1), 0.001f);
    access.tick();
    EXPECT_EQ (access.cellFlash (2, 1), 0.0f);
}

TEST (EditorShell, TheGreyedRetriggerPanelSaysWhyWhenPointedAt)
{
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    Editor editor (*engine);
    // The editor is put on the desktop and shown so the main mouse source can hover over it and
    // getTooltip can resolve what is under the pointer.
    editor.addToDesktop (0);
    editor.setTopLeftPosition (50, 50);
    editor.setVisible (true);
    EditorTestAccess access (editor);

    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    mouse.setScreenPosition (editor.localPointToGlobal (access.retriggerBounds().getCentre()).toFloat());
    const auto tip = editor.getTooltip();
    EXPECT_EQ (tip, Editor::retriggerTooltip (70));
    EXPECT_TRUE (tip.contains ("70 ms")) << tip;
    // The tooltip shows although the panel is disabled, so disabling must not stop it.
    EXPECT_FALSE (access.retriggerSlider().isEnabled()) << "still drawn disabled";

    mouse.setScreenPosition (editor.localPointToGlobal (access.velocityBounds().getCentre()).toFloat());
    EXPECT_TRUE (editor.getTooltip().isEmpty());
    editor.removeFromDesktop();
}
