/*
 * Loads an LV2 or VST3 instrument plug-in, waits until it sounds, then renders the plan's MIDI
 * through it block by block offline and writes the output to a WAV file. play runs its steps in a
 * fixed order: load; set it non-realtime; set its channels, rate and block size; prepare it; probe
 * it with waitUntilReady; open the writer; then feed it the plan's events from sample 0 through a
 * PlanCursor. The writer is closed before the recorded callback, and the plug-in is released and
 * destroyed last.
 */
#include "PluginPlayer.h"
#include "PlanEvents.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace corvel::PluginPlayer
{
    namespace
    {
        constexpr double probeTimeoutMs = 5000.0;
        constexpr int probeRetryMs = 50;
        // Peak magnitude a probe note must pass to count as sounding.
        constexpr float probeSoundLevel = 1.0e-4f;   // -80 dBFS
        // Peak under which the wait after the probes stops early.
        constexpr float quietLevel = 1.0e-5f;        // -100 dBFS

        // Runs blocks with silent input and returns the peak over the first outputs channels. The
        // MIDI goes out in the first block only, because it is cleared after each block.
        float processSilentBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                   int blocks, int outputs)
        {
            auto loudest = 0.0f;

            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                instance.processBlock (buffer, midi);
                midi.clear();

                for (int ch = 0; ch < outputs; ++ch)
                    loudest = std::max (loudest, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
            }

            return loudest;
        }

        // Some plug-ins load their sounds in the background once they are made (LV2 workers run
        // on a thread of their own until the plug-in is offline). Before the plan, probe notes
        // are played until one sounds (for a few seconds at most), and then left to die away.
        void waitUntilReady (juce::AudioPluginInstance& instance, const SamplingPlan& plan, const Settings& settings, int outputs)
        {
            // processBlock carries both input and output in one buffer, so the buffer needs the
            // larger of the two channel counts.
            const auto channels = std::max (outputs, instance.getTotalNumInputChannels());
            juce::AudioBuffer<float> buffer (channels, settings.blockSize);
            juce::MidiBuffer midi;
            const auto blocksFor = [&settings] (double seconds)
            {
                // Counts whole blocks, at least one: 0.1 s at 48000 Hz in blocks of 256 is 18
                // blocks.
                return std::max (1, static_cast<int> (seconds * settings.sampleRate / settings.blockSize));
            };
            const auto channel = juce::jlimit (1, 16, plan.channel);
            // Uses the first calibration note, or the warm-up note when the plan has none.
            const auto probe = plan.calibration.empty() ? plan.warmUp : plan.calibration.front();
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + probeTimeoutMs;

            if (plan.program > 0)
                midi.addEvent (juce::MidiMessage::programChange (channel, plan.program - 1), 0);

            for (;;)
            {
                // Each try is note-on, 0.1 s of blocks, note-off, then one block. The loop stops
                // at the first try that passes -80 dBFS, or once the deadline has passed even if
                // nothing sounded. It sleeps 50 ms between tries.
                midi.addEvent (juce::MidiMessage::noteOn (channel, probe.key, static_cast<juce::uint8> (probe.velocity)), 0);
                const auto sounded = processSilentBlocks (instance, buffer, midi, blocksFor (0.1), outputs) > probeSoundLevel;
                midi.addEvent (juce::MidiMessage::noteOff (channel, probe.key), 0);
                processSilentBlocks (instance, buffer, midi, 1, outputs);

                if (sounded || juce::Time::getMillisecondCounterHiRes() > deadline)
                    break;

                juce::Thread::sleep (probeRetryMs);
            }

            // Goes out with the first of the waiting blocks. These run in 0.1 s steps until one
            // stays under -100 dBFS or the plan's maxTail is used up.
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);

            for (int waited = 0; waited < blocksFor (plan.maxTail); waited += blocksFor (0.1))
                if (processSilentBlocks (instance, buffer, midi, blocksFor (0.1), outputs) < quietLevel)
                    break;
        }

        std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                         const Settings& settings, juce::String& error)
        {
            // Every format that might hold the identifier adds its descriptions. With several,
            // non-instruments are skipped and the first instrument is made; a lone description is
            // made whatever its kind.
            juce::OwnedArray<juce::PluginDescription> found;

            for (auto* format : formats.getFormats())
                if (format->fileMightContainThisPluginType (plugin))
                    format->findAllTypesForFile (found, plugin);

            for (auto* description : found)
            {
                if (! description->isInstrument && found.size() > 1)
                    continue;

                return formats.createPluginInstance (*description, settings.sampleRate, settings.blockSize, error);
            }

            error = "no LV2 plug-in has this URI and no VST3 bundle is at this path";
            return nullptr;
        }
    }

    juce::Result play (const juce::String& plugin, const SamplingPlan& plan, const Settings& settings, const juce::File& recording,
                       const Events& callbacks)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::LV2PluginFormat());
        formats.addFormat (new juce::VST3PluginFormat());

        juce::String error;
        auto instance = load (formats, plugin, settings, error);

        if (instance == nullptr)
            return juce::Result::fail ("The plug-in " + plugin + " cannot be loaded: " + error);

        const auto outputs = instance->getTotalNumOutputChannels();

        if (outputs < 1)
            return juce::Result::fail (instance->getName() + " has no audio outputs");

        // Only the first two outputs are recorded: the writer is made with this many channels and
        // takes that many from the start of the buffer.
        const auto recorded = std::min (2, outputs);

        if (callbacks.loaded)
            callbacks.loaded (instance->getName(), outputs);

        // Offline: the plug-in may take its time, and LV2 workers then run in line.
        instance->setNonRealtime (true);
        // Sets the layout, rate and block size before prepareToPlay, so the plug-in is prepared
        // for them.
        instance->setPlayConfigDetails (instance->getTotalNumInputChannels(), outputs, settings.sampleRate, settings.blockSize);
        instance->prepareToPlay (settings.sampleRate, settings.blockSize);
        // Probing before the file is opened keeps the probe notes out of the recording.
        waitUntilReady (*instance, plan, settings, outputs);

        // FileOutputStream appends to an existing file, so an old recording is removed first.
        recording.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (recording);

        if (! stream->openedOk())
            return juce::Result::fail ("Cannot write " + recording.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), settings.sampleRate,
                                                                              static_cast<unsigned int> (recorded), 32, {}, 0));

        if (writer == nullptr)
            return juce::Result::fail ("Cannot write " + recording.getFullPathName());

        // The writer owns the stream once it is made. If making it fails above, the unique_ptr
        // still deletes the stream.
        stream.release();

        const auto events = PlanEvents::fromPlan (plan, settings.sampleRate);
        PlanCursor cursor (events);
        // Samples to render: a 60 s plan at 48000 Hz gives 61 × 48000 = 2,928,000, which is 11,437
        // full blocks of 256 and one of 128.
        const auto total = static_cast<juce::int64> (std::ceil ((plan.length + extraSeconds) * settings.sampleRate));
        const auto channels = std::max (outputs, instance->getTotalNumInputChannels());
        juce::AudioBuffer<float> buffer (channels, settings.blockSize);
        juce::MidiBuffer midi;
        auto lastReport = -1;

        for (juce::int64 position = 0; position < total; position += settings.blockSize)
        {
            const auto length = static_cast<int> (std::min<juce::int64> (settings.blockSize, total - position));
            midi.clear();

            // Every event before the block's end goes in at its offset, and a late one at 0.
            cursor.block (position, length, [&midi] (const PlanEvent& event, int offset) { midi.addEvent (event.bytes, event.size, offset); });

            // Shrinks for the last, shorter block without reallocating. The buffer is cleared
            // because the plug-in's inputs get silence.
            buffer.setSize (channels, length, false, false, true);
            buffer.clear();
            instance->processBlock (buffer, midi);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, length))
                return juce::Result::fail ("Cannot write " + recording.getFullPathName() + ": is the disk full?");

            // Progress is reported only when the whole percent changes, so about a hundred times
            // at most.
            const auto percent = static_cast<int> (100 * (position + length) / total);

            if (callbacks.progress && percent != lastReport)
            {
                lastReport = percent;
                callbacks.progress (static_cast<double> (position + length) / static_cast<double> (total));
            }
        }

        // Deleting the writer flushes and closes the file before recorded is called.
        writer.reset();

        if (callbacks.recorded)
            callbacks.recorded();

        instance->releaseResources();
        instance.reset();
        return juce::Result::ok();
    }

    // Searches each format's default folders recursively, leaving out plug-ins that need
    // asynchronous instantiation, and keeps each type marked as an instrument.
    std::vector<Instrument> findInstruments()
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::LV2PluginFormat());
        formats.addFormat (new juce::VST3PluginFormat());
        std::vector<Instrument> found;

        for (auto* format : formats.getFormats())
        {
            for (const auto& identifier : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false))
            {
                juce::OwnedArray<juce::PluginDescription> types;
                format->findAllTypesForFile (types, identifier);

                for (const auto* type : types)
                    if (type->isInstrument)
                        found.push_back ({ format->getName(), type->fileOrIdentifier, type->name });
            }
        }

        std::sort (found.begin(), found.end(), [] (const Instrument& a, const Instrument& b)
        {
            // Natural, case-insensitive order: Synth 2 comes before Synth 10.
            return a.name.compareNatural (b.name, false) < 0;
        });

        return found;
    }
}
