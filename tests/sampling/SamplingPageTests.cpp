// SAMPLE A SYNTH, the app's page: its choices and what they plan, kept for next time, and the page
// painted in each state (setup, running, done, an error) against a synth looped back into an audio
// device of our own. With CORVEL_PICTURE_DIR set, the pictures are written out for review.

#include "LoopbackSynth.h"
#include "app/SamplingPage.h"
#include "editor/EditorTestSupport.h"
#include "editor/Palette.h"
#include "engine/EngineTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace corvel::test;

namespace corvel
{
    // Reaches the page's rows, buttons and labels so a test can drive it as a user would. It holds
    // the page by reference, so it must not be used after the fixture resets or replaces that
    // page.
    struct SamplingPageTestAccess
    {
        explicit SamplingPageTestAccess (SamplingPage& p) : page (p) {}

        // Finds a row's combo box by an exact match on its caption text.
        juce::ComboBox& box (const char* caption)
        {
            for (auto* row : { &page.midiRow, &page.channelRow, &page.programRow, &page.lowRow, &page.highRow, &page.stepRow,
                               &page.velocityRow, &page.roundRobinRow, &page.holdRow, &page.tailRow, &page.loopRow })
                if (row->caption.getText() == caption)
                    return row->box;

            // A caption that matches no row is a non-fatal failure, and the MIDI row's box is
            // returned so the caller still has a box to act on and the test can run to its end.
            ADD_FAILURE() << "no row " << caption;
            return page.midiRow.box;
        }

        /** Sends the plan to this output instead of a MIDI device. */
        void useOutput (std::unique_ptr<PlanMidiOutput> output) { page.timedMidi = std::move (output); }
        // The member is assigned directly rather than through the page's controls, so the estimate
        // is refreshed here by hand.
        void setFolder (const juce::File& folder)                { page.folder = folder; page.updateEstimate(); }

        // Each accessor returns the page's own control, so triggerClick and isVisible act on the
        // live page.
        juce::TextButton& start()  { return page.startButton; }
        juce::TextButton& close()  { return page.closeButton; }
        juce::TextButton& open()   { return page.openButton; }
        juce::TextButton& again()  { return page.againButton; }
        juce::TextButton& cancel() { return page.cancelButton; }
        juce::Label& status()      { return page.statusLabel; }
        juce::Label& detail()      { return page.detailLabel; }
        juce::Label& estimate()    { return page.estimateLabel; }

        SamplingPage& page;
    };
}

using corvel::SamplingPage;
using corvel::SamplingPageTestAccess;

namespace
{
    /** The fixture's synth, lent to the page (which owns its output). */
    struct LentSynth : corvel::PlanMidiOutput
    {
        // Forwards every PlanMidiOutput call to the fixture's LoopbackSynth. When the page
        // destroys this wrapper, the synth stays alive in the fixture, so its counters can still
        // be read after the run.
        explicit LentSynth (LoopbackSynth& s) : synth (s) {}
        void begin (const corvel::PlanEvents& e, double r) override { synth.begin (e, r); }
        juce::int64 audioBlock (juce::int64 p, int n) noexcept override { return synth.audioBlock (p, n); }
        void end() override { synth.end(); }
        juce::String describe() const override { return synth.describe(); }
        bool isConnected() const override { return synth.isConnected(); }
        LoopbackSynth& synth;
    };

    // Builds a standalone plugin holder whose device manager offers the loopback device type, so a
    // page opened on it records the fixture's synth. Audio is not opened here: tests that need a
    // running device call initialise themselves.
    struct PageFixture : ::testing::Test
    {
        PageFixture()
        {
            // Set before the holder is made, so code that asks for the wrapper type sees a
            // standalone app.
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
            juce::PropertiesFile::Options options;
            options.applicationName = "CorvelTest";
            // The settings live in the fixture's temporary folder, so each test starts without any
            // saved choices.
            settings = std::make_unique<juce::PropertiesFile> (temp.folder.getChildFile ("Corvel.settings"), options);
            // The first false keeps ownership of the settings with the fixture, and the last false
            // stops the holder from opening MIDI devices by itself. The settings member is
            // declared before the holder, so it is destroyed after the holder.
            holder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(), nullptr,
                                                                    juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
            // The device type is registered at 48000 Hz with 256-sample blocks and made current.
            holder->deviceManager.addAudioDeviceType (std::make_unique<LoopbackDeviceType> (synth, 48000.0, 256, 8.0));
            holder->deviceManager.setCurrentAudioDeviceType (LoopbackDeviceType::typeName, true);
        }

        ~PageFixture() override
        {
            // The page goes first because it refers to the holder. Pumping then lets any messages
            // posted during its teardown run while the holder still exists.
            page.reset();
            pumpMessages (20);
            holder.reset();
        }

        SamplingPageTestAccess open()
        {
            // Each call makes a fresh page on the same holder and settings. The close callback
            // only counts requests, so a test can check that closing reached the host.
            page = std::make_unique<SamplingPage> (*holder, [this] { ++closeRequests; });
            // Sized as the editor, so the layout and the pixel coordinates in the checks match the
            // real window.
            page->setSize (corvel::layout::editorWidth, corvel::layout::editorHeight);
            return SamplingPageTestAccess (*page);
        }

        juce::Image picture (const char* name)
        {
            // The image is cleared to transparent and then filled black, so any pixel the page
            // leaves unpainted reads as pure black.
            juce::Image image (juce::Image::ARGB, corvel::layout::editorWidth, corvel::layout::editorHeight, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            page->paintEntireComponent (g, false);
            keepPicture (image, name);
            return image;
        }

        static void choose (juce::ComboBox& box, const juce::String& text)
        {
            // The item text must match exactly. The synchronous notification means the page's
            // change handlers have already run when this returns.
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText (i) == text)
                    return box.setSelectedItemIndex (i, juce::sendNotificationSync);

            // A missing item is a non-fatal failure and leaves the selection unchanged.
            ADD_FAILURE() << "no item " << text;
        }

        TemporaryFolder temp;
        // Declared before the holder and the page, so it is destroyed after them and outlives the
        // loopback device that refers to it.
        LoopbackSynth synth;
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<juce::StandalonePluginHolder> holder;
        std::unique_ptr<SamplingPage> page;
        // Incremented by the page's close callback.
        int closeRequests = 0;
    };
}

TEST_F (PageFixture, TheDefaultsPlanAPlayableInstrumentAndSayWhatItTakes)
{
    auto access = open();
    const auto plan = page->planFromChoices();

    EXPECT_EQ (plan.lowKey, 36);
    EXPECT_EQ (plan.highKey, 96);
    EXPECT_EQ (plan.step, 3);
    EXPECT_EQ (plan.velocities.size(), 4u);
    EXPECT_EQ (plan.velocities.back(), 127);
    EXPECT_EQ (plan.roundRobins, 2);
    // From 36 to 96 every 3 semitones gives (96 - 36) / 3 + 1 = 21 keys. With 4 velocities and 2
    // round robins that makes 168 takes, which the estimate reports as "168 NOTES".
    EXPECT_EQ (plan.takes.size(), 21u * 4u * 2u);
    EXPECT_TRUE (access.estimate().getText().startsWith ("168 NOTES")) << access.estimate().getText();
    EXPECT_TRUE (access.estimate().getText().contains (" MIN ")) << access.estimate().getText();

    // Highest below lowest is read the other way round, not refused.
    choose (access.box ("LOWEST"), "C5");
    choose (access.box ("HIGHEST"), "C4");
    // With C4 at key 60, C5 is 72, so the swapped pair still yields a low key of 60 and a high key
    // of 72.
    EXPECT_EQ (page->planFromChoices().lowKey, 60);
    EXPECT_EQ (page->planFromChoices().highKey, 72);

    const auto image = picture ("sampling-setup");

    // The card's gold outline and title over the dimmed body; the editor's header is left clear.
    EXPECT_TRUE (anyPixelNear (image, { 300, 84, 100, 12 }, corvel::optionsGold, 60));
    // The top band keeps the black fill from picture, which shows the page paints nothing over it.
    EXPECT_EQ (image.getPixelAt (350, 30), juce::Colour (0xff000000));
    EXPECT_TRUE (anyPixelNear (image, { 6, 75, 4, 150 }, corvel::optionsGold, 30));
}

TEST_F (PageFixture, TheChoicesAreKeptForNextTime)
{
    {
        auto access = open();
        choose (access.box ("VELOCITIES"), "2");
        choose (access.box ("HOLD"), "1 S");
        choose (access.box ("LOOPS"), "OFF");
        access.setFolder (temp.folder.getChildFile ("Bass"));
        // The close button reaches the fixture's callback once messages are pumped.
        access.close().triggerClick();
        pumpMessages (20);
        EXPECT_EQ (closeRequests, 1);
    }

    // The first page is gone before the second one reads the same settings.
    page.reset();
    auto access = open();
    EXPECT_EQ (access.box ("VELOCITIES").getText(), "2");
    EXPECT_EQ (access.box ("HOLD").getText(), "1 S");
    EXPECT_EQ (access.box ("LOOPS").getText(), "OFF");
    EXPECT_EQ (page->getFolder(), temp.folder.getChildFile ("Bass"));

    // A settings file from elsewhere keeps the defaults where its values mean nothing.
    page.reset();
    // 99 is not a velocity choice, "long" is not a hold, and a relative path is not a usable
    // folder. Each falls back to its default: 4, 3 S, and a folder under the user's music
    // directory.
    settings->setValue (SamplingPage::settingsKey, R"({"velocities": 99, "hold": "long", "folder": "relative/path"})");
    auto fresh = open();
    EXPECT_EQ (fresh.box ("VELOCITIES").getText(), "4");
    EXPECT_EQ (fresh.box ("HOLD").getText(), "3 S");
    EXPECT_TRUE (page->getFolder().isAChildOf (juce::File::getSpecialLocation (juce::File::userMusicDirectory)));
}

TEST_F (PageFixture, WithoutAMidiOutputStartSaysSoInRed)
{
    // Opens the loopback audio device with one input and two outputs, with no saved state and no
    // fallback device. An empty string means it opened. No output is lent to the page, so it has
    // audio but no MIDI.
    ASSERT_EQ (holder->deviceManager.initialise (1, 2, nullptr, false), juce::String());
    auto access = open();
    access.start().triggerClick();
    pumpMessages (30);

    // Start fails at once and goes to the result view instead of running.
    EXPECT_EQ (page->getView(), SamplingPage::View::result);
    EXPECT_TRUE (access.status().getText().startsWith ("NO MIDI OUTPUT")) << access.status().getText();
    EXPECT_TRUE (access.close().isVisible());
    // Close is offered, but Open is not, since no instrument was made.
    EXPECT_FALSE (access.open().isVisible());

    const auto image = picture ("sampling-error");
    // Red is searched for within the status label's own bounds.
    EXPECT_TRUE (anyPixelNear (image, access.status().getBounds(), corvel::warningRed, 40));
}

TEST_F (PageFixture, ARunShowsItsProgressThenTheInstrument)
{
    ASSERT_EQ (holder->deviceManager.initialise (1, 2, nullptr, false), juce::String());
    auto access = open();
    access.useOutput (std::make_unique<LentSynth> (synth));
    access.setFolder (temp.folder.getChildFile ("Sine"));
    choose (access.box ("LOWEST"), "A3");
    choose (access.box ("HIGHEST"), "A4");
    choose (access.box ("EVERY"), "12 SEMITONES");
    choose (access.box ("VELOCITIES"), "2");
    choose (access.box ("ROUND ROBINS"), "1");
    choose (access.box ("HOLD"), "1 S");
    choose (access.box ("MAX TAIL"), "1 S");
    choose (access.box ("LOOPS"), "OFF");
    // A3 to A4 every 12 semitones gives 2 keys. With 2 velocities and 1 round robin that makes 4
    // takes.
    EXPECT_TRUE (access.estimate().getText().startsWith ("4 NOTES")) << access.estimate().getText();

    access.start().triggerClick();
    pumpMessages (30);
    // The status text is printed if the page never reached the running view.
    ASSERT_EQ (page->getView(), SamplingPage::View::running) << access.status().getText();
    // Waits up to 20000 ms for the status to name the first take.
    ASSERT_TRUE (pumpUntil ([&access] { return access.status().getText().startsWith ("A3"); }, 20000));
    EXPECT_TRUE (access.detail().getText().endsWith ("LEFT")) << access.detail().getText();

    const auto running = picture ("sampling-running");
    EXPECT_TRUE (access.status().getText().contains ("of 4")) << access.status().getText();
    // The progress bar is looked for in a strip 4 pixels below the status label.
    EXPECT_TRUE (anyPixelNear (running, { 44, access.status().getBottom() + 4, 40, 8 }, corvel::optionsGold, 20)) << "the progress bar";
    EXPECT_FALSE (access.close().isVisible()) << "a run is cancelled, not closed";

    ASSERT_TRUE (pumpUntil ([this] { return page->getView() == SamplingPage::View::result; }, 30000));
    EXPECT_EQ (access.status().getText(), "DONE: 4 SAMPLES");
    EXPECT_TRUE (access.detail().getText().contains (temp.folder.getChildFile ("Sine").getFullPathName()));
    EXPECT_TRUE (access.open().isVisible());
    // The instrument file takes the folder's name.
    EXPECT_TRUE (temp.folder.getChildFile ("Sine").getChildFile ("Sine.sfz").existsAsFile());

    const auto done = picture ("sampling-done");
    // A finished run shows its status in cream, where the error case showed red.
    EXPECT_TRUE (anyPixelNear (done, access.status().getBounds(), corvel::creamText, 30));
}

TEST_F (PageFixture, ClippedNotesAreNamedAndTheRunCanBeMadeAgain)
{
    ASSERT_EQ (holder->deviceManager.initialise (1, 2, nullptr, false), juce::String());
    // With two velocities the takes are v64 and v127, and only the louder one is expected to clip.
    synth.loudness = 2.0f;   // the loudest velocity clips
    auto access = open();
    access.useOutput (std::make_unique<LentSynth> (synth));
    const auto first = temp.folder.getChildFile ("Loud");
    access.setFolder (first);
    choose (access.box ("LOWEST"), "A3");
    choose (access.box ("HIGHEST"), "A3");
    choose (access.box ("VELOCITIES"), "2");
    choose (access.box ("ROUND ROBINS"), "1");
    choose (access.box ("HOLD"), "4 S");
    choose (access.box ("LOOPS"), "OFF");

    access.start().triggerClick();
    pumpMessages (30);
    // The Again button appears only after the run has finished and flagged clipping.
    ASSERT_TRUE (pumpUntil ([&access] { return access.again().isVisible(); }, 20000));
    EXPECT_TRUE (access.detail().getText().contains ("CLIPPED: A3 v127")) << access.detail().getText();
    EXPECT_FALSE (access.detail().getText().contains ("v64"));
    picture ("sampling-clipped");

    // The user lowers the level and runs the plan again, in a folder of its own.
    synth.loudness = 1.0f;
    access.again().triggerClick();
    pumpMessages (30);
    EXPECT_EQ (page->getView(), SamplingPage::View::running);
    // Again moves the run to a new folder, so the clipped run's files stay where they were.
    EXPECT_NE (page->getFolder(), first);
    EXPECT_TRUE (first.getChildFile ("recording.wav").existsAsFile()) << "the run that clipped is kept";
    EXPECT_FALSE (access.again().isVisible());
    // Cancelled so the run stops before the fixture tears down the page and the device.
    access.cancel().triggerClick();
    pumpMessages (30);
}
