#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace corvel
{
    /**
        Watches the standalone app's audio device. When the device that was playing stops by
        itself (its JACK server quit, its hardware failed), onAvailabilityChanged (false) tells the
        app; from then on the watcher tries, at each poll, to open the same setup again, and
        onAvailabilityChanged (true) tells once a device plays again.

        Why it is needed: when the JACK server quits, JUCE's device only closes itself (on JACK's
        thread) and stays the manager's current device, not open, not playing, at rate 0. Nothing
        reports an error and nothing ever reopens it; restartLastAudioDevice() and
        setAudioDeviceSetup() with the same setup do nothing while it is current. So the watcher
        closes the dead device (not before one poll has passed, so JACK's thread is done with it),
        looks for the wanted devices and opens the setup again: the one the user chose last (the
        manager's saved state, as the app opens it at start), or the one in use when the device
        was lost when none was chosen. A choice made in the meantime (the SETTINGS panel saves a
        new state) ends the wait.

        Message thread only: a timer polls (no call into the device's threads); the manager's
        change messages make a loss noticed at once.
    */
    class DeviceWatcher : private juce::Timer,
                          private juce::ChangeListener
    {
    public:
        /** The channel counts are the ones the app opens its device with at start. */
        DeviceWatcher (juce::AudioDeviceManager&, int numInputChannels, int numOutputChannels, int pollIntervalMs = 1000);
        ~DeviceWatcher() override;

        /** Called on the message thread: false when the device is lost, true when one plays again. */
        std::function<void (bool available)> onAvailabilityChanged;

        bool isWaitingForDevice() const noexcept { return waiting; }

        /** The timer's work: a look at the device and, while waiting for one, an attempt to reopen
            the setup once a poll interval has passed since the loss. Tests call it too. */
        void poll();

    private:
        void timerCallback() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void check();
        void setWaiting (bool shouldWait);
        bool choiceChangedSinceLoss() const;
        bool wantedDevicesAreListed();
        void reopen();

        juce::AudioDeviceManager& manager;
        const int numInputs, numOutputs, interval;

        juce::AudioIODevice* playingDevice = nullptr; // the device last seen playing; only compared, never used
        juce::AudioDeviceManager::AudioDeviceSetup setupAtLoss;
        std::unique_ptr<juce::XmlElement> chosenAtLoss;
        juce::uint32 lostAt = 0;
        bool waiting = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceWatcher)
    };
}
