/*
 * Checks the processor's fixed behaviour outside its saved state: which bus layouts it accepts,
 * its identity and program count, that a non-realtime render finishes each capture before
 * processBlock returns, and that an input chooser set before preparation decides which channels of
 * the bus each take keeps. Audio is built with separatedHits and fed in 256-sample blocks.
 */
#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel::test;

TEST (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    Processor engine;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { stereo, mono, false },
        { mono, stereo, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // A layout is accepted only when input equals output and both are mono or stereo; 5.1 and
        // quad fail even when matched.
        EXPECT_EQ (engine.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}


TEST (Processor, FixedIdentity)
{
    Processor engine;
    EXPECT_EQ (engine.getName(), "Corvel");
    EXPECT_EQ (engine.getNumPrograms(), 1);
    EXPECT_EQ (engine.getProgramName (0), juce::String());
    EXPECT_FALSE (engine.acceptsMidi());
    EXPECT_TRUE (engine.hasEditor());
    EXPECT_EQ (engine.getTailLengthSeconds(), 0.0);
}

TEST (Processor, AnOfflineRenderWaitsForEveryCapture)
{
    // A host's offline bounce may run far faster than real time; with the non-realtime flag the
    // processor waits for the worker, so each hit is in the matrix when its block returns.
    auto processor = makeProcessor (48000.0, 2, 256);
    processor->setNonRealtime (true);
    processor->setListening (true);

    const auto signal = separatedHits (2, 48000.0, { 0.2f, 0.4f, 0.6f, 0.8f, 0.3f, 0.5f, 0.7f });
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    // The loop stops before a partial final block, so any trailing samples under 256 are never
    // fed.
    for (int start = 0; start + 256 <= signal.getNumSamples(); start += 256)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, 256);

        processor->processBlock (block, midi);

        const auto stats = processor->getCaptureStats();
        // Stored equals accepted after every block, so no capture is still waiting on the worker
        // when processBlock returns.
        ASSERT_EQ (stats.storedSamples, stats.acceptedCaptures) << "at sample " << start;

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (block.getSample (c, 100), signal.getSample (c, start + 100)); // passed through
    }

    EXPECT_EQ (processor->getCaptureStats().storedSamples, 7);
    EXPECT_EQ (processor->getCaptureStats().droppedCaptures, 0);
}

TEST (Processor, TheAppsChooserDecidesWhichInputsAreCapturedFromTheNextPreparation)
{
    // A hit on the second input only, as when another program feeds the port the user did not choose.
    constexpr int block = 256;
    const auto hits = separatedHits (2, 48000.0, { 0.5f, 0.7f });

    // Each call builds a fresh processor and silences one channel, so only the other channel
    // carries the hits; it returns each stored take's channel count.
    const auto captureWith = [&] (int silentChannel, const corvel::InputChooser& chooser)
    {
        auto processor = makeProcessor (48000.0, 2, block);
        processor->setInputChooser (chooser);
        processor->prepareToPlay (48000.0, block); // a chooser counts from the next preparation
        processor->setNonRealtime (true);
        processor->setListening (true);

        auto signal = hits;
        signal.clear (silentChannel, 0, signal.getNumSamples());
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int start = 0; start + block <= signal.getNumSamples(); start += block)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal, c, start, block);

            processor->processBlock (buffer, midi);
        }

        std::vector<int> channels;

        for (const auto& take : processor->getEngine().getStoredSamples())
            channels.push_back (take->audio.getNumChannels());

        return channels;
    };

    int askedWith = -1;
    // Returns the same selection whatever it is asked, and records the input count it was asked
    // with.
    const auto secondAlone = [&askedWith] (int busInputs) { askedWith = busInputs; return corvel::InputSelection { 1, 1 }; };

    // Silencing channel 0 gives two mono takes and the chooser is asked with 2 inputs; silencing
    // channel 1 gives no takes; with no chooser both hits come back as stereo takes.
    EXPECT_EQ (captureWith (0, secondAlone), (std::vector<int> { 1, 1 })) << "the chosen input, as mono";
    EXPECT_EQ (askedWith, 2);
    EXPECT_EQ (captureWith (1, secondAlone), std::vector<int>()) << "nothing of the input not chosen";
    EXPECT_EQ (captureWith (0, nullptr), (std::vector<int> { 2, 2 })) << "without a chooser, the whole bus";
}
