/*
 * Checks how the processor saves and restores its host state: a binary block whose XML part holds
 * the matrix size, retrigger time, detection mode and an instruments list, followed in plug-in
 * builds by the captured takes. The first group of helpers builds XML-only blocks, restores them
 * and reads saved blocks back as XML. The second group records real takes by running hits through
 * processBlock and finds where the takes begin. The tests cover defaults, clamping, refusal of
 * unreadable or damaged input, the cooldown being derived again on preparation, and round trips
 * between two instances, with the standalone app keeping its settings only.
 */
#include "plugin/PluginTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace corvel::test;

namespace
{
    // Builds a block in the form a host hands back: an XML element with the given tag and
    // attributes, written in JUCE's binary XML form. Passing another tag gives a block that is
    // well formed but not this processor's.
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

    // Feeds a block to the processor exactly as a host restoring a project does.
    void restore (Processor& engine, const juce::MemoryBlock& data)
    {
        engine.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    std::unique_ptr<juce::XmlElement> getXmlFromBinaryOf (const juce::MemoryBlock& data)
    {
        return juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    }

    // Takes a fresh state from the processor and returns only its XML part, or null if that part
    // cannot be parsed; the takes that may follow the XML are not read.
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
    // Attributes are checked by index, so saving must write columns, rows, retriggerMs, detection
    // and instruments in that order, and a sixth attribute fails the count.
    EXPECT_EQ (xml->getNumAttributes(), 5);
    EXPECT_EQ (xml->getAttributeName (0), "columns");
    EXPECT_EQ (xml->getAttributeName (1), "rows");
    EXPECT_EQ (xml->getAttributeName (2), "retriggerMs");
    EXPECT_EQ (xml->getAttributeName (3), "detection");
    EXPECT_EQ (xml->getIntAttribute ("columns"), 6);
    EXPECT_EQ (xml->getIntAttribute ("rows"), 2);
    EXPECT_EQ (xml->getIntAttribute ("retriggerMs"), 70);
    EXPECT_EQ (xml->getStringAttribute ("detection"), "Onset"); // a new instance's mode
    EXPECT_EQ (xml->getAttributeName (4), "instruments");
    EXPECT_EQ (xml->getStringAttribute ("instruments"), "sfz,dspreset");
    // The takes are not stored as XML children, so a fresh state has none.
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST (PluginState, RestoredValuesAreClampedAndSavedClamped)
{
    struct Case
    {
        std::vector<std::pair<const char*, juce::String>> attributes;
        // Expected values after restoring; cooldownSamplesAt44k is retriggerMs times 44.1, for
        // example 70 ms gives 3087 samples.
        int columns, rows, retriggerMs, cooldownSamplesAt44k;
    };

    // Each row traces one rule: 9 columns clamp down to 6, 0 rows up to 1, and 1000 ms down to 500
    // (22050 samples); 5 ms rises to the 20 ms floor (882 samples); text that is not a number
    // reads as 0 and clamps to 1, 1 and 20; an absent attribute gives its default, not the value
    // already set.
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
        // The matrix is set to 2 by 1 first, so the cases expecting 6 by 2 show that missing
        // attributes fall back to defaults instead of keeping the current size.
        engine->setMatrixDimensions (2, 1);
        restore (*engine, stateWith (c.attributes));

        EXPECT_EQ (engine->getActiveVelocityColumns(), c.columns);
        EXPECT_EQ (engine->getActiveRoundRobinRows(), c.rows);
        EXPECT_EQ (engine->getRetriggerCooldownMs(), c.retriggerMs);
        // The sample count is derived from the restored milliseconds at once, without a new
        // prepareToPlay.
        EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, c.cooldownSamplesAt44k);

        // Saving again writes the clamped values, so an out-of-range value never survives a save
        // and restore.
        const auto xml = saved (*engine);
        EXPECT_EQ (xml->getIntAttribute ("columns"), c.columns);
        EXPECT_EQ (xml->getIntAttribute ("rows"), c.rows);
        EXPECT_EQ (xml->getIntAttribute ("retriggerMs"), c.retriggerMs);
    }
}

TEST (PluginState, UnreadableStateChangesNothing)
{
    auto engine = makeProcessor (48000.0);
    // These known settings must be left in place by every rejected block below.
    restore (*engine, stateWith ({ { "columns", "4" }, { "rows", "1" }, { "retriggerMs", "100" } }));

    const char garbage[] = "definitely not a state";
    // Raw text without the binary header; sizeof counts the terminating zero too.
    engine->setStateInformation (garbage, static_cast<int> (sizeof (garbage)));
    // A null pointer with size 0 must be ignored without anything being read.
    engine->setStateInformation (nullptr, 0);
    // Right format, wrong tag: the block parses but must still be refused.
    restore (*engine, stateWith ({ { "columns", "2" } }, "SOMETHING_ELSE"));

    // Text JUCE's XML parser must never see: it reads past the end of invalid UTF-8 and loops
    // forever on some processing instructions. (The tag is the real one: only the text is wrong.)
    for (const auto* text : { "<VANEKO_AUTOSAMPLER_STATE columns=\"2\" detection=\"\xf2\xf2\"/>",
                              "<VANEKO_AUTOSAMPLER_STATE columns=\"2\"><?x?><?>?></VANEKO_AUTOSAMPLER_STATE>",
                              "<VANEKO_AUTOSAMPLER_STATE columns=\"2\"/><!-- -->" })
    {
        // Lays out by hand what copyXmlToBinary writes: the mark, the text length counting its
        // terminating zero, then the text and that zero, so the block passes the header checks and
        // only its text is bad.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);   // JUCE's mark of a state in XML
        out.writeInt (static_cast<int> (std::strlen (text) + 1));
        out.write (text, std::strlen (text) + 1);
        restore (*engine, out.getMemoryBlock());
    }

    juce::MemoryBlock truncated = stateWith ({ { "columns", "2" } });
    // Halving the size leaves fewer bytes than the header's length promises, so the text is cut
    // off.
    truncated.setSize (truncated.getSize() / 2);
    restore (*engine, truncated);

    EXPECT_EQ (engine->getActiveVelocityColumns(), 4);
    EXPECT_EQ (engine->getActiveRoundRobinRows(), 1);
    EXPECT_EQ (engine->getRetriggerCooldownMs(), 100);
    // 100 ms at 48 kHz is 4800 samples, so the derived count is untouched too.
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 4800);
}

TEST (PluginState, CooldownFollowsTheRateOfTheNextPreparation)
{
    auto engine = makeProcessor (44100.0);
    restore (*engine, stateWith ({ { "retriggerMs", "100" } }));
    // 100 ms at 44.1 kHz is 4410 samples.
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 4410);

    // The milliseconds are kept and preparing at a new rate derives the samples again: 100 ms at
    // 96 kHz is 9600.
    engine->prepareToPlay (96000.0, 256);
    EXPECT_EQ (engine->getEngine().getDerivedCounts().retriggerCooldownSamples, 9600);
}

TEST (PluginState, RestoringASmallerMatrixOntoFilledCellsStopsListening)
{
    auto engine = makeProcessor();
    for (int i = 0; i < 3; ++i)
        engine->getEngine().storeCapture (burst (2, 44100.0, 0.3f + 0.1f * static_cast<float> (i), 0.06));

    engine->setListening (true);
    // A 2 by 1 matrix has two cells for three takes, so it counts as full and listening stops, yet
    // no take is thrown away.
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
    // Detection is the processor's only host parameter.
    EXPECT_EQ (processor->getParameters().size(), 1);

    // A new instance starts in the Onset mode, and so does its engine.
    EXPECT_EQ (parameter.getCurrentValueAsText(), "Onset");
    // The normalised default 1.0 stands for Onset; the cast reaches the base class's
    // getDefaultValue.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (parameter).getDefaultValue(), 1.0f);
    EXPECT_EQ (processor->getEngine().getDetectionMode(), corvel::DetectionMode::onset);

    // A host automates it: the engine follows.
    parameter.setValueNotifyingHost (0.0f);
    // Setting it through the host path reaches both the processor and the engine with no further
    // call.
    EXPECT_EQ (processor->getDetectionMode(), corvel::DetectionMode::level);
    EXPECT_EQ (processor->getEngine().getDetectionMode(), corvel::DetectionMode::level);
    EXPECT_EQ (saved (*processor)->getStringAttribute ("detection"), "Level");

    struct Case { std::vector<std::pair<const char*, juce::String>> attributes; corvel::DetectionMode expected; };
    // Each target is set to Onset first, so the cases expecting Level show the restore chose Level
    // itself: lowercase onset still matches, while a missing or unknown value gives Level, not the
    // Onset a fresh instance starts with.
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

//==============================================================================
// The takes travel with the host's state.
namespace
{
    std::unique_ptr<Processor> processorWithTakes (const std::vector<float>& amplitudes, double rate = 48000.0)
    {
        // The 256-sample block size here matches the loop below.
        auto processor = makeProcessor (rate, 2, 256);
        processor->setNonRealtime (true); // as a bounce: every capture is finished before the next block
        processor->setListening (true);
        const auto hits = separatedHits (2, rate, amplitudes);
        juce::MidiBuffer midi;

        // The last block copies only what is left, through jmin, and the cleared rest stays
        // silent; with 1000 samples the blocks start at 0, 256, 512 and 768, the last carrying
        // 232.
        for (int start = 0; start < hits.getNumSamples(); start += 256)
        {
            juce::AudioBuffer<float> block (2, 256);
            block.clear();

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, hits, c, start, juce::jmin (256, hits.getNumSamples() - start));

            processor->processBlock (block, midi);
        }

        processor->setListening (false);
        return processor;
    }

    juce::MemoryBlock stateOf (Processor& processor)
    {
        juce::MemoryBlock data;
        processor.getStateInformation (data);
        return data;
    }

    // Saves the engine's set under the name snare into a temporary folder and maps each file name
    // to its bytes, so the saved sets of two processors compare as a whole with ==.
    std::map<juce::String, juce::MemoryBlock> savedFiles (Processor& processor)
    {
        TemporaryFolder temp;
        EXPECT_TRUE (processor.getEngine().saveSet (temp.folder, "snare").success);
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& file : temp.folder.findChildFiles (juce::File::findFiles, false))
            file.loadFileAsData (files[file.getFileName()]);

        return files;
    }

    /** Where the takes begin: after the XML part and the 0 that ends it. */
    size_t takesOffset (const juce::MemoryBlock& state)
    {
        // The length sits as a little-endian int after the 4-byte mark; for 300 bytes of text the
        // takes begin at 8 + 300 + 1 = 309.
        return 8 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4) + 1;
    }
}

TEST (PluginState, TakesComeBackInASecondInstanceWithTheirCellsLevelsAndFiles)
{
    // Ten distinct amplitudes, so each cell's peak tells which take landed there.
    auto original = processorWithTakes ({ 0.3f, 0.9f, 0.1f, 0.5f, 0.7f, 0.2f, 0.6f, 0.4f, 0.8f, 0.35f });
    ASSERT_EQ (original->getCaptureStats().storedSamples, 10);
    // 4 by 2 is eight cells for ten takes, so two lie beyond the matrix, are never saved as files,
    // and must still come back through the state.
    original->setMatrixDimensions (4, 2); // two takes beyond the matrix
    const auto before = savedFiles (*original);

    const auto state = stateOf (*original);
    auto second = makeProcessor (48000.0);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    EXPECT_TRUE (second->getStateTakesProblem().isEmpty()) << second->getStateTakesProblem();
    EXPECT_EQ (second->getCaptureStats().storedSamples, 10);
    EXPECT_EQ (second->getActiveVelocityColumns(), 4);
    EXPECT_EQ (second->getEngine().unsavedTakes(), 2) << "the two beyond the matrix were never saved";

    const auto a = original->getMatrixSnapshot(), b = second->getMatrixSnapshot();

    // All twelve cells of the 6 by 2 grid are compared, including those outside the active 4 by 2.
    for (int column = 0; column < 6; ++column)
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ (b.cell (column, row).peak, a.cell (column, row).peak) << column << "," << row;

    // Both instances save the same file names with the same bytes.
    EXPECT_EQ (savedFiles (*second), before);

    // The restored state is the state: taken again, it is the same bytes.
    EXPECT_EQ (stateOf (*second), state);

    // The XML part stays as before, readable alone; the takes follow it, compressed.
    const auto xml = getXmlFromBinaryOf (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 5);
    // The bound is 10 × 2 × 4 × 48000 / 2 = 1,920,000 bytes, which the takes part must stay under.
    EXPECT_LT (state.getSize() - takesOffset (state), 10u * 2u * 4u * 48000u / 2u);
}

TEST (PluginState, AStateWithoutTakesLeavesTheTakesAlone)
{
    auto processor = processorWithTakes ({ 0.3f, 0.6f });

    // Written before takes were kept: only the settings change.
    restore (*processor, stateWith ({ { "columns", "3" } }));
    EXPECT_EQ (processor->getActiveVelocityColumns(), 3);
    // The two takes recorded above are still there.
    EXPECT_EQ (processor->getCaptureStats().storedSamples, 2);

    // Written with no takes: the matrix is emptied, as it was in the project.
    const auto empty = stateOf (*makeProcessor (48000.0));
    restore (*processor, empty);
    EXPECT_EQ (processor->getCaptureStats().storedSamples, 0);
}

TEST (PluginState, DamagedTakesAreRefusedWholeWithTheSettingsStillApplied)
{
    auto source = processorWithTakes ({ 0.3f, 0.6f, 0.9f });
    source->setMatrixDimensions (5, 1);
    const auto state = stateOf (*source);
    const auto offset = takesOffset (state);

    auto flipped = state;
    // XOR with 0x20 flips one bit two thirds of the way into the takes part.
    static_cast<char*> (flipped.getData())[offset + (state.getSize() - offset) * 2 / 3] ^= 0x20;
    auto forged = state;
    static_cast<char*> (forged.getData())[offset + 6] = 40; // forty takes

    struct Case { const char* what; juce::MemoryBlock bytes; };
    // Every case must fail the same way: a flipped bit, a cut at half the takes part, a cut 5
    // bytes past the offset, and a forged take count.
    const Case cases[] = {
        { "a bit flipped in the last take", flipped },
        { "cut short inside the takes", juce::MemoryBlock (state.getData(), offset + (state.getSize() - offset) / 2) },
        { "cut right after the mark", juce::MemoryBlock (state.getData(), offset + 5) },
        { "more takes than a matrix holds", forged },
    };

    for (const auto& c : cases)
    {
        // The target already holds two takes, so a refusal shows as those two remaining rather
        // than as an empty matrix.
        auto target = processorWithTakes ({ 0.5f, 0.2f });
        restore (*target, c.bytes);
        // The XML settings are applied even though the takes are refused.
        EXPECT_EQ (target->getActiveVelocityColumns(), 5) << c.what << ": the settings are applied";
        EXPECT_EQ (target->getActiveRoundRobinRows(), 1) << c.what;
        EXPECT_EQ (target->getCaptureStats().storedSamples, 2) << c.what << ": the takes are left as they were";
        EXPECT_TRUE (target->getStateTakesProblem().isNotEmpty()) << c.what;
        // The notice is the same fixed text for every kind of damage.
        EXPECT_EQ (target->takeNotice(), Processor::takesNotRestoredText) << c.what;
    }
}

TEST (PluginState, TheAppsStateHoldsItsSettingsOnly)
{
    // The wrapper type is taken by the next processor constructed; resetting it right after keeps
    // later processors in this program from being built as the app too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto app = std::make_unique<Processor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // The rate and block size are set by hand here, because makeProcessor would construct a
    // processor of its own.
    app->setRateAndBufferSizeDetails (48000.0, 256);
    app->prepareToPlay (48000.0, 256);

    for (int i = 0; i < 3; ++i)
        app->getEngine().storeCapture (burst (2, 48000.0, 0.3f + 0.2f * static_cast<float> (i), 0.06));

    const auto state = stateOf (*app);
    // Equal sizes mean nothing follows the XML and its terminating zero.
    EXPECT_EQ (state.getSize(), takesOffset (state)) << "the app keeps its takes in a folder of its own";

    // And a plug-in's state with takes does not put them into the app.
    const auto withTakes = stateOf (*processorWithTakes ({ 0.5f }));
    restore (*app, withTakes);
    // The app's own three takes remain, so takes carried in a plug-in state are ignored.
    EXPECT_EQ (app->getCaptureStats().storedSamples, 3);
}
