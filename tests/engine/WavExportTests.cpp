/*
 * Checks the engine's WAV export: each filled cell of the take matrix becomes one 24-bit integer
 * WAV named base_vNN_rrNN.wav, and every save reports what it wrote in a message. The helpers
 * build an engine with instrument formats switched off, store synthetic hits of rising level, read
 * the files back through JUCE's WAV reader and list folders in a fixed order. The tests cover
 * clean-up of the typed name, folder creation, replacing earlier files, failed writes under a file
 * size limit, things blocking a file name, and stereo takes collapsed to mono.
 */
#include "engine/EngineTestSupport.h"
#include "engine/WavExporter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace corvel::test;

namespace
{
    // These tests are about the WAV files; the instrument files beside them have tests of their own.
    std::unique_ptr<Engine> wavOnlyEngine (double sampleRate = 44100.0, int channels = 2)
    {
        auto engine = makeEngine (sampleRate, channels);
        // Without this the folder would also hold instrument files, and the exact name lists
        // compared against fileNames would not match.
        engine->setInstrumentFormats (corvel::instrumentFormat::none);
        return engine;
    }

    juce::AudioBuffer<float> hitCapture (int channels, float amplitude)
    {
        // The hit sits between samples 1000 and 3000 of 6000, with silence on both sides, so it is
        // not dropped the way a silent capture is. Channel 0 gets the full sine and every other
        // channel gets it at -0.5, so a two-channel hit counts as real stereo.
        auto capture = silence (channels, 6000);

        for (int c = 0; c < channels; ++c)
            for (int i = 1000; i < 3000; ++i)
                capture.setSample (c, i, amplitude * (c == 0 ? 1.0f : -0.5f) * std::sin (0.05f * static_cast<float> (i)));

        return capture;
    }

    void fill (Engine& engine, int count, int channels = 2)
    {
        // Each take is 0.05 louder than the one before: twelve takes run from 0.1 to 0.65, so no
        // two files hold the same samples.
        for (int i = 0; i < count; ++i)
            engine.storeCapture (hitCapture (channels, 0.1f + 0.05f * static_cast<float> (i)));
    }

    std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // The reader takes ownership of the released stream, because of the true argument. A file
        // that is not a readable WAV gives nullptr, which the tests assert against.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    juce::StringArray fileNames (const juce::File& folder)
    {
        juce::StringArray names;

        // The listing is not recursive and leaves out hidden files, but it includes folders, so an
        // obstacle folder shows up in the list.
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add (file.getFileName());

        // A case-sensitive sort makes the result independent of the order the filesystem returns,
        // so it can be compared with an expected StringArray.
        names.sort (false);
        return names;
    }

    // Writing more than a few bytes fails for this process, as on a full disk (root included).
}

// Twelve takes fill six velocity columns by two round robins. Each file must match its cell's
// stored take to within one 24-bit step, 1 / 8388608.
TEST (WavExport, FullMatrixWritesTwelveNamedTwentyFourBitFiles)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine (48000.0);
    fill (*engine, 12);

    juce::String message;
    ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, "Kick", message));
    EXPECT_EQ (message, "Saved 12 / 12 WAV files");

    juce::StringArray expected;
    // Column index 0..5 becomes v01..v06 and row 0..1 becomes rr01..rr02; the literal "0" is
    // enough here because every number has one digit.
    for (int v = 1; v <= 6; ++v)
        for (int rr = 1; rr <= 2; ++rr)
            expected.add ("Kick_v0" + juce::String (v) + "_rr0" + juce::String (rr) + ".wav");

    EXPECT_EQ (fileNames (temp.folder), expected);

    const auto stored = engine->getStoredSamples();

    for (int column = 0; column < 6; ++column)
    {
        for (int row = 0; row < 2; ++row)
        {
            const auto file = temp.folder.getChildFile (corvel::WavExporter::fileName ("Kick", column, row));
            const auto reader = openWav (file);
            ASSERT_NE (reader, nullptr) << file.getFileName();
            EXPECT_EQ (reader->bitsPerSample, 24u);
            EXPECT_FALSE (reader->usesFloatingPointData);
            EXPECT_EQ (reader->sampleRate, 48000.0);
            EXPECT_EQ (reader->numChannels, 2u);

            // getStoreIndexInCell maps a matrix cell to its take, so the file is compared with the
            // take placed in that cell, not with the take stored at the same position.
            const auto& audio = stored[static_cast<size_t> (engine->getStoreIndexInCell (column, row))]->audio;
            ASSERT_EQ (reader->lengthInSamples, audio.getNumSamples());

            juce::AudioBuffer<float> readBack (2, audio.getNumSamples());
            reader->read (&readBack, 0, audio.getNumSamples(), 0, true, true);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_NEAR (readBack.getSample (c, i), audio.getSample (c, i), 1.0f / 8388608.0f) << file.getFileName();
        }
    }
}

// Whitespace alone, an empty name or only forbidden characters all fall back to "autosample".
// Surrounding spaces are trimmed, and '/' and ':' are dropped, not replaced.
TEST (WavExport, BaseNameFallsBackToAutosample)
{
    struct Case { const char* base; const char* expectedFirstFile; };
    const Case cases[] = {
        { "   ", "autosample_v01_rr01.wav" },
        { "", "autosample_v01_rr01.wav" },
        { "\"*?<>|", "autosample_v01_rr01.wav" },
        { "  snare  ", "snare_v01_rr01.wav" },
        { "a/b:c", "abc_v01_rr01.wav" },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        auto engine = wavOnlyEngine();
        fill (*engine, 1);
        juce::String message;
        ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, c.base, message)) << c.base;
        EXPECT_EQ (fileNames (temp.folder), juce::StringArray (c.expectedFirstFile)) << c.base;
    }
}

// With a 3 × 1 matrix and two takes, only the first two columns are filled; the empty third cell
// writes no file.
TEST (WavExport, OnlyFilledActiveCellsAreWrittenInColumnOrder)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine();
    engine->setMatrixDimensions (3, 1);
    fill (*engine, 2);

    juce::String message;
    ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, "", message));
    EXPECT_EQ (message, "Saved 2 / 2 WAV files (the name '' is saved as 'autosample': it was empty)");
    EXPECT_EQ (fileNames (temp.folder), juce::StringArray ("autosample_v01_rr01.wav", "autosample_v02_rr01.wav"));

    // Samples stored but not placed (matrix made smaller) are not exported; the save says so,
    // and they stay unsaved.
    TemporaryFolder second;
    // The engine now holds five takes, but after shrinking to 2 × 1 only two cells remain. The
    // other three are counted in leftOut and in unsavedTakes.
    fill (*engine, 3);
    engine->setMatrixDimensions (2, 1);
    const auto result = engine->saveSet (second.folder, "x");
    ASSERT_TRUE (result.success);
    EXPECT_EQ (result.leftOut, 3);
    EXPECT_EQ (result.message, juce::String (juce::CharPointer_UTF8 ("Saved 2 / 2 WAV files. 3 stored takes are beyond the 2 \xc3\x97 1 matrix "
                                                                     "and not in this save: add velocity layers or round robins to save them")));
    EXPECT_EQ (fileNames (second.folder).size(), 2);
    EXPECT_EQ (engine->unsavedTakes(), 3);
}

TEST (WavExport, EmptyMatrixCreatesNoFolder)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine();
    const auto target = temp.folder.getChildFile ("not-yet");

    juce::String message;
    // With nothing stored the export fails before any folder is made.
    EXPECT_FALSE (engine->exportSamplesToFolder (target, "Kick", message));
    EXPECT_EQ (message, "No samples to save");
    EXPECT_FALSE (target.exists());
}

TEST (WavExport, MissingFoldersAreCreatedAndAnImpossibleOneIsReported)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine();
    fill (*engine, 1);
    juce::String message;

    const auto nested = temp.folder.getChildFile ("a/b/c");
    EXPECT_TRUE (engine->exportSamplesToFolder (nested, "Kick", message));
    EXPECT_TRUE (nested.getChildFile ("Kick_v01_rr01.wav").existsAsFile());

    const auto aFile = temp.folder.getChildFile ("plain-file");
    aFile.replaceWithText ("not a folder");
    // A plain file stands where a parent folder is needed, so nothing can be written and the
    // message names it.
    EXPECT_FALSE (engine->exportSamplesToFolder (aFile.getChildFile ("inside"), "Kick", message));
    EXPECT_EQ (message, "Saved 0 / 1 WAV files: a file named plain-file is in the way of the folder");
}

TEST (WavExport, ExportingAgainReplacesTheFiles)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine (44100.0, 1);
    fill (*engine, 1, 1);
    juce::String message;
    ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, "Kick", message));
    const auto file = temp.folder.getChildFile ("Kick_v01_rr01.wav");
    const auto firstSize = file.getSize();

    engine->clearSamples();
    auto block = silence (1, 16);
    processBlock (*engine, block);
    engine->storeCapture (silence (1, 100)); // dropped: silent
    auto longer = hitCapture (1, 0.5f);
    // Keeping the content and clearing the added space pads the hit with silence to 20000 samples,
    // so the new file's size must differ from the first.
    longer.setSize (1, 20000, true, true);
    engine->storeCapture (longer);

    ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, "Kick", message));
    EXPECT_EQ (fileNames (temp.folder), juce::StringArray ("Kick_v01_rr01.wav"));
    EXPECT_NE (file.getSize(), firstSize);

    const auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    // The silent capture was dropped, so the single stored take is the padded one, and the file on
    // disk must have its length.
    EXPECT_EQ (reader->lengthInSamples, engine->getStoredSamples()[0]->audio.getNumSamples());
}

TEST (WavExport, FailedWritesNeverDestroyAnEarlierTake)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine();
    fill (*engine, 3);
    juce::String message;
    ASSERT_TRUE (engine->exportSamplesToFolder (temp.folder, "Kick", message));

    juce::MemoryBlock before;
    const auto file = temp.folder.getChildFile ("Kick_v01_rr01.wav");
    ASSERT_TRUE (file.loadFileAsData (before));

    {
        // The limit lasts only for this block, so the file read-back below is not limited.
        const FileSizeLimit limit (512);
        EXPECT_FALSE (engine->exportSamplesToFolder (temp.folder, "Kick", message));
    }

    // All three writes fail, and the message lists each file that was not replaced.
    EXPECT_EQ (message, "Saved 0 / 3 WAV files: the disk is full (Kick_v01_rr01.wav, Kick_v01_rr02.wav, Kick_v02_rr01.wav)");

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    // The earlier export's bytes must survive the failed save unchanged.
    EXPECT_EQ (after, before);

    // No half-written files are left behind, hidden or not.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 3);
}

TEST (WavExport, AFileThatCannotBeReplacedIsSkippedAndCounted)
{
    TemporaryFolder temp;
    auto engine = wavOnlyEngine();
    fill (*engine, 3);
    const auto inTheWay = temp.folder.getChildFile ("Kick_v01_rr02.wav");
    // Creating take.txt inside it makes a non-empty folder with the second file's name.
    inTheWay.getChildFile ("take.txt").create(); // a folder with something in it, in the way

    juce::String message;
    EXPECT_FALSE (engine->exportSamplesToFolder (temp.folder, "Kick", message));
    // The blocked file is skipped and counted; the export returns false but still writes the files
    // after it, and leaves the folder and its content as they were.
    EXPECT_EQ (message, "Saved 2 / 3 WAV files: a folder named Kick_v01_rr02.wav is in the way (Kick_v01_rr02.wav)");
    EXPECT_TRUE (temp.folder.getChildFile ("Kick_v02_rr01.wav").existsAsFile());
    EXPECT_TRUE (inTheWay.getChildFile ("take.txt").existsAsFile());
    // Three entries: the two written WAVs and the obstacle folder.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 3);
}

TEST (WavExport, StereoTakesWithASilentSecondChannelAreSavedAsMono)
{
    // A mono source on a stereo input: the second channel holds an idle input's noise at most.
    const auto withSecond = [] (float level)
    {
        auto capture = hitCapture (2, 0.5f);

        // Channel 1 is replaced with a repeating seven-step pattern running from -level to +level.
        // For example, 3.0e-5 peaks near -90 dBFS, while 0.01 is -40 dBFS and counts as sound.
        for (int i = 0; i < capture.getNumSamples(); ++i)
            capture.setSample (1, i, level * ((i % 7) - 3) / 3.0f);

        return capture;
    };

    struct Case { const char* what; std::vector<juce::AudioBuffer<float>> takes; int channels; bool said; };
    const Case cases[] = {
        { "a silent second channel in every take", { withSecond (0.0f), withSecond (0.0f) }, 1, true },
        { "an idle input's noise (-90 dBFS)", { withSecond (3.0e-5f), withSecond (0.0f) }, 1, true },
        { "one take with sound on the second channel", { withSecond (0.0f), withSecond (0.01f) }, 2, false },
        { "a real stereo source", { hitCapture (2, 0.4f) }, 2, false },
        { "mono takes", { hitCapture (1, 0.4f) }, 1, false },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        // The engine gets as many channels as the first take of the case has.
        auto engine = wavOnlyEngine (44100.0, c.takes.front().getNumChannels());

        for (const auto& take : c.takes)
            engine->storeCapture (take);

        const auto result = engine->saveSet (temp.folder, "m");
        ASSERT_TRUE (result.success) << c.what;
        EXPECT_EQ (result.savedAsMono, c.said) << c.what;
        // The message must mention mono exactly when savedAsMono is set; every WAV written is then
        // checked for the expected channel count.
        EXPECT_EQ (result.message.contains ("saved as mono"), c.said) << c.what << ": " << result.message;

        for (const auto& file : temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
        {
            const auto reader = openWav (file);
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (static_cast<int> (reader->numChannels), c.channels) << c.what;
        }
    }
}

TEST (WavExport, AnyChangeToTheTypedNameIsSaidWithWhy)
{
    struct Case { juce::String typed, used, said; };
    const Case cases[] = {
        { "kick", "kick", "" },
        { "snare 120.5bpm", "snare 120.5bpm", "" },
        { "../escape", "escape", "the name '../escape' is saved as 'escape': a file name cannot hold '/'; a name starting with a dot would make hidden files" },
        { ".hidden", "hidden", "the name '.hidden' is saved as 'hidden': a name starting with a dot would make hidden files" },
        { "x/y", "xy", "the name 'x/y' is saved as 'xy': a file name cannot hold '/'" },
        { "sn*re?", "snre", "the name 'sn*re?' is saved as 'snre': a file name cannot hold '*' or '?'" },
        { juce::String::repeatedString ("a", 250), juce::String::repeatedString ("a", 128),
          "the name '" + juce::String::repeatedString ("a", 250) + "' is saved as '" + juce::String::repeatedString ("a", 128)
              + "': it is cut to 128 characters" },
        { "", "autosample", "the name '' is saved as 'autosample': it was empty" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (corvel::WavExporter::baseName (c.typed), c.used) << c.typed;
        // Each reason is given after the colon, and several reasons are joined with "; ", as in
        // the '../escape' case. Names longer than 128 characters are cut to 128.
        EXPECT_EQ (corvel::WavExporter::describeNameChange (c.typed, corvel::WavExporter::baseName (c.typed)), c.said) << c.typed;
    }

    // A save says it too, also where only the instrument files needed another name.
    TemporaryFolder temp;
    // makeEngine keeps the instrument formats on, so '=' is changed for the instrument files even
    // though a WAV name could hold it.
    auto engine = makeEngine (44100.0);
    fill (*engine, 1);
    EXPECT_TRUE (engine->saveSet (temp.folder, "sn*re?").message.contains ("the name 'sn*re?' is saved as 'snre'"));
    EXPECT_TRUE (engine->saveSet (temp.folder, "a=b").message.contains ("the name 'a=b' is saved as 'a_b': instrument files cannot name"));
    EXPECT_TRUE (engine->saveSet (temp.folder, "kick").nameChange.isEmpty());
}
