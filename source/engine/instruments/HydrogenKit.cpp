// Hydrogen drum kits: one instrument per sound saved into the kit's folder.

#include "engine/instruments/HydrogenKit.h"
#include "engine/SafeFile.h"
#include "engine/XmlTextCheck.h"

namespace corvel::HydrogenKit
{
    namespace
    {
        // The kit's XML namespace. It is set as the xmlns attribute only on a kit built from
        // scratch; a loaded kit keeps the attributes it already had.
        constexpr const char* kitNamespace = "http://www.hydrogen-music.org/drumkit";

        // Appends a new child element named `name` with `text` as its only content. It adds one
        // even when a child of that name exists, so the order of calls is the order of elements in
        // the file.
        void add (juce::XmlElement& parent, const char* name, const juce::String& text)
        {
            parent.createNewChildElement (name)->addTextElement (text);
        }

        // Prints six decimals, then drops trailing zeros and a trailing point: 63.5 / 127 = 0.5
        // gives "0.500000", then "0.5"; 1.0 gives "1.000000", then "1.", then "1".
        juce::String velocityBound (double value)
        {
            return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        }

        // Builds one instrument element from the first zone's layers alone. When the instrument
        // has no zone, the element's component has no layers. The caller takes ownership of the
        // returned element.
        juce::XmlElement* newInstrument (int id, const Instrument& instrument, int componentId)
        {
            auto* element = new juce::XmlElement ("instrument");
            const auto& layers = instrument.zones.empty() ? std::vector<Instrument::Layer>() : instrument.zones.front().layers;
            auto roundRobin = false;

            // Round robin is chosen for the whole instrument as soon as any one layer has more
            // than one take; otherwise Hydrogen picks a layer by velocity.
            for (const auto& layer : layers)
                roundRobin = roundRobin || layer.takes.size() > 1;

            // In the schema's order: Hydrogen rewrites a kit whose elements are out of order.
            add (*element, "id", juce::String (id));
            add (*element, "name", instrument.name);
            add (*element, "volume", "1");
            add (*element, "isMuted", "false");
            add (*element, "isSoloed", "false");
            add (*element, "pan", "0");
            add (*element, "pitchOffset", "0");
            add (*element, "randomPitchFactor", "0");
            add (*element, "gain", "1");
            add (*element, "applyVelocity", "false"); // the layers carry the recorded levels
            add (*element, "filterActive", "false");
            add (*element, "filterCutoff", "1");
            add (*element, "filterResonance", "0");
            add (*element, "Attack", "0");
            add (*element, "Decay", "0");
            add (*element, "Sustain", "1");
            add (*element, "Release", "1000");
            add (*element, "muteGroup", "-1");
            add (*element, "midiOutChannel", "-1");
            // The MIDI output note follows the id from 36, so instrument 0 sends note 36 and
            // instrument 3 sends note 39.
            add (*element, "midiOutNote", juce::String (36 + id));
            add (*element, "isStopNote", "false");
            add (*element, "sampleSelectionAlgo", roundRobin ? "ROUND_ROBIN" : "VELOCITY");
            add (*element, "isHihat", "-1");
            add (*element, "lower_cc", "0");
            add (*element, "higher_cc", "127");

            for (auto* fx : { "FX1Level", "FX2Level", "FX3Level", "FX4Level" })
                add (*element, fx, "0");

            // Every layer goes into a single component, whose id the caller reads from the kit's
            // first drumkit component.
            auto* component = element->createNewChildElement ("instrumentComponent");
            add (*component, "component_id", juce::String (componentId));
            add (*component, "gain", "1");

            // Hydrogen's velocities run 0..1; the bounds lie half a MIDI step outside each layer,
            // so no MIDI velocity falls on one. Every take of a layer has the same bounds: with
            // ROUND_ROBIN Hydrogen plays them in turn.
            for (size_t n = 0; n < layers.size(); ++n)
            {
                const auto& layer = layers[n];
                // With the two layers of velocitySplit (2), (1, 63) and (64, 127), the first spans
                // 0 to 63.5 / 127 = 0.5 and the second 0.5 to 1. The outermost bounds are pinned
                // to 0 and 1 whatever the layers' own velocities.
                const auto min = n == 0 ? 0.0 : (layer.loVel - 0.5) / 127.0;
                const auto max = n + 1 == layers.size() ? 1.0 : (layer.hiVel + 0.5) / 127.0;

                for (const auto& take : layer.takes)
                {
                    auto* entry = component->createNewChildElement ("layer");
                    add (*entry, "filename", take.file);
                    add (*entry, "min", velocityBound (min));
                    add (*entry, "max", velocityBound (max));
                    add (*entry, "gain", "1");
                    add (*entry, "pitch", "0");
                }
            }

            return element;
        }

        // The first child with the given tag, or null when there is none. Each caller checks for
        // null, so a missing element falls back to a default or to a newly created element.
        juce::XmlElement* childNamed (const juce::XmlElement& parent, const char* name)
        {
            return parent.getChildByName (name);
        }
    }

    // Returns a new tree that the caller owns. An existing kit is copied into it and not changed
    // itself, and kitName is used only when a new kit is built.
    std::unique_ptr<juce::XmlElement> withInstrument (const juce::XmlElement* existingKit, const juce::String& kitName,
                                                      const Instrument& instrument)
    {
        std::unique_ptr<juce::XmlElement> kit;

        if (existingKit != nullptr)
        {
            kit = std::make_unique<juce::XmlElement> (*existingKit);
        }
        else
        {
            kit = std::make_unique<juce::XmlElement> ("drumkit_info");
            kit->setAttribute ("xmlns", kitNamespace);
            add (*kit, "name", kitName);
            add (*kit, "author", "Corvel");
            add (*kit, "info", "Recorded with Corvel");
            add (*kit, "license", "");
            add (*kit, "image", "");
            add (*kit, "imageLicense", "");

            auto* components = kit->createNewChildElement ("componentList");
            auto* main = components->createNewChildElement ("drumkitComponent");
            add (*main, "id", "0");
            add (*main, "name", "Main");
            add (*main, "volume", "1");
            kit->createNewChildElement ("instrumentList");
        }

        // The component id stays 0 when the componentList, its first drumkitComponent or that
        // component's id is missing.
        auto componentId = 0;

        if (auto* components = childNamed (*kit, "componentList"))
            if (auto* first = childNamed (*components, "drumkitComponent"))
                if (auto* id = childNamed (*first, "id"))
                    componentId = id->getAllSubText().getIntValue();

        auto* list = childNamed (*kit, "instrumentList");

        // A copied kit without an instrument list gets an empty one appended at its end.
        if (list == nullptr)
            list = kit->createNewChildElement ("instrumentList");

        // The instrument of the same name is replaced in its place, keeping its id.
        auto nextId = 0;

        // An instrument without an id counts as 0. When no name matches, the new instrument gets
        // one past the highest id seen: ids 0, 1 and 4 give 5, and an empty list gives 0.
        for (auto* existing : list->getChildWithTagNameIterator ("instrument"))
        {
            const auto id = childNamed (*existing, "id") != nullptr ? childNamed (*existing, "id")->getAllSubText().getIntValue() : 0;
            nextId = juce::jmax (nextId, id + 1);

            // The first instrument whose name text equals the new name exactly, case included, is
            // swapped for a rebuilt element under the same id. It keeps its place in the list,
            // while every other setting of the old element is replaced by the defaults above.
            if (childNamed (*existing, "name") != nullptr && childNamed (*existing, "name")->getAllSubText() == instrument.name)
            {
                list->replaceChildElement (existing, newInstrument (id, instrument, componentId));
                return kit;
            }
        }

        list->addChildElement (newInstrument (nextId, instrument, componentId));
        return kit;
    }

    // On false, error names the file and the reason. A file that exists but does not read as a kit
    // is never written to.
    bool addInstrument (const juce::File& folder, const Instrument& instrument, juce::String& error)
    {
        const auto file = folder.getChildFile (fileName);
        std::unique_ptr<juce::XmlElement> existing;

        if (file.existsAsFile())
        {
            // Only plain XML reaches JUCE's parser, which can loop forever on some malformed text.
            juce::MemoryBlock bytes;

            // A file that cannot be loaded, fails the plain-text check or does not parse leaves
            // existing null. The check below turns that into the same not-a-kit error as a wrong
            // root tag.
            if (file.loadFileAsData (bytes) && isPlainXmlText (static_cast<const char*> (bytes.getData()), bytes.getSize()))
                existing = juce::parseXML (bytes.toString());

            if (existing == nullptr || ! existing->hasTagName ("drumkit_info") || existing->getChildByName ("instrumentList") == nullptr)
            {
                error = juce::String (fileName) + " was left as it was: it is not a Hydrogen drum kit";
                return false;
            }
        }

        // The folder's name becomes the kit's name only when no kit file existed yet.
        const auto kit = withInstrument (existing.get(), folder.getFileName(), instrument);
        const auto text = kit->toString();
        // The whole tree, as toString formats it by default, is written as its raw UTF-8 bytes.
        juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());

        if (! writeFileReplacing (file, data))
        {
            error = juce::String (fileName) + " could not be written";
            return false;
        }

        return true;
    }
}
