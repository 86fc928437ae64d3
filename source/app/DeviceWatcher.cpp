#include "app/DeviceWatcher.h"

namespace corvel
{
    DeviceWatcher::DeviceWatcher (juce::AudioDeviceManager& managerToWatch, int numInputChannels, int numOutputChannels,
                                  int pollIntervalMs)
        : manager (managerToWatch), numInputs (numInputChannels), numOutputs (numOutputChannels),
          interval (juce::jmax (1, pollIntervalMs))
    {
        manager.addChangeListener (this);
        check();
        startTimer (interval);
    }

    DeviceWatcher::~DeviceWatcher()
    {
        stopTimer();
        manager.removeChangeListener (this);
    }

    void DeviceWatcher::timerCallback()                             { poll(); }
    void DeviceWatcher::changeListenerCallback (juce::ChangeBroadcaster*) { check(); } // never reopens: attempts keep the timer's pace

    void DeviceWatcher::poll()
    {
        check();

        if (waiting && juce::Time::getMillisecondCounter() - lostAt >= static_cast<juce::uint32> (interval))
            reopen();
    }

    void DeviceWatcher::check()
    {
        auto* device = manager.getCurrentAudioDevice();

        if (device != nullptr && device->isOpen() && device->isPlaying())
        {
            playingDevice = device;

            if (waiting)
                setWaiting (false);

            return;
        }

        if (waiting)
        {
            // A choice made in SETTINGS since the loss (even "none") replaces the one waited for.
            if (choiceChangedSinceLoss())
            {
                playingDevice = nullptr;
                setWaiting (false);
            }

            return;
        }

        // Lost: the device seen playing is still the current one and stopped without being asked
        // to (a setup without any channel stops it on purpose).
        const auto setup = manager.getAudioDeviceSetup();

        if (device == nullptr || device != playingDevice || (setup.inputChannels.isZero() && setup.outputChannels.isZero()))
            return;

        setupAtLoss = setup;
        chosenAtLoss = manager.createStateXml();
        lostAt = juce::Time::getMillisecondCounter();
        setWaiting (true);
    }

    void DeviceWatcher::setWaiting (bool shouldWait)
    {
        waiting = shouldWait;

        if (onAvailabilityChanged != nullptr)
            onAvailabilityChanged (! shouldWait);
    }

    bool DeviceWatcher::choiceChangedSinceLoss() const
    {
        const auto chosen = manager.createStateXml();

        if (chosen == nullptr || chosenAtLoss == nullptr)
            return (chosen == nullptr) != (chosenAtLoss == nullptr);

        return ! chosen->isEquivalentTo (chosenAtLoss.get(), false);
    }

    bool DeviceWatcher::wantedDevicesAreListed()
    {
        auto* type = manager.getCurrentDeviceTypeObject();

        if (type == nullptr)
            return false;

        type->scanForDevices(); // for JACK a short-lived client, refused at once while no server runs

        const auto listed = [type] (bool isInput, const juce::String& name)
        {
            return name.isEmpty() || type->getDeviceNames (isInput).contains (name);
        };

        return (setupAtLoss.inputDeviceName.isNotEmpty() || setupAtLoss.outputDeviceName.isNotEmpty())
            && listed (true, setupAtLoss.inputDeviceName) && listed (false, setupAtLoss.outputDeviceName);
    }

    void DeviceWatcher::reopen()
    {
        // JUCE keeps the dead device as the current one, and reopens nothing while it is.
        if (manager.getCurrentAudioDevice() != nullptr)
            manager.closeAudioDevice();

        if (! wantedDevicesAreListed())
            return;

        // As the app opens its device at start: from the saved choice, and never another device.
        if (chosenAtLoss != nullptr)
            manager.initialise (numInputs, numOutputs, chosenAtLoss.get(), false);
        else
            manager.setAudioDeviceSetup (setupAtLoss, false);

        check();
    }
}
