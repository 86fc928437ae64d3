/*
 * Plays a plan's MIDI events as summed sine voices into one mono block per audioBlock call, and
 * the loopback device's thread takes that block back as its input before the next callback, so
 * what the callback makes the synth play arrives one block later. begin points at the events and
 * frees the voices, audioBlock walks the events up to each rendered sample, and end counts the
 * held keys and releases them. The device's constructor calls prepare, which sizes the buffer that
 * every block is clamped to.
 */
#include "LoopbackSynth.h"

#include <cmath>

namespace corvel::test
{
    // dropAt and dropLength are not reset here, so a drop set before the run applies once during
    // it.
    void LoopbackSynth::begin (const PlanEvents& e, double sampleRate)
    {
        events = &e;
        rate = sampleRate;
        next = 0;
        dropped = false;
        heldAtEnd = -1;

        for (auto& v : voices)
            v = {};
    }

    // Clearing first leaves a silent block on an early return or after end. numSamples is clamped
    // to the size prepare gave, so without prepare nothing is rendered.
    juce::int64 LoopbackSynth::audioBlock (juce::int64 position, int numSamples) noexcept
    {
        played.clear();
        numSamples = juce::jmin (numSamples, played.getNumSamples());

        if (events == nullptr)
            return position;

        auto at = position;

        // Only the first block at or past dropAt is shifted. With dropAt 30000 and dropLength 500,
        // a block at 30016 renders from 30516 and returns 30516.
        if (dropAt >= 0 && ! dropped && position >= dropAt)
        {
            // The device lost dropLength samples: the clock went on, the recording did not.
            dropped = true;
            at = position + dropLength;

            // Events before the shifted start are skipped unheard. An event exactly at the new
            // start is still played by the loop below.
            while (next < events->events.size() && events->events[next].sample < at)
                ++next;   // a lost block's MIDI never reached the synth either
        }

        auto* out = played.getWritePointer (0);
        // At 48 kHz the attack reaches full gain in 96 samples, and the release falls by a factor
        // of e every 1440 samples.
        const auto attack = 1.0f / static_cast<float> (0.002 * rate);
        const auto release = std::exp (-1.0f / static_cast<float> (0.03 * rate));

        for (int i = 0; i < numSamples; ++i)
        {
            const auto now = at + i;

            // Events due at or before this sample are applied first, in order. So an off and an on
            // at the same sample let a key go and then strike it again.
            while (next < events->events.size() && events->events[next].sample <= now)
            {
                const auto message = events->events[next++].toMessage();

                if (message.isNoteOn())
                {
                    // The first free or releasing voice takes the note; if all eight are held, the
                    // note is not played. Gain is 0.6 × velocity², which gives 0.15 at half
                    // velocity.
                    for (auto& v : voices)
                    {
                        if (v.key < 0 || v.releasing)
                        {
                            const auto velocity = message.getFloatVelocity();
                            v = { message.getNoteNumber(), 0.6f * velocity * velocity, 0.0f, false, 0.0 };
                            break;
                        }
                    }
                }
                else if (message.isNoteOff())
                {
                    for (auto& v : voices)
                        if (v.key == message.getNoteNumber() && ! v.releasing)
                            v.releasing = true;
                }
            }

            auto sample = 0.0f;

            for (auto& v : voices)
            {
                if (v.key < 0)
                    continue;

                v.level = v.releasing ? v.level * release : juce::jmin (v.gain, v.level + attack * v.gain);

                // Starting from 0.6 at 48 kHz, the release reaches 1e-6 after about 19,000
                // samples.
                if (v.releasing && v.level < 1.0e-6f)
                {
                    v.key = -1;
                    continue;
                }

                const auto hz = 440.0 * std::pow (2.0, (v.key - 69) / 12.0);
                sample += v.level * static_cast<float> (std::sin (v.phase));
                v.phase += juce::MathConstants<double>::twoPi * hz / rate;
            }

            // Clamping to ±1 is what makes a loudness of 2 clip the loudest notes.
            out[i] = muted.load() ? 0.0f : juce::jlimit (-1.0f, 1.0f, sample * loudness.load());
        }

        return at;
    }

    // Once events is cleared, later blocks return before rendering, so these releases never sound;
    // the next begin frees the voices.
    void LoopbackSynth::end()
    {
        int held = 0;

        for (auto& v : voices)
            if (v.key >= 0 && ! v.releasing)
                ++held;

        heldAtEnd = held;

        // A run that ends lets go of every note.
        for (auto& v : voices)
            v.releasing = true;

        events = nullptr;
    }

    //==============================================================================
    namespace
    {
        class LoopbackDevice : public juce::AudioIODevice,
                               private juce::Thread
        {
        public:
            LoopbackDevice (LoopbackSynth& s, double r, int b, double sp)
                : juce::AudioIODevice ("Loopback", LoopbackDeviceType::typeName), juce::Thread ("loopback device"),
                  synth (s), rate (r), block (b), speed (sp)
            {
                synth.prepare (block);
            }

            ~LoopbackDevice() override { close(); }

            juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
            juce::StringArray getInputChannelNames() override  { return { "In 1" }; }
            juce::Array<double> getAvailableSampleRates() override { return { rate }; }
            juce::Array<int> getAvailableBufferSizes() override    { return { block }; }
            int getDefaultBufferSize() override                    { return block; }

            juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
            {
                inputs = ins;
                // Only input 0 and outputs 0 and 1 are kept. With outputs 0 to 5 requested, bits 2
                // to 5 are cleared.
                inputs.setRange (1, juce::jmax (0, inputs.getHighestBit()), false);
                outputs = outs;
                outputs.setRange (2, juce::jmax (0, outputs.getHighestBit() - 1), false);
                opened = true;
                return {};
            }

            void close() override          { stop(); opened = false; }
            bool isOpen() override         { return opened; }

            void start (juce::AudioIODeviceCallback* cb) override
            {
                if (cb == nullptr || ! opened || isThreadRunning())
                    return;

                cb->audioDeviceAboutToStart (this);
                callback = cb;
                startThread();
            }

            // exchange sends audioDeviceStopped only once, even when close in the destructor calls
            // stop again.
            void stop() override
            {
                stopThread (2000);

                if (auto* cb = std::exchange (callback, nullptr))
                    cb->audioDeviceStopped();
            }

            bool isPlaying() override                      { return callback != nullptr; }
            juce::String getLastError() override           { return {}; }
            int getCurrentBufferSizeSamples() override     { return block; }
            double getCurrentSampleRate() override         { return rate; }
            int getCurrentBitDepth() override              { return 24; }
            juce::BigInteger getActiveOutputChannels() const override { return outputs; }
            juce::BigInteger getActiveInputChannels() const override  { return inputs; }
            int getOutputLatencyInSamples() override       { return 0; }
            int getInputLatencyInSamples() override        { return 0; }

        private:
            // Deadlines accumulate from the start, so truncated sleeps do not drift. 256 samples
            // at 48 kHz and speed 1 give 5.33 ms a block, and a thread that runs late skips its
            // sleeps until it catches up.
            void run() override
            {
                juce::AudioBuffer<float> in (1, block), out (2, block);
                const auto period = 1000.0 * block / rate / speed;
                auto due = juce::Time::getMillisecondCounterHiRes();

                while (! threadShouldExit())
                {
                    synth.takeBlock (in);
                    const float* inputData[] { in.getReadPointer (0) };
                    callback->audioDeviceIOCallbackWithContext (inputData, 1, out.getArrayOfWritePointers(), 2, block, {});

                    due += period;
                    const auto wait = due - juce::Time::getMillisecondCounterHiRes();

                    if (wait > 0.0)
                        juce::Thread::sleep (static_cast<int> (wait));
                }
            }

            LoopbackSynth& synth;
            double rate;
            int block;
            double speed;
            juce::BigInteger inputs, outputs;
            bool opened = false;
            juce::AudioIODeviceCallback* callback = nullptr;
        };
    }

    LoopbackDeviceType::LoopbackDeviceType (LoopbackSynth& s, double sampleRate, int blockSize, double playbackSpeed)
        : juce::AudioIODeviceType (typeName), synth (s), rate (sampleRate), speed (playbackSpeed), block (blockSize)
    {
    }

    juce::AudioIODevice* LoopbackDeviceType::createDevice (const juce::String&, const juce::String&)
    {
        return new LoopbackDevice (synth, rate, block, speed);
    }
}
