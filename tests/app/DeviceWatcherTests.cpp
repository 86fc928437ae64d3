// The device watcher against a real AudioDeviceManager with a device that can be lost the way
// JUCE's JACK device is lost when its server quits.

#include "app/DeviceWatcher.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
    // Declared ahead so LosableDevice can hold a reference to it; the device's constructor,
    // destructor and open are defined after the type so they can reach its counters and its
    // openDevice pointer.
    class LosableDeviceType;

    /** One interface with two inputs and two outputs. */
    class LosableDevice : public juce::AudioIODevice
    {
    public:
        LosableDevice (LosableDeviceType& owner);
        ~LosableDevice() override;

        juce::StringArray getOutputChannelNames() override  { return { "Out 1", "Out 2" }; }
        juce::StringArray getInputChannelNames() override   { return { "In 1", "In 2" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override                 { return 256; }

        // Counts the call on the type, then fails with "No server" while the server is down or
        // opening is refused; otherwise it takes the requested channel masks as its active
        // channels and registers itself as the type's open device.
        juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override;
        // Stopping first means a running callback gets audioDeviceStopped before the device
        // reports itself closed.
        void close() override                               { stop(); opened = false; }
        bool isOpen() override                              { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            // A second start while a callback is running is ignored, as is a start on a closed
            // device.
            if (opened && newCallback != nullptr && callback == nullptr)
            {
                // The callback is prepared before it is stored, so isPlaying turns true only once
                // audioDeviceAboutToStart has returned.
                newCallback->audioDeviceAboutToStart (this);
                callback = newCallback;
            }
        }

        void stop() override
        {
            // The pointer is cleared before the old callback is told, so a stop reached again
            // through close or the callback finds nothing and does not notify twice.
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        bool isPlaying() override                           { return callback != nullptr; }
        juce::String getLastError() override                { return {}; }
        int getCurrentBufferSizeSamples() override          { return 256; }
        // Reads 0 once closed, so a lost device shows no running rate.
        double getCurrentSampleRate() override              { return opened ? 48000.0 : 0.0; }
        int getCurrentBitDepth() override                   { return 32; }
        // The masks are those given to open, plus any inputs set by feedInput; close leaves them
        // as they were.
        juce::BigInteger getActiveOutputChannels() const override { return outputs; }
        juce::BigInteger getActiveInputChannels() const override  { return inputs; }

        /** Another program feeds one more input, as a JACK connection to a port does. */
        void feedInput (int index) { inputs.setBit (index); }
        int getOutputLatencyInSamples() override            { return 0; }
        int getInputLatencyInSamples() override             { return 0; }

    private:
        // The owning type, whose attempt and open counters and openDevice pointer this device
        // updates.
        LosableDeviceType& type;
        juce::AudioIODeviceCallback* callback = nullptr;
        juce::BigInteger inputs, outputs;
        bool opened = false;
    };

    /** Its device type. While its "server" is down it lists no device and none opens; when the
        server quits, the open device closes itself on another thread and stays current, as
        JUCE's JACK device does. */
    class LosableDeviceType : public juce::AudioIODeviceType
    {
    public:
        // Used both as this type's name and as the device's type name, so the manager ties the
        // device to this type.
        static constexpr const char* typeName = "Losable";

        LosableDeviceType() : juce::AudioIODeviceType (typeName) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override
        {
            // With the server down nothing is listed, so the manager finds no device to open.
            return serverRunning ? juce::StringArray ("Interface") : juce::StringArray();
        }
        int getDefaultDeviceIndex (bool) const override     { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
        {
            // Gives -1 for a null device, and also while the server is down, because the name list
            // is then empty.
            return d == nullptr ? -1 : getDeviceNames (asInput).indexOf (d->getName());
        }
        // The setup therefore carries an input and an output device name of its own; clearing both
        // is how the tests choose no device.
        bool hasSeparateInputsAndOutputs() const override   { return true; }
        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
        {
            // Both names empty means no device chosen, and no device is made.
            return output.isEmpty() && input.isEmpty() ? nullptr : new LosableDevice (*this);
        }

        // Closing on another thread models the device closing itself off the message thread; the
        // join means the close has finished when stopServer returns. The device object stays alive
        // and current in the manager, and openDevice is left pointing at it.
        void stopServer()
        {
            serverRunning = false;

            if (auto* device = openDevice)
                std::thread ([device] { device->close(); }).join();
        }

        // Only lists the device again; nothing is reopened here, so any reopening the tests see
        // comes from the watcher.
        void startServer() { serverRunning = true; }

        /** Connects another program to one of the open device's inputs: the manager's setup
            follows the device's active channels, as it follows JUCE's JACK device. */
        void connectFromOutside (int input)
        {
            // Needs a device opened through this type, as openDevice is used unchecked; the fed
            // bit then shows in getActiveInputChannels before the listeners are called.
            openDevice->feedInput (input);
            callDeviceChangeListeners();
        }

        bool serverRunning = true;
        bool refusesToOpen = false; // listed, but every open fails
        // opens counts successful opens and attempts counts every call to open, refused ones
        // included; the tests compare their changes, not their values.
        int opens = 0, attempts = 0;
        // Set by a successful open and cleared only when that device is destroyed, so it still
        // points at a device that has been closed.
        LosableDevice* openDevice = nullptr;
    };

    // "Interface" is the one name the type lists, so getIndexOfDevice finds this device while the
    // server runs.
    LosableDevice::LosableDevice (LosableDeviceType& owner)
        : juce::AudioIODevice ("Interface", LosableDeviceType::typeName), type (owner)
    {
    }

    LosableDevice::~LosableDevice()
    {
        // Closing stops any running callback; openDevice is cleared only if it is this device, so
        // destroying an older device leaves a newer one's registration in place.
        close();

        if (type.openDevice == this)
            type.openDevice = nullptr;
    }

    juce::String LosableDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
    {
        // Counted before the checks so that refused opens show in attempts.
        ++type.attempts;

        if (! type.serverRunning || type.refusesToOpen)
            return "No server";

        ++type.opens;
        inputs = inputChannels;
        outputs = outputChannels;
        opened = true;
        type.openDevice = this;
        return {};
    }

    struct WatcherFixture : ::testing::Test
    {
        // The watcher's poll period in milliseconds; the waits in the tests are multiples of it.
        static constexpr int pollMs = 20;

        WatcherFixture()
        {
            // A raw pointer is kept before ownership moves into the manager, which holds the type
            // for the fixture's whole life.
            auto owned = std::make_unique<LosableDeviceType>();
            type = owned.get();
            manager.addAudioDeviceType (std::move (owned));
            // Two inputs and two outputs with no saved state; with the server running this opens
            // the one listed device.
            manager.initialise (2, 2, nullptr, false);
        }

        // Turning the default input channels off makes the manager keep the explicit mask; an
        // ASSERT failing inside this void helper ends only the helper, not the calling test.
        void chooseInputChannel (int index)
        {
            auto setup = manager.getAudioDeviceSetup();
            setup.inputChannels.clear();
            setup.inputChannels.setBit (index);
            setup.useDefaultInputChannels = false;
            ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
        }

        std::unique_ptr<corvel::DeviceWatcher> watch()
        {
            // Built only once the tests have set up the device they want watched.
            auto watcher = std::make_unique<corvel::DeviceWatcher> (manager, 2, 2, pollMs);
            // Each availability report is appended in order, so reports reads like a history such
            // as { false, true }.
            watcher->onAvailabilityChanged = [this] (bool available) { reports.push_back (available); };
            return watcher;
        }

        bool playing()
        {
            auto* device = manager.getCurrentAudioDevice();
            // Playing means a current device that is open and has a callback running.
            return device != nullptr && device->isOpen() && device->isPlaying();
        }

        juce::AudioDeviceManager manager;
        LosableDeviceType* type = nullptr;
        std::vector<bool> reports;
    };
}

// Each case starts the server, closes the device and initialises again, so every case begins with
// a freshly opened device on the default channels, however the case before it ended.
TEST_F (WatcherFixture, AQuitServerIsReportedAtOnceAndTheSameSetupReopensWhenItIsBack)
{
    struct Case
    {
        const char* what;
        int chosenInput;       // -1: the default channels, nothing chosen
        int expectedInputs;
    };

    // Channel 2 chosen, then a player connected to input 1: what comes back is the choice.
    for (const auto& c : { Case { "default channels", -1, 0b11 }, Case { "input channel 2 chosen", 1, 0b10 } })
    {
        SCOPED_TRACE (c.what);
        reports.clear();
        type->startServer();
        manager.closeAudioDevice();
        manager.initialise (2, 2, nullptr, false);

        // Worked case: choosing input 1 gives the mask 0b10; feeding input 0 from outside makes
        // the device's active inputs 0b11, which the manager's setup follows. After the loss and
        // return the device must come back with 0b10, the user's choice, not the followed 0b11.
        if (c.chosenInput >= 0)
        {
            chooseInputChannel (c.chosenInput);
            type->connectFromOutside (0);
            ASSERT_EQ (manager.getAudioDeviceSetup().inputChannels, juce::BigInteger (0b11));
        }

        ASSERT_TRUE (playing());
        auto watcher = watch();

        type->stopServer();
        // The loss must be reported within 2000 ms, as a single false.
        ASSERT_TRUE (corvel::test::pumpUntil ([&] { return ! reports.empty(); }, 2000));
        EXPECT_EQ (reports, std::vector<bool> { false });
        EXPECT_TRUE (watcher->isWaitingForDevice());

        // Polls while the server is away open nothing and report nothing more; the dead device goes.
        const auto opensWhileAway = type->opens;
        // Eight poll periods, 160 ms, with the server still down.
        corvel::test::pumpMessages (8 * pollMs);
        EXPECT_EQ (type->opens, opensWhileAway);
        EXPECT_EQ (reports.size(), 1u);
        // The device that closed itself is no longer current while waiting.
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);

        type->startServer();
        // With the server back the watcher reopens the device and reports true as the second
        // entry.
        ASSERT_TRUE (corvel::test::pumpUntil ([&] { return reports.size() == 2; }, 2000));
        EXPECT_EQ (reports, (std::vector<bool> { false, true }));
        ASSERT_TRUE (playing());
        // 0b11 for the default channels, 0b10 when input 2 was chosen.
        EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveInputChannels(), juce::BigInteger (c.expectedInputs));
        EXPECT_FALSE (watcher->isWaitingForDevice());
    }
}

// Each case stops audio the way a user would, on the message thread; the watcher must not take it
// for a lost device, so it reports nothing, does not wait and opens nothing.
TEST_F (WatcherFixture, StopsAskedForOnTheMessageThreadAreNoLoss)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::AudioDeviceManager&)> stop;
    };

    const Case cases[] = {
        { "the device closed", [] (juce::AudioDeviceManager& m) { m.closeAudioDevice(); } },
        { "no device chosen", [] (juce::AudioDeviceManager& m)
          {
              auto setup = m.getAudioDeviceSetup();
              // With both names empty createDevice gives no device.
              setup.inputDeviceName = setup.outputDeviceName = {};
              m.setAudioDeviceSetup (setup, true);
          } },
        { "no channel chosen", [] (juce::AudioDeviceManager& m)
          {
              auto setup = m.getAudioDeviceSetup();
              setup.inputChannels.clear();
              setup.outputChannels.clear();
              // Defaults are switched off too, so the manager does not fill the cleared masks
              // again.
              setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
              m.setAudioDeviceSetup (setup, true);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reports.clear();
        manager.closeAudioDevice();
        manager.initialise (2, 2, nullptr, false);
        ASSERT_TRUE (playing());
        auto watcher = watch();
        const auto opens = type->opens;

        c.stop (manager);
        // Six poll periods, 120 ms, for the watcher to react if it wrongly would.
        corvel::test::pumpMessages (6 * pollMs);
        EXPECT_TRUE (reports.empty());
        EXPECT_FALSE (watcher->isWaitingForDevice());
        EXPECT_EQ (type->opens, opens) << "nothing is reopened behind the user's back";
    }
}

// Once the loss is reported, picking "none" counts as a choice: the watcher reports true although
// no device is open, and the old setup is not brought back when the server returns.
TEST_F (WatcherFixture, AChoiceMadeWhileWaitingEndsTheWait)
{
    auto watcher = watch();
    type->stopServer();
    ASSERT_TRUE (corvel::test::pumpUntil ([&] { return ! reports.empty(); }, 2000));

    // In SETTINGS, with nothing listed, the user picks "none".
    auto none = manager.getAudioDeviceSetup();
    none.inputDeviceName = none.outputDeviceName = {};
    manager.setAudioDeviceSetup (none, true);
    ASSERT_TRUE (corvel::test::pumpUntil ([&] { return reports.size() == 2; }, 2000));
    EXPECT_EQ (reports, (std::vector<bool> { false, true }));

    type->startServer();
    // Six poll periods with the server up, time enough for a reopen to happen if the watcher still
    // tried one.
    corvel::test::pumpMessages (6 * pollMs);
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr) << "the old setup does not come back over the user's choice";
    EXPECT_EQ (reports.size(), 2u);
}

// The device is listed again but every open fails; the watcher keeps waiting and retries only as
// its polls come round.
TEST_F (WatcherFixture, ADeviceThatIsListedButWillNotOpenIsTriedAtThePollsPaceOnly)
{
    auto watcher = watch();
    type->stopServer();
    ASSERT_TRUE (corvel::test::pumpUntil ([&] { return ! reports.empty(); }, 2000));

    type->refusesToOpen = true;
    type->startServer();
    const auto before = type->attempts;
    // Ten poll periods of 20 ms, 200 ms in all.
    corvel::test::pumpMessages (10 * pollMs);

    // At least one attempt shows the polling goes on; at most 12 allows about one attempt per poll
    // with some slack for timing.
    EXPECT_GE (type->attempts - before, 1);
    EXPECT_LE (type->attempts - before, 12) << "each failed attempt's change message must not start the next one";
    EXPECT_TRUE (watcher->isWaitingForDevice());
}
