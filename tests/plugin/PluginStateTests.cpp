#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace corvel::test;

namespace
{
    juce::MemoryBlock stateWith (const std::vector<std::pair<const char*, juce::String>>& attributes,
                                 const char* tag = "VANEKO_AUTOSAMPLER_STATE")
    {
        juce::XmlElement xml (tag);

        for (const auto& [name, value] : attributes)
            xml.setAttribute (name, value);

        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (xml, data);
        return data;
    }

    void restore (Processor& engine, const juce::MemoryBlock& data)
    {
        engine.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    std::unique_ptr<juce::XmlElement> saved (Processor& engine)
    {
        juce::MemoryBlock data;
        engine.getStateInformation (data);
        return juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    }
}

TEST (PluginState, FreshProcessorSavesTheDefaults)
{
    Processor engine;
    const auto xml = saved (engine);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VANEKO_AUTOSAMPLER_STATE"));
    EXPECT_EQ (xml->getNumAttributes(), 5);
    EXPECT_EQ (xml->getAttributeName (0), "columns");
    EXPECT_EQ (xml->getAttributeName (1), "rows");
    EXPECT_EQ (xml->getAttributeName (2), "retriggerMs");
    EXPECT_EQ (xml->getAttributeName (3), "detection");
    EXPECT_EQ (xml->getIntAttribute ("columns"), 6);
    EXPECT_EQ (xml->getIntAttribute ("rows"), 2);
    EXPECT_EQ (xml->getIntAttribute ("retriggerMs"), 70);
    EXPECT_EQ (xml->getStringAttribute ("detection"), "Level");
    EXPECT_EQ (xml->getAttributeName (4), "instruments");
    EXPECT_EQ (xml->getStringAttribute ("instruments"), "sfz,dspreset");
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST (PluginState, RestoredValuesAreClampedAndSavedClamped)
{
    struct Case
    {
        std::vector<std::pair<const char*, juce::String>> attributes;
        int columns, rows, retriggerMs, cooldownSamplesAt44k;
    };

    const Case cases[] = {
        { { { "columns", "9" }, { "rows", "0" }, { "retriggerMs", "1000" } }, 6, 1, 500, 22050 },
        { { { "retriggerMs", "5" } }, 6, 2, 20, 882 },
        { { { "columns", "3" }, { "rows", "1" }, { "retriggerMs", "120" } }, 3, 1, 120, 5292 },
        { { { "columns", "many" }, { "rows", "x" }, { "retriggerMs", "soon" } }, 1, 1, 20, 882 },
        { {}, 6, 2, 70, 3087 },
    };

    for (const auto& c : cases)
    {
        auto engine = makeProcessor (44100.0);
        engine->setMatrixDimensions (2, 1);
        restore (*engine, stateWith (c.attributes));

        EXPECT_EQ (engine->getActiveVelocityColumns(), c.columns);
        EXPECT_EQ (engine->getActiveRoundRobinRows(), c.rows);
        EXPECT_EQ (engine->getRetriggerCooldownMs(), c.retriggerMs);
        EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, c.cooldownSamplesAt44k);

        const auto xml = saved (*engine);
        EXPECT_EQ (xml->getIntAttribute ("columns"), c.columns);
        EXPECT_EQ (xml->getIntAttribute ("rows"), c.rows);
        EXPECT_EQ (xml->getIntAttribute ("retriggerMs"), c.retriggerMs);
    }
}

TEST (PluginState, UnreadableStateChangesNothing)
{
    auto engine = makeProcessor (48000.0);
    restore (*engine, stateWith ({ { "columns", "4" }, { "rows", "1" }, { "retriggerMs", "100" } }));

    const char garbage[] = "definitely not a state";
    engine->setStateInformation (garbage, static_cast<int> (sizeof (garbage)));
    engine->setStateInformation (nullptr, 0);
    restore (*engine, stateWith ({ { "columns", "2" } }, "SOMETHING_ELSE"));

    // Text JUCE's XML parser must never see: it reads past the end of invalid UTF-8 and loops
    // forever on some processing instructions. (The tag is the real one: only the text is wrong.)
    for (const auto* text : { "<VANEKO_AUTOSAMPLER_STATE columns=\"2\" detection=\"\xf2\xf2\"/>",
                              "<VANEKO_AUTOSAMPLER_STATE columns=\"2\"><?x?><?>?></VANEKO_AUTOSAMPLER_STATE>",
                              "<VANEKO_AUTOSAMPLER_STATE columns=\"2\"/><!-- -->" })
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);   // JUCE's mark of a state in XML
        out.writeInt (static_cast<int> (std::strlen (text) + 1));
        out.write (text, std::strlen (text) + 1);
        restore (*engine, out.getMemoryBlock());
    }

    juce::MemoryBlock truncated = stateWith ({ { "columns", "2" } });
    truncated.setSize (truncated.getSize() / 2);
    restore (*engine, truncated);

    EXPECT_EQ (engine->getActiveVelocityColumns(), 4);
    EXPECT_EQ (engine->getActiveRoundRobinRows(), 1);
    EXPECT_EQ (engine->getRetriggerCooldownMs(), 100);
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 4800);
}

TEST (PluginState, CooldownFollowsTheRateOfTheNextPreparation)
{
    auto engine = makeProcessor (44100.0);
    restore (*engine, stateWith ({ { "retriggerMs", "100" } }));
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 4410);

    engine->prepareToPlay (96000.0, 256);
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 9600);
}

TEST (PluginState, RestoringASmallerMatrixOntoFilledCellsStopsListening)
{
    auto engine = makeProcessor();
    for (int i = 0; i < 3; ++i)
        engine->getEngine().storeCapture (burst (2, 44100.0, 0.3f + 0.1f * static_cast<float> (i), 0.06));

    engine->setListening (true);
    restore (*engine, stateWith ({ { "columns", "2" }, { "rows", "1" } }));
    EXPECT_FALSE (engine->isListening());
    EXPECT_TRUE (engine->getCaptureStats().matrixFull);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 3);
}

TEST (PluginState, DetectionIsAHostParameterSavedWithTheState)
{
    auto processor = makeProcessor (48000.0);
    auto& parameter = processor->getDetectionParameter();
    EXPECT_EQ (parameter.getName (64), "Detection");
    EXPECT_EQ (parameter.getCurrentValueAsText(), "Level");
    EXPECT_EQ (processor->getParameters().size(), 1);

    // A host automates it: the engine follows.
    parameter.setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::onset);
    EXPECT_EQ (processor->getEngine().getDetectionMode(), corvel::DetectionMode::onset);
    EXPECT_EQ (saved (*processor)->getStringAttribute ("detection"), "Onset");

    struct Case { std::vector<std::pair<const char*, juce::String>> attributes; corvel::DetectionMode expected; };
    const Case cases[] = {
        { { { "detection", "Onset" } }, corvel::DetectionMode::onset },
        { { { "detection", "onset" } }, corvel::DetectionMode::onset },
        { { { "detection", "Level" } }, corvel::DetectionMode::level },
        { { { "columns", "3" } }, corvel::DetectionMode::level },          // a state saved before the mode existed
        { { { "detection", "sideways" } }, corvel::DetectionMode::level },
    };

    for (const auto& c : cases)
    {
        auto restoredInto = makeProcessor (48000.0);
        restoredInto->setDetectionMode (corvel::DetectionMode::onset);
        restore (*restoredInto, stateWith (c.attributes));
        EXPECT_EQ (restoredInto->getDetectionMode(), c.expected);
        EXPECT_EQ (restoredInto->getEngine().getDetectionMode(), c.expected);
    }
}
