/*
 * Shared helpers for the engine tests: they build a prepared engine, feed signals through it block
 * by block while waiting for the worker after each block, and synthesise test signals (silence,
 * decaying bursts, plucked strings, runs of separated hits). Other helpers compare buffers bit for
 * bit and make stored takes or temporary folders. The signal builders return fresh buffers that
 * the tests join with append. Because process and processBlock wait after every block, stored
 * takes are visible as soon as they return.
 */
#include "engine/EngineTestSupport.h"

#include <cstring>

#include <cmath>

namespace corvel::test
{
    // The engine is prepared before it is returned, so it can process at once.
    std::unique_ptr<Engine> makeEngine (double sampleRate, int channels)
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare (sampleRate, channels);
        return engine;
    }

    void processBlock (Engine& engine, juce::AudioBuffer<float>& block)
    {
        // Every channel of the block is passed in as both input and output.
        engine.process (block, block.getNumChannels(), block.getNumChannels());
        // Waiting here makes the worker finish each capture before the caller reads the store, as
        // an offline render would.
        engine.waitForPendingCaptures();
    }

    juce::AudioBuffer<float> process (Engine& engine, const juce::AudioBuffer<float>& signal, int blockSize)
    {
        juce::AudioBuffer<float> output (signal.getNumChannels(), signal.getNumSamples());
        juce::AudioBuffer<float> block;

        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const auto count = juce::jmin (blockSize, signal.getNumSamples() - start);
            // The last block is shorter when the length is not a multiple of blockSize;
            // avoidReallocating keeps the earlier allocation.
            block.setSize (signal.getNumChannels(), count, false, false, true);

            for (int c = 0; c < signal.getNumChannels(); ++c)
                block.copyFrom (c, 0, signal, c, start, count);

            processBlock (engine, block);

            // The engine writes into the block, so its output is copied back at the same offset.
            for (int c = 0; c < signal.getNumChannels(); ++c)
                output.copyFrom (c, start, block, c, 0, count);
        }

        return output;
    }

    void addString (juce::AudioBuffer<float>& signal, double sampleRate, int start, float amplitude, double frequency)
    {
        // With a negative start, samples are added from index 0 on, with t already past the
        // attack.
        for (int i = juce::jmax (0, start); i < signal.getNumSamples(); ++i)
        {
            const auto t = (i - start) / sampleRate;
            double partials = 0.0;

            for (int k = 1; k <= 8; ++k)
                partials += std::sin (juce::MathConstants<double>::twoPi * k * frequency * t) / k;

            // The attack ramps linearly over 3 ms (t / 0.003, capped at 1), and the level decays
            // with a 1.5 s time constant.
            const auto v = static_cast<float> (amplitude * juce::jmin (1.0, t / 0.003) * std::exp (-t / 1.5) * partials / 2.7);

            for (int c = 0; c < signal.getNumChannels(); ++c)
                signal.addSample (c, i, v);
        }
    }

    juce::AudioBuffer<float> silence (int channels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        // Cleared so that every sample is exactly 0, which the trimming and detection tests
        // compare against.
        buffer.clear();
        return buffer;
    }

    juce::AudioBuffer<float> burst (int channels, double sampleRate, float amplitude, double seconds,
                                    double decaySeconds, double frequency)
    {
        // The length is truncated: 0.06 s at 44100 Hz gives 2646 samples.
        const auto length = static_cast<int> (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (channels, length);

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            // The 0.5 rad phase makes the first sample amplitude * sin(0.5), about 0.48 *
            // amplitude, so a loud enough burst triggers on its very first sample.
            const auto value = static_cast<float> (amplitude * std::exp (-t / decaySeconds)
                                                   * std::sin (juce::MathConstants<double>::twoPi * frequency * t + 0.5));

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, value);
        }

        return buffer;
    }

    void append (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
    {
        const auto start = destination.getNumSamples();
        const auto channels = juce::jmax (destination.getNumChannels(), source.getNumChannels());
        // Existing samples are kept and the new space is cleared, so any destination channels the
        // source lacks stay silent in the appended part.
        destination.setSize (channels, start + source.getNumSamples(), true, true, false);

        for (int c = 0; c < source.getNumChannels(); ++c)
            destination.copyFrom (c, start, source, c, 0, source.getNumSamples());
    }

    juce::AudioBuffer<float> separatedHits (int channels, double sampleRate, const std::vector<float>& amplitudes)
    {
        juce::AudioBuffer<float> signal (channels, 0);

        for (auto amplitude : amplitudes)
        {
            // Per hit at 44100 Hz: 882 samples of silence, a 2646-sample burst, then 19845 samples
            // of silence.
            append (signal, silence (channels, static_cast<int> (0.02 * sampleRate)));
            append (signal, burst (channels, sampleRate, amplitude, 0.06));
            append (signal, silence (channels, static_cast<int> (0.45 * sampleRate)));
        }

        return signal;
    }

    EngineSettings settingsWith (int columns, int rows, int retriggerMs)
    {
        EngineSettings settings;
        settings.columns = columns;
        settings.rows = rows;
        settings.retriggerMs = retriggerMs;
        return settings;
    }

    // getNonexistentChildFile picks a name not yet taken under the temp folder, so each object
    // gets its own folder.
    TemporaryFolder::TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("corvel-test", "", false))
    {
        folder.createDirectory();
    }

    TemporaryFolder::~TemporaryFolder()
    {
        // Removes the folder and everything written into it.
        folder.deleteRecursively();
    }

    bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Buffers of different shape never match.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
                return false;

        return true;
    }

    std::shared_ptr<CapturedSample> takeOf (juce::AudioBuffer<float> audio, double sampleRate, float pitchHz, int captureIndex)
    {
        auto take = std::make_shared<CapturedSample>();
        take->audio = std::move (audio);
        // The peak is measured over every channel; the rms is set to a quarter of it rather than
        // measured.
        take->peak = take->audio.getMagnitude (0, take->audio.getNumSamples());
        take->rms = 0.25f * take->peak;
        take->sampleRate = sampleRate;
        take->pitchHz = pitchHz;
        take->captureIndex = captureIndex;
        return take;
    }
}
