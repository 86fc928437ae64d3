// The instrument files a save writes beside the WAV files, and the played note they are built on.

#include "engine/EngineTestSupport.h"
#include "engine/NoteFinder.h"
#include "engine/instruments/HydrogenKit.h"
#include "engine/instruments/InstrumentWriters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel;
using namespace corvel::test;

namespace
{
    /** A take with a clear pitch: a decaying sawtooth-like tone. */
    juce::AudioBuffer<float> tone (double rate, double frequency, float amplitude, int channels = 2, double seconds = 0.8)
    {
        // The length in samples is seconds times rate, so the default 0.8 s at 48 kHz gives 38400
        // samples per channel.
        juce::AudioBuffer<float> buffer (channels, static_cast<int> (seconds * rate));

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Time in seconds of sample i; the harmonics and both envelopes below are functions of
            // it.
            const auto t = i / rate;
            double v = 0.0;

            // Six harmonics, each at amplitude 1/harmonic, form a band-limited sawtooth whose
            // strongest partial is the fundamental, so the pitch found should be `frequency`.
            for (int harmonic = 1; harmonic <= 6; ++harmonic)
                v += std::sin (juce::MathConstants<double>::twoPi * frequency * harmonic * t) / harmonic;

            // The tone fades in linearly over its first 2 ms and then decays with a 0.5 s time
            // constant. At t = 1 ms the fade-in factor is 0.5, and at the end of 0.8 s the decay
            // factor is exp(-1.6), about 0.20.
            const auto sample = static_cast<float> (amplitude * 0.6 * v * std::exp (-t / 0.5) * juce::jmin (1.0, t / 0.002));

            // Every channel gets the same sample, so multichannel takes hold identical channels.
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, sample);
        }

        return buffer;
    }

    // A drum-like take: 0.4 s of uniform noise in [-amplitude, amplitude) with a 60 ms decay. The
    // seed makes each call repeatable while different seeds give different takes.
    juce::AudioBuffer<float> noiseHit (double rate, float amplitude, int seed, int channels = 2)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (channels, static_cast<int> (0.4 * rate));

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // By the last sample, at 0.4 s, the decay factor is exp(-0.4 / 0.06), about 0.0013 of
            // the starting amplitude.
            const auto sample = amplitude * (2.0f * random.nextFloat() - 1.0f) * std::exp (-static_cast<float> (i / rate) / 0.06f);

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, sample);
        }

        return buffer;
    }

    juce::String read (const juce::File& file) { return file.loadFileAsString(); }

    // Keeps, in their order, the lines that begin with `start`. The tests use it to pull the
    // `<group>` and `<region>` header lines out of the SFZ text.
    juce::StringArray linesStarting (const juce::String& text, const juce::String& start)
    {
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (start))
                lines.add (line);

        return lines;
    }
}

// The expected ranges cover 1 to 127 with no gaps or overlaps. Each layer is 127 / n wide and the
// last takes the remainder: for 6, 127 / 6 = 21, so the bounds step by 21 and the last layer spans
// 106 to 127. Note names use MIDI 60 as C4 and sharps for black keys.
TEST (InstrumentFiles, VelocityLayersSplitOneTo127)
{
    EXPECT_EQ (Instrument::velocitySplit (1), (std::vector<std::pair<int, int>> { { 1, 127 } }));
    EXPECT_EQ (Instrument::velocitySplit (2), (std::vector<std::pair<int, int>> { { 1, 63 }, { 64, 127 } }));
    EXPECT_EQ (Instrument::velocitySplit (3), (std::vector<std::pair<int, int>> { { 1, 42 }, { 43, 84 }, { 85, 127 } }));
    EXPECT_EQ (Instrument::velocitySplit (6), (std::vector<std::pair<int, int>> { { 1, 21 }, { 22, 42 }, { 43, 63 },
                                                                                 { 64, 84 }, { 85, 105 }, { 106, 127 } }));
    EXPECT_EQ (noteName (60), "C4");
    EXPECT_EQ (noteName (57), "A3");
    EXPECT_EQ (noteName (61), "C#4");
}

TEST (InstrumentFiles, AFullSetOfDrumTakesBecomesSixLayersOfAlternatingPairs)
{
    // Twelve takes are expected to fill the matrix, as the "12 / 12" in the save message below
    // requires.
    auto engine = makeEngine (48000.0);

    // Amplitudes rise from 0.05 to 0.82 in steps of 0.07, and each take gets its own noise seed.
    for (int i = 0; i < 12; ++i)
        engine->storeCapture (noiseHit (48000.0, 0.05f + 0.07f * static_cast<float> (i), i));

    // A played note of -1 marks the set as unpitched. That is why the groups below span every key
    // without a key centre.
    ASSERT_EQ (engine->getMatrixSnapshot().playedNote, -1); // drums: unpitched

    TemporaryFolder temp;
    const auto result = engine->saveSet (temp.folder, "kick");
    ASSERT_TRUE (result.success) << result.message;
    // Two instrument files are expected: SFZ and Decent Sampler, the default formats described at
    // the end of the settings test.
    EXPECT_EQ (result.message, "Saved 12 / 12 WAV files, 2 / 2 instrument files");

    const auto sfz = read (temp.folder.getChildFile ("kick.sfz"));
    // With no velocity tracking and one-shot playback, each hit plays at its recorded level and to
    // its end.
    EXPECT_TRUE (sfz.contains ("amp_veltrack=0"));
    EXPECT_TRUE (sfz.contains ("loop_mode=one_shot"));

    // One `<group>` per velocity layer, six here, in layer order.
    const auto groups = linesStarting (sfz, "<group>");
    ASSERT_EQ (groups.size(), 6);
    const auto split = Instrument::velocitySplit (6);

    for (int layer = 0; layer < 6; ++layer)
    {
        const auto& group = groups[layer];
        EXPECT_TRUE (group.contains ("lokey=0 hikey=127")) << group;
        EXPECT_TRUE (group.contains ("pitch_keytrack=0")) << group; // every key plays the hit unchanged
        // Each group's velocity bounds must match the same split the engine uses for six layers.
        EXPECT_TRUE (group.contains ("lovel=" + juce::String (split[static_cast<size_t> (layer)].first) + " hivel="
                                     + juce::String (split[static_cast<size_t> (layer)].second))) << group;
        // Two takes per layer become a round-robin sequence of two.
        EXPECT_TRUE (group.contains ("seq_length=2")) << group;
    }

    const auto regions = linesStarting (sfz, "<region>");
    ASSERT_EQ (regions.size(), 12);
    // Sample files are named base_vLL_rrTT.wav. Regions run layer by layer, so the first is layer
    // 1 take 1 and the twelfth is layer 6 take 2.
    EXPECT_EQ (regions[0], "<region> seq_position=1 sample=kick_v01_rr01.wav");
    EXPECT_EQ (regions[11], "<region> seq_position=2 sample=kick_v06_rr02.wav");

    // Every file named exists.
    for (const auto& region : regions)
        EXPECT_TRUE (temp.folder.getChildFile (region.fromFirstOccurrenceOf ("sample=", false, false)).existsAsFile()) << region;

    // The Decent Sampler preset is parsed as XML and must mirror the SFZ: six groups of two
    // samples each.
    const auto preset = juce::XmlDocument::parse (read (temp.folder.getChildFile ("kick.dspreset")));
    ASSERT_NE (preset, nullptr);
    ASSERT_TRUE (preset->hasTagName ("DecentSampler"));
    auto* groupsElement = preset->getChildByName ("groups");
    ASSERT_NE (groupsElement, nullptr);
    EXPECT_EQ (groupsElement->getNumChildElements(), 6);

    for (auto* group : groupsElement->getChildIterator())
    {
        EXPECT_EQ (group->getStringAttribute ("ampVelTrack"), "0");
        EXPECT_EQ (group->getStringAttribute ("seqMode"), "round_robin");
        EXPECT_EQ (group->getNumChildElements(), 2);
        // The second sample in each group takes the second round-robin slot.
        EXPECT_EQ (group->getChildElement (1)->getIntAttribute ("seqPosition"), 2);
        EXPECT_TRUE (temp.folder.getChildFile (group->getChildElement (0)->getStringAttribute ("path")).existsAsFile());
    }
}

TEST (InstrumentFiles, OnlyColumnsWithAudioAreLayersAndASingleTakeHasNoSequence)
{
    auto engine = makeEngine (44100.0, 1);
    // With six columns of two, the three takes below fill column 1 with two takes and column 2
    // with one, leaving four columns empty.
    engine->setMatrixDimensions (6, 2);

    // Three tones at 220 Hz with rising amplitudes give the set a clear pitch.
    for (auto amplitude : { 0.2f, 0.3f, 0.5f })
        engine->storeCapture (tone (44100.0, 220.0, amplitude, 1));

    TemporaryFolder temp;
    ASSERT_TRUE (engine->saveSet (temp.folder, "bass").success);

    // Two columns hold audio: column 1 both takes, column 2 one.
    const auto sfz = read (temp.folder.getChildFile ("bass.sfz"));
    const auto groups = linesStarting (sfz, "<group>");
    ASSERT_EQ (groups.size(), 2);
    // Only two columns hold audio, so the velocity range is split in two (1 to 63, 64 to 127)
    // rather than six ways.
    EXPECT_TRUE (groups[0].contains ("lovel=1 hivel=63 seq_length=2")) << groups[0];
    EXPECT_TRUE (groups[1].contains ("lovel=64 hivel=127")) << groups[1];
    // A layer with a single take gets no round-robin opcodes at all.
    EXPECT_FALSE (groups[1].contains ("seq_")) << groups[1];
    // The third region is layer 2's only take, so it carries no seq_position.
    EXPECT_EQ (linesStarting (sfz, "<region>")[2], "<region> sample=bass_v02_rr01.wav");

    // Pitched: across the keyboard, centred on the note played.
    EXPECT_EQ (engine->getMatrixSnapshot().playedNote, 57);
    // 220 Hz is A3, which is MIDI 57 (69 minus 12 for one octave down). The zone still spans every
    // key, with that note as its centre.
    EXPECT_TRUE (groups[0].contains ("lokey=0 hikey=127 pitch_keycenter=57 lovel")) << groups[0];
    // The 0.8 s tone still sounds at the end of its take (about 0.2 of its start level), so it
    // follows note-off rather than playing one-shot.
    EXPECT_TRUE (sfz.contains ("loop_mode=no_loop"));

    const auto preset = juce::XmlDocument::parse (read (temp.folder.getChildFile ("bass.dspreset")));
    // Group 1 is the single-take layer, which must carry no sequence mode in the preset either.
    auto* single = preset->getChildByName ("groups")->getChildElement (1);
    EXPECT_FALSE (single->hasAttribute ("seqMode"));
    EXPECT_EQ (single->getChildElement (0)->getIntAttribute ("rootNote"), 57);
}

TEST (InstrumentFiles, ThePlayedNoteIsFoundOrCalledUnpitched)
{
    struct Case { double rate; double frequency; int note; };
    // Expected notes follow 69 + 12 log2(f / 440). For example, 77.78 Hz gives log2 of about -2.5,
    // so 69 - 30 = 39, and 880 Hz gives 81. The rates vary to show the result does not depend on
    // the sample rate.
    const Case pitched[] = { { 48000.0, 261.63, 60 }, { 44100.0, 110.0, 45 }, { 96000.0, 880.0, 81 }, { 48000.0, 77.78, 39 } };

    for (const auto& c : pitched)
        EXPECT_EQ (NoteFinder::nearestNote (NoteFinder::findPitch (tone (c.rate, c.frequency, 0.5f), c.rate)), c.note)
            << c.frequency << " Hz at " << c.rate;

    // A findPitch result of 0 means no pitch: noise, silence, and a 20 ms tone that holds under
    // nine periods of 440 Hz all give it.
    EXPECT_EQ (NoteFinder::findPitch (noiseHit (48000.0, 0.7f, 3), 48000.0), 0.0f);
    EXPECT_EQ (NoteFinder::findPitch (silence (2, 48000), 48000.0), 0.0f);
    EXPECT_EQ (NoteFinder::findPitch (tone (48000.0, 440.0, 0.5f, 2, 0.02), 48000.0), 0.0f); // too short to tell

    // Percussion in a take of 1.5 s: its pitch (falling from `from` to `to` Hz as it decays with
    // time constant `decay`) and a fourth partial, as a marimba bar has.
    const auto struck = [] (double from, double to, double decay)
    {
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> buffer (1, static_cast<int> (1.5 * rate));
        // Phase is accumulated per sample, so a gliding frequency stays continuous. Evaluating
        // sin(2π f t) with a changing f would jump in phase.
        double phase = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = i / rate;
            // The frequency glides exponentially from `from` to `to`, with the same time constant
            // as the amplitude decay.
            const auto frequency = to + (from - to) * std::exp (-t / decay);
            phase += juce::MathConstants<double>::twoPi * frequency / rate;
            const auto envelope = 0.5 * std::exp (-t / decay) * juce::jmin (1.0, t / 0.001);
            // The fourth partial at 0.3 of the fundamental's level gives the hit its second
            // component.
            buffer.setSample (0, i, static_cast<float> (envelope * (std::sin (phase) + 0.3 * std::sin (4.0 * phase))));
        }

        return buffer;
    };

    struct Struck { const char* name; double from, to, decay; int note; };
    // 523.25 Hz is C5 (72) and 41.2 Hz is E1 (28). The 45 Hz kick and the falling tom are both
    // expected to be called unpitched.
    const Struck hits[] = {
        { "a marimba's short note, silent for most of the take", 523.25, 523.25, 0.08, 72 },
        { "a low bass note, held", 41.2, 41.2, 2.0, 28 },
        { "a kick: a few periods of a low tone", 45.0, 45.0, 0.05, -1 },
        { "a tom whose pitch falls as it rings", 120.0, 105.0, 0.4, -1 },
    };

    for (const auto& h : hits)
    {
        const auto pitch = NoteFinder::findPitch (struck (h.from, h.to, h.decay), 48000.0);
        // An unpitched result is mapped to -1 so that one comparison covers both kinds of case.
        EXPECT_EQ (pitch > 0.0f ? NoteFinder::nearestNote (pitch) : -1, h.note) << h.name << ": " << pitch << " Hz";
    }

    // The instrument's note: what most takes agree on.
    EXPECT_EQ (NoteFinder::playedNote ({ 440.0f, 441.0f, 0.0f, 439.0f }), 69);
    // A single pitched take among four is not enough to name a note, and neither are two takes
    // that disagree or no takes at all.
    EXPECT_EQ (NoteFinder::playedNote ({ 440.0f, 0.0f, 0.0f, 0.0f }), -1);
    EXPECT_EQ (NoteFinder::playedNote ({ 440.0f, 660.0f }), -1);
    EXPECT_EQ (NoteFinder::playedNote ({}), -1);
}

TEST (InstrumentFiles, NamesTheFormatsCannotHoldAreSavedWithoutThoseCharacters)
{
    auto engine = makeEngine (48000.0);
    engine->storeCapture (noiseHit (48000.0, 0.5f, 1));

    struct Case { const char* requested; const char* saved; bool noted; };
    const Case cases[] = {
        { "snare top", "snare top", false },   // spaces are fine everywhere
        { "a=b", "a_b", true },
        { "cost $5", "cost _5", true },
        { "x<y", "xy", true },                 // not even a file name can hold '<'
        { "hats//open", "hatsopen", true },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        // The same engine and take are saved into a fresh folder for each name, so earlier saves
        // cannot affect a case.
        const auto result = engine->saveSet (temp.folder, c.requested);
        EXPECT_TRUE (result.success) << c.requested << ": " << result.message;
        EXPECT_EQ (result.baseName, c.saved);
        // The "saved as" note appears exactly when the base name had to change.
        EXPECT_EQ (result.message.contains ("saved as"), c.noted) << result.message;
        EXPECT_TRUE (temp.folder.getChildFile (juce::String (c.saved) + "_v01_rr01.wav").existsAsFile()) << c.requested;

        const auto sfz = read (temp.folder.getChildFile (juce::String (c.saved) + ".sfz"));
        const auto sample = linesStarting (sfz, "<region>")[0].fromFirstOccurrenceOf ("sample=", false, false);
        EXPECT_EQ (sample, juce::String (c.saved) + "_v01_rr01.wav");
        // The sample name in the SFZ must hold none of the characters the cases removed.
        EXPECT_FALSE (sample.containsAnyOf ("=<$")) << sample;
    }
}

TEST (InstrumentFiles, HydrogenKitCollectsOneInstrumentPerSoundAndReplacesByName)
{
    auto engine = makeEngine (48000.0);
    // Only the Hydrogen kit is written. Every save below goes into one folder and so shares one
    // drumkit.xml.
    engine->setInstrumentFormats (instrumentFormat::hydrogen);
    TemporaryFolder temp;

    const auto kitFile = temp.folder.getChildFile ("drumkit.xml");
    const auto save = [&] (const juce::String& name, int hits)
    {
        // Clearing first means each save holds only that sound's takes.
        engine->clearSamples();

        for (int i = 0; i < hits; ++i)
            engine->storeCapture (noiseHit (48000.0, 0.1f + 0.1f * static_cast<float> (i), i));

        return engine->saveSet (temp.folder, name);
    };

    ASSERT_TRUE (save ("kick", 4).success);
    ASSERT_TRUE (save ("snare", 3).success);
    ASSERT_TRUE (save ("hats", 1).success);
    // The kit text is kept so the test can show that saving "snare" again changes the file.
    const auto before = read (kitFile);
    ASSERT_TRUE (save ("snare", 6).success);

    const auto kit = juce::XmlDocument::parse (kitFile);
    ASSERT_NE (kit, nullptr);
    EXPECT_TRUE (kit->hasTagName ("drumkit_info"));
    EXPECT_EQ (kit->getStringAttribute ("xmlns"), "http://www.hydrogen-music.org/drumkit");
    EXPECT_EQ (kit->getChildByName ("name")->getAllSubText(), temp.folder.getFileName());

    juce::StringArray names;
    auto* list = kit->getChildByName ("instrumentList");

    for (auto* instrument : list->getChildWithTagNameIterator ("instrument"))
        names.add (instrument->getChildByName ("name")->getAllSubText());

    // Resaving "snare" replaces its instrument in place: the kit keeps three names in their first
    // order instead of adding a fourth.
    EXPECT_EQ (names, juce::StringArray ({ "kick", "snare", "hats" }));

    // The snare now has 6 takes in 3 layers of two, in turn, at the recorded level.
    auto* snare = list->getChildElement (1);
    // The snare's id is 1, matching its position in the list.
    EXPECT_EQ (snare->getChildByName ("id")->getAllSubText(), "1");
    EXPECT_EQ (snare->getChildByName ("sampleSelectionAlgo")->getAllSubText(), "ROUND_ROBIN");
    EXPECT_EQ (snare->getChildByName ("applyVelocity")->getAllSubText(), "false");
    auto* component = snare->getChildByName ("instrumentComponent");
    // Six layer children are expected alongside two other elements.
    ASSERT_EQ (component->getNumChildElements(), 2 + 6);
    // Children 2 and 3 are the first round-robin pair, so they share a velocity maximum.
    EXPECT_EQ (component->getChildElement (2)->getChildByName ("max")->getAllSubText(), component->getChildElement (3)->getChildByName ("max")->getAllSubText());
    // The last layer has a maximum of 1, and velocity is not applied, so loud takes keep their
    // recorded level.
    EXPECT_EQ (component->getChildElement (7)->getChildByName ("max")->getAllSubText(), "1");
    // A sound with one take is selected by velocity rather than round robin.
    EXPECT_EQ (list->getChildElement (2)->getChildByName ("sampleSelectionAlgo")->getAllSubText(), "VELOCITY"); // one take
    EXPECT_NE (before, read (kitFile));

    // A file of that name that is not a drum kit is left as it is, and so is one that JUCE's
    // parser must never see (invalid UTF-8 reads past the end; this instruction loops it forever).
    const std::string notKits[] = {
        "<html>not a kit</html>",
        "<drumkit_info><instrumentList/>\xff\xfe</drumkit_info>",
        R"(<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audio/etup">
    <DEVICESETUP subdevType="Corvel test devices" audioO=tputDeviceN<?xml version="1.0" ame="Studio IntRTIES>
  <VALUE name="audio/etup">
    <DEVICESETUP subdevTypg="UTF-8"?>#

<PROPERTIES>e="Corve(l test devi<PROPERTIES>
  <VALUE name="audio/encoding="UTF-8"?>

<PROPERetupTIES>
"  )",
    };

    // Each content that is not a drum kit is written over drumkit.xml. The save must then fail,
    // say so, and leave those exact bytes in place.
    for (const auto& notAKit : notKits)
    {
        kitFile.replaceWithData (notAKit.data(), notAKit.size());
        const auto refused = save ("tom", 2);
        EXPECT_FALSE (refused.success) << notAKit;
        EXPECT_TRUE (refused.message.contains ("drumkit.xml was left as it was")) << refused.message;
        juce::MemoryBlock after;
        kitFile.loadFileAsData (after);
        EXPECT_TRUE (after == juce::MemoryBlock (notAKit.data(), notAKit.size()));
        // The tom's WAV file is still written even though the kit is refused.
        EXPECT_TRUE (temp.folder.getChildFile ("tom_v01_rr01.wav").existsAsFile());
    }
}

TEST (InstrumentFiles, NothingIsHalfWrittenWhenTheFolderCannotBeWritten)
{
    auto engine = makeEngine (48000.0);
    // All formats are requested, which is why the message counts three instrument files.
    engine->setInstrumentFormats (instrumentFormat::all);
    engine->storeCapture (noiseHit (48000.0, 0.5f, 1));

    TemporaryFolder temp;
    SetExporter::Result result;

    {
        // The size limit lasts only for this block, so the checks below run without it.
        const FileSizeLimit full (100); // a full disk, whoever runs the test
        result = engine->saveSet (temp.folder, "kick");
    }

    EXPECT_FALSE (result.success);
    // A failed WAV file stops every instrument file, since they would name samples that do not
    // exist.
    EXPECT_EQ (result.message, "Saved 0 / 1 WAV files, 0 / 3 instrument files: the disk is full (kick_v01_rr01.wav) "
                               "(no instrument files, as not every WAV file was saved)");
    // Nothing at all may be left in the folder, not even a partial WAV file.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (InstrumentFiles, OneFileThatCannotBeWrittenLeavesTheOthersWrittenAndIsSaid)
{
    // The writer every save and every sliced instrument uses: a folder where the SFZ file's name
    // is taken by a folder.
    Instrument instrument;
    instrument.name = "pad";
    // One zone over keys 0 to 127 with root 60, holding one layer from velocity 1 to 127 with a
    // single take, pad_001.wav.
    instrument.zones.push_back ({ 0, 127, 60, true, { { 1, 127, { juce::String ("pad_001.wav") }, {}, {} } } });

    TemporaryFolder temp;
    // A folder named pad.sfz makes writing the SFZ file fail while the preset can still be
    // written.
    ASSERT_TRUE (temp.folder.getChildFile ("pad.sfz").createDirectory());

    // The default formats ask for two files. One failure is reported under its own file name, and
    // the other file is still written.
    const auto files = SetExporter::writeInstrumentFiles (instrument, temp.folder, "pad", instrumentFormat::defaults);
    EXPECT_EQ (files.asked, 2);
    EXPECT_EQ (files.written, juce::StringArray ("pad.dspreset"));
    ASSERT_EQ (files.problems.size(), 1);
    EXPECT_TRUE (files.problems[0].startsWith ("pad.sfz: ")) << files.problems[0];
    EXPECT_TRUE (temp.folder.getChildFile ("pad.dspreset").existsAsFile());

    // With no formats, nothing is asked for.
    EXPECT_EQ (SetExporter::writeInstrumentFiles (instrument, temp.folder, "pad", instrumentFormat::none).asked, 0);
}

TEST (InstrumentFiles, FormatsAreSavedWithTheSettings)
{
    for (const auto formats : { instrumentFormat::none, instrumentFormat::hydrogen, instrumentFormat::all, instrumentFormat::defaults })
    {
        EngineSettings settings;
        settings.instrumentFormats = formats;
        EngineSettings restored;
        // Each format set must survive a round trip through XML unchanged.
        ASSERT_TRUE (EngineSettings::fromXml (*settings.toXml(), restored));
        EXPECT_EQ (restored.instrumentFormats, formats) << instrumentFormat::toList (formats);
    }

    // An element with only the state tag carries no formats at all.
    juce::XmlElement old (state::tag);
    EngineSettings restored;
    // Starting from none shows that fromXml itself filled in the defaults.
    restored.instrumentFormats = instrumentFormat::none;
    ASSERT_TRUE (EngineSettings::fromXml (old, restored));
    EXPECT_EQ (restored.instrumentFormats, instrumentFormat::defaults); // a state from before the files existed

    int formats = 0;
    // The list parser accepts spaces after commas and any letter case.
    EXPECT_TRUE (instrumentFormat::fromList ("sfz, Hydrogen", formats));
    EXPECT_EQ (formats, instrumentFormat::sfz | instrumentFormat::hydrogen);
    // An unknown name makes the whole list fail.
    EXPECT_FALSE (instrumentFormat::fromList ("sfz,mp3", formats));
    EXPECT_EQ (instrumentFormat::describe (instrumentFormat::defaults), "SFZ, Decent Sampler");
}

TEST (InstrumentFiles, APitchedSoundThatDiesAwayInItsTakePlaysToItsEnd)
{
    // A marimba's or a plucked string's note, captured whole, rings out whatever the note-off; a
    // note still sounding at the end of its capture (the last test's bass) follows note-off.
    struct Case { const char* what; double seconds; const char* loopMode; };
    // With a 0.5 s decay, a 3 s tone falls to exp(-6), about 0.0025 of its start, so it is treated
    // as ringing out. At 0.8 s it still holds about 0.2 and so follows note-off.
    const Case cases[] = {
        { "rings out in its take", 3.0, "loop_mode=one_shot" },
        { "still sounding at its end", 0.8, "loop_mode=no_loop" },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngine (48000.0, 1);
        engine->storeCapture (tone (48000.0, 220.0, 0.5f, 1, c.seconds));
        // 220 Hz is found as MIDI 57 whatever the take's length.
        ASSERT_EQ (engine->getMatrixSnapshot().playedNote, 57) << c.what;

        TemporaryFolder temp;
        ASSERT_TRUE (engine->saveSet (temp.folder, "mallet").success) << c.what;
        const auto sfz = read (temp.folder.getChildFile ("mallet.sfz"));
        EXPECT_TRUE (sfz.contains (c.loopMode)) << c.what << "\n" << sfz;
        EXPECT_TRUE (sfz.contains ("pitch_keycenter=57 lovel")) << c.what;   // and still across the keyboard
    }
}

TEST (InstrumentFiles, LoopsAndReleasesAreWrittenInEveryFormat)
{
    Instrument instrument;
    instrument.name = "organ";
    Instrument::Zone zone;
    zone.rootKey = 48;
    Instrument::Layer layer;
    // The first take is built with a loop and release. The second is built from its path alone and
    // so carries neither.
    Instrument::Sample looped ("samples/c3.wav");
    // The loop spans samples 4800 to 52799, which is 48000 samples.
    looped.loop = std::pair { 4800, 52799 };
    looped.release = 0.25f;
    layer.takes = { looped, juce::String ("samples/c3_rr2.wav") };
    zone.layers.push_back (layer);
    instrument.zones.push_back (zone);

    // writeSfz returns the text itself, so no files are involved.
    const auto regions = linesStarting (writeSfz (instrument), "<region>");
    ASSERT_EQ (regions.size(), 2);
    // Loop and release opcodes come after seq_position and before the sample, and the release is
    // written with three decimals.
    EXPECT_EQ (regions[0], "<region> seq_position=1 loop_mode=loop_continuous loop_start=4800 loop_end=52799 ampeg_release=0.250 sample=samples/c3.wav");
    EXPECT_EQ (regions[1], "<region> seq_position=2 sample=samples/c3_rr2.wav");

    const auto preset = juce::XmlDocument::parse (writeDecentSampler (instrument));
    ASSERT_NE (preset, nullptr);
    const auto* sample = preset->getChildByName ("groups")->getChildElement (0)->getChildElement (0);
    EXPECT_EQ (sample->getIntAttribute ("loopStart"), 4800);
    EXPECT_EQ (sample->getIntAttribute ("loopEnd"), 52799);
    EXPECT_EQ (sample->getStringAttribute ("loopEnabled"), "true");
    EXPECT_EQ (sample->getStringAttribute ("release"), "0.250");
    // The take without a loop gets no loop attributes in the preset.
    EXPECT_FALSE (preset->getChildByName ("groups")->getChildElement (0)->getChildElement (1)->hasAttribute ("loopStart"));

    // A one-shot instrument plays every sample to its end: no loop, no release.
    instrument.oneShot = true;
    // Setting oneShot removes both the loop and the release opcodes even though the sample still
    // holds them.
    EXPECT_FALSE (writeSfz (instrument).contains ("loop_continuous"));
    EXPECT_FALSE (writeSfz (instrument).contains ("ampeg_release"));
}
