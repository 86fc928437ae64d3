/*
 * Implements a JUCE audio device type whose devices are built from TestDeviceOffer records, so an
 * AudioDeviceManager can be driven without hardware. createDevice finds the offers named for
 * output and input and builds a TestAudioDevice that holds copies of both, plus a reference to the
 * type's opens counter. The device takes its rates and sizes from the output offer when that offer
 * has a name, and otherwise from the input offer. open trims the requested channels to those the
 * offers name, and falls back to the first rate or the default size when a request isn't offered.
 * start and stop only notify the callback that it is starting or stopping; no audio is ever passed
 * to it.
 */
#include "settings/TestAudioDevices.h"

#include <algorithm>

namespace corvel::test
{
    namespace
    {
        // Holds one output offer and one input offer. The side that wasn't asked for, or didn't
        // match, is a default offer with an empty name.
        class TestAudioDevice : public juce::AudioIODevice
        {
        public:
            // openCounter is the creating type's opens field, so a device must not outlive the
            // TestAudioDeviceType that made it.
            TestAudioDevice (const juce::String& deviceName, TestDeviceOffer outputOffer, TestDeviceOffer inputOffer, int& openCounter)
                : juce::AudioIODevice (deviceName, TestAudioDeviceType::typeName),
                  output (std::move (outputOffer)), input (std::move (inputOffer)), opens (openCounter)
            {
            }

            juce::StringArray getOutputChannelNames() override { return output.outputs; }
            juce::StringArray getInputChannelNames() override  { return input.inputs; }
            // Rates and sizes both come from main(), so a device opened for input only reports its
            // input offer's lists.
            juce::Array<double> getAvailableSampleRates() override { return { main().rates.data(), static_cast<int> (main().rates.size()) }; }
            juce::Array<int> getAvailableBufferSizes() override    { return { main().sizes.data(), static_cast<int> (main().sizes.size()) }; }
            // With the default sizes this is 64; it is 256 only when the offer lists no sizes.
            int getDefaultBufferSize() override                    { return main().sizes.empty() ? 256 : main().sizes.front(); }

            juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                               double sampleRate, int bufferSizeSamples) override
            {
                // The count is taken before the refusal check, so a refused open still counts.
                ++opens;

                // The output offer is checked first, so its error text is the one reported when
                // both offers refuse.
                for (const auto* offer : { &output, &input })
                {
                    if (offer->refusesToOpenWith.isNotEmpty())
                    {
                        lastError = offer->refusesToOpenWith;
                        return lastError;
                    }
                }

                activeInputs = inputChannels;
                // Clears any requested bit at or above the number of named inputs. For example,
                // bits 0–5 with 4 inputs give setRange (4, 2, false), which clears bits 4 and 5.
                // jmax keeps the length at 0 when the request is already narrower or empty.
                activeInputs.setRange (input.inputs.size(), juce::jmax (0, activeInputs.getHighestBit() + 1 - input.inputs.size()), false);
                activeOutputs = outputChannels;
                activeOutputs.setRange (output.outputs.size(), juce::jmax (0, activeOutputs.getHighestBit() + 1 - output.outputs.size()), false);
                const auto& rates = main().rates;
                const auto& sizes = main().sizes;
                // A rate that isn't offered falls back to the first listed one, so asking the USB
                // Mic for 44100 Hz gives 48000 Hz.
                rate = std::find (rates.begin(), rates.end(), sampleRate) != rates.end() ? sampleRate : rates.front();
                // Asking the USB Mic for 512 samples gives 256, its default size, because 512
                // isn't among its sizes.
                size = std::find (sizes.begin(), sizes.end(), bufferSizeSamples) != sizes.end() ? bufferSizeSamples : getDefaultBufferSize();
                opened = true;
                return {};
            }

            // stop runs first, so a running callback hears audioDeviceStopped before the device
            // reports itself closed.
            void close() override                { stop(); opened = false; }
            bool isOpen() override               { return opened; }

            void start (juce::AudioIODeviceCallback* callback) override
            {
                // The call is ignored without a callback, before open, or while another callback
                // is running; a second start doesn't replace the first callback.
                if (callback != nullptr && opened && current == nullptr)
                {
                    callback->audioDeviceAboutToStart (this);
                    current = callback;
                }
            }

            void stop() override
            {
                // exchange clears current before the callback is told, so isPlaying is already
                // false during audioDeviceStopped, and a repeated stop does nothing.
                if (auto* callback = std::exchange (current, nullptr))
                    callback->audioDeviceStopped();
            }

            bool isPlaying() override                           { return current != nullptr; }
            juce::String getLastError() override                { return lastError; }
            int getCurrentBufferSizeSamples() override          { return size; }
            // reportsZeroRate makes an open device claim 0 Hz, regardless of the rate it chose.
            double getCurrentSampleRate() override              { return main().reportsZeroRate ? 0.0 : rate; }
            int getCurrentBitDepth() override                   { return 24; }
            juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
            juce::BigInteger getActiveInputChannels() const override  { return activeInputs; }
            int getOutputLatencyInSamples() override            { return 0; }
            int getInputLatencyInSamples() override             { return 0; }

        private:
            // createDevice never builds a device with both names empty, so the input offer is
            // named whenever the output offer isn't.
            const TestDeviceOffer& main() const { return output.name.isNotEmpty() ? output : input; }

            TestDeviceOffer output, input;
            juce::BigInteger activeInputs, activeOutputs;
            double rate = 0.0;
            int size = 0;
            bool opened = false;
            juce::String lastError;
            juce::AudioIODeviceCallback* current = nullptr;
            int& opens;
        };
    }

    TestAudioDeviceType::TestAudioDeviceType (juce::Array<TestDeviceOffer> offers, bool separateInputsAndOutputs)
        : juce::AudioIODeviceType (typeName), devices (std::move (offers)), separate (separateInputsAndOutputs)
    {
    }

    // Three devices: Studio Interface has two unnamed inputs among four, USB Mic is input-only
    // with one rate and two sizes, and Broken Device refuses every open.
    juce::Array<TestDeviceOffer> TestAudioDeviceType::standardDevices()
    {
        TestDeviceOffer studio;
        studio.name = "Studio Interface";
        studio.inputs = { "In L", "In R", "   ", "" }; // the last two have no real names
        studio.outputs = { "Out L", "Out R" };

        TestDeviceOffer mic;
        mic.name = "USB Mic";
        mic.inputs = { "Mic" };
        mic.rates = { 48000.0 };
        mic.sizes = { 256, 1024 };

        TestDeviceOffer broken;
        broken.name = "Broken Device";
        broken.inputs = { "In" };
        broken.outputs = { "Out" };
        broken.refusesToOpenWith = "The device is unplugged";

        return { studio, mic, broken };
    }

    // Scanning only counts calls; the device list is fixed when the type is constructed.
    void TestAudioDeviceType::scanForDevices() { ++scans; }

    juce::StringArray TestAudioDeviceType::getDeviceNames (bool wantInputNames) const
    {
        juce::StringArray names;

        // With separate inputs and outputs, a device is listed only for the sides it has, so USB
        // Mic is absent from the output names. Without separation, every device is listed for both
        // sides.
        for (const auto& d : devices)
            if (! separate || ! (wantInputNames ? d.inputs : d.outputs).isEmpty())
                names.add (d.name);

        return names;
    }

    // The default is always the first name in whichever list is asked for.
    int TestAudioDeviceType::getDefaultDeviceIndex (bool) const { return 0; }

    int TestAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
    {
        // The index is within the list for the side asked. indexOf gives -1 when the device's name
        // isn't in that list, as with USB Mic asked as an output.
        return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
    }

    bool TestAudioDeviceType::hasSeparateInputsAndOutputs() const { return separate; }

    juce::AudioIODevice* TestAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
    {
        TestDeviceOffer output, input;

        // A later offer with the same name replaces an earlier one. A name that is empty or
        // unknown leaves that side as a default offer with an empty name.
        for (const auto& d : devices)
        {
            if (d.name == outputDeviceName)
                output = d;

            if (d.name == inputDeviceName)
                input = d;
        }

        if (output.name.isEmpty() && input.name.isEmpty())
            return nullptr;

        // The device takes the output side's name when that side matched. The caller owns the
        // returned device.
        return new TestAudioDevice (output.name.isNotEmpty() ? output.name : input.name, output, input, opens);
    }
}
