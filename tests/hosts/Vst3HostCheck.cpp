// A small VST3 host on JUCE's own plug-in hosting classes: loads the built Corvel.vst3, checks
// that it passes audio through, and that a saved state (matrix size and cool-down) comes back in
// a second instance; given a state that holds takes, that they come back in a third, byte for
// byte. Prints what it checked; exit status 0 when everything held.
//
//   corvel-vst3-host-check PATH/TO/Corvel.vst3 [STATE-WITH-TAKES]

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>

namespace
{
    int failures = 0;

    void check (bool condition, const juce::String& what)
    {
        std::cout << (condition ? "ok    " : "FAILED ") << what << std::endl;

        if (! condition)
            ++failures;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats,
                                                     const juce::PluginDescription& description, double rate, int block)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, block, error);
        check (instance != nullptr, "instance created" + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));
        return instance;
    }

    // A VST3 host keeps the plug-in's own state bytes, base64-encoded, in the IComponent element of
    // its "VST3PluginState"; the plug-in's bytes start with Corvel's XML state.
    std::unique_ptr<juce::XmlElement> hostState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock data;
        plugin.getStateInformation (data);
        return juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    }

    /** The plug-in's own state bytes, as the host keeps them. */
    juce::MemoryBlock componentBytes (juce::AudioPluginInstance& plugin)
    {
        const auto host = hostState (plugin);
        auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock bytes;

        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
            return {};

        return bytes;
    }

    juce::String stateAttributes (juce::AudioPluginInstance& plugin)
    {
        const auto bytes = componentBytes (plugin);

        if (bytes.isEmpty())
            return "(no component state)";

        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
        return xml == nullptr ? juce::String ("(no state)")
                              : xml->getTagName() + " columns=" + xml->getStringAttribute ("columns")
                                    + " rows=" + xml->getStringAttribute ("rows")
                                    + " retriggerMs=" + xml->getStringAttribute ("retriggerMs");
    }

    /** Hands the plug-in these state bytes of its own, as a host restoring a project does. */
    void applyComponentBytes (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
    {
        auto host = hostState (plugin);

        if (host == nullptr)
            return;

        if (auto* component = host->getChildByName ("IComponent"))
        {
            component->deleteAllTextElements();
            component->addTextElement (bytes.toBase64Encoding());
        }

        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (*host, data);
        plugin.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    void applyState (juce::AudioPluginInstance& plugin, const juce::XmlElement& corvelState)
    {
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (corvelState, bytes);
        applyComponentBytes (plugin, bytes);
    }
}

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: corvel-vst3-host-check PATH/TO/Corvel.vst3" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile (found, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());
    check (found.size() == 1, "one plug-in in the bundle (" + juce::String (found.size()) + ")");

    if (found.isEmpty())
        return 1;

    const auto& description = *found.getFirst();
    check (description.name == "Corvel", "named Corvel (" + description.name + ")");
    check (! description.isInstrument, "an effect, not an instrument");

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto plugin = load (formats, description, rate, block);

    if (plugin == nullptr)
        return 1;

    check (plugin->getTotalNumInputChannels() == 2 && plugin->getTotalNumOutputChannels() == 2, "stereo in and out");
    plugin->prepareToPlay (rate, block);

    // Clicks in, the same clicks out.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    float largestDifference = 0.0f, largestInput = 0.0f;

    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto value = (i == 17 && b % 4 == 0) ? 0.5f : 0.01f * std::sin (0.05f * static_cast<float> (b * block + i));
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, -value);
        }

        juce::AudioBuffer<float> input;
        input.makeCopyOf (buffer);
        plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                largestDifference = juce::jmax (largestDifference, std::abs (buffer.getSample (c, i) - input.getSample (c, i)));
                largestInput = juce::jmax (largestInput, std::abs (input.getSample (c, i)));
            }
    }

    check (largestInput == 0.5f && largestDifference < 1.0e-6f,
           "input passes through at unity gain (largest difference " + juce::String (largestDifference) + ")");

    // A state with a 3 x 1 matrix and a 120 ms cool-down, saved and restored in a second instance.
    juce::XmlElement wanted ("VANEKO_AUTOSAMPLER_STATE");
    wanted.setAttribute ("columns", 3);
    wanted.setAttribute ("rows", 1);
    wanted.setAttribute ("retriggerMs", 120);
    check (stateAttributes (*plugin) == "VANEKO_AUTOSAMPLER_STATE columns=6 rows=2 retriggerMs=70", "starts at the defaults");
    applyState (*plugin, wanted);
    const auto first = stateAttributes (*plugin);
    check (first == "VANEKO_AUTOSAMPLER_STATE columns=3 rows=1 retriggerMs=120", "state applied: " + first);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    plugin->releaseResources();
    plugin.reset();

    auto second = load (formats, description, rate, block);

    if (second == nullptr)
        return 1;

    check (stateAttributes (*second) == "VANEKO_AUTOSAMPLER_STATE columns=6 rows=2 retriggerMs=70", "a new instance starts at the defaults");
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    check (stateAttributes (*second) == first, "restored in a second instance: " + stateAttributes (*second));

    const auto editor = std::unique_ptr<juce::AudioProcessorEditor> (second->hasEditor() ? second->createEditor() : nullptr);
    check (editor != nullptr && editor->getWidth() == 700 && editor->getHeight() == 304, "the editor is 700 x 304");

    // A project's state with takes: given to one instance, saved by the host, opened in another.
    // What that one gives back holds the same takes, byte for byte (then JUCE's own data).
    if (argc > 2)
    {
        juce::MemoryBlock withTakes;
        check (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).loadFileAsData (withTakes) && ! withTakes.isEmpty(),
               "a state with takes read from " + juce::String (argv[2]));
        applyComponentBytes (*second, withTakes);

        juce::MemoryBlock project;
        second->getStateInformation (project);
        auto third = load (formats, description, rate, block);

        if (third == nullptr)
            return 1;

        third->setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        const auto restored = componentBytes (*third);
        const auto same = restored.getSize() >= withTakes.getSize()
                       && std::memcmp (restored.getData(), withTakes.getData(), withTakes.getSize()) == 0;
        check (same, "takes restored in a third instance, byte for byte (" + juce::String (withTakes.getSize()) + " bytes)");
    }

    std::cout << (failures == 0 ? "all checks passed" : juce::String (failures) + " checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
