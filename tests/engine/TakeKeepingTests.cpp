// Takes that outlive the engine: restored into a new engine exactly, and kept in a folder that
// survives a crash at any moment.

#include "engine/EngineTestSupport.h"
#include "engine/TakeFolder.h"
#include "engine/TakeSetBlock.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace corvel;
using namespace corvel::test;

namespace
{
    constexpr double rate = 48000.0;

    /** Hits of rising strength, stored as the worker stores them (with their pitch). */
    void storeHits (Engine& engine, int count, float first = 0.1f)
    {
        // The level steps are (i * 5) % count: for 7 hits they are 0, 5, 3, 1, 6, 4, 2, and for 4
        // hits 0, 1, 2, 3. When count shares no factor with 5 the levels are all distinct, though
        // they are not always stored in level order.
        for (int i = 0; i < count; ++i)
            engine.storeCapture (burst (2, rate, first + 0.07f * static_cast<float> ((i * 5) % count), 0.25, 0.05, 330.0));
    }

    std::map<juce::String, juce::MemoryBlock> filesIn (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;

        // Only direct children are read, keyed by file name, so two maps are equal when the same
        // names hold the same bytes.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            file.loadFileAsData (files[file.getFileName()]);

        return files;
    }

    /** A second engine given the first one's takes, as a host's state hands them over. */
    std::unique_ptr<Engine> restoredCopyOf (Engine& original)
    {
        TakeSetBlock::Writer writer;
        juce::MemoryOutputStream out;
        // Only the takes and their saved flags pass through the block; the matrix dimensions are
        // copied straight from the original's contents.
        const auto contents = original.getContents();
        writer.write (out, contents.takes);

        TakeSetBlock::Takes takes;
        juce::String problem;
        EXPECT_TRUE (TakeSetBlock::read (out.getData(), out.getDataSize(), 0, takes, problem)) << problem;

        auto copy = makeEngine (rate);
        copy->setMatrixDimensions (contents.columns, contents.rows);
        copy->restoreTakes (std::move (takes.takes), takes.saved);
        return copy;
    }

    SampleStore::Contents contentsOf (const std::vector<SampleRef>& takes, std::uint32_t epoch, int columns = 6, int rows = 2)
    {
        SampleStore::Contents contents;
        contents.epoch = epoch;
        contents.columns = columns;
        contents.rows = rows;

        // Every take is marked as unsaved.
        for (const auto& take : takes)
            contents.takes.push_back ({ take, false });

        return contents;
    }

    std::vector<SampleRef> someTakes (int count)
    {
        auto engine = makeEngine (rate);
        storeHits (*engine, count);
        // A throwaway engine turns count hits into stored takes, which the folder tests then keep
        // and restore.
        return engine->getStoredSamples();
    }

    /** Takes as a restore hands them to the store: copies of their own. */
    std::vector<std::shared_ptr<CapturedSample>> copiesOf (const std::vector<SampleRef>& takes)
    {
        // Each take is copied into a new CapturedSample, so the restoring engine shares no object
        // with the engine the takes came from.
        std::vector<std::shared_ptr<CapturedSample>> copies;

        for (const auto& take : takes)
            copies.push_back (std::make_shared<CapturedSample> (*take));

        return copies;
    }
}

TEST (TakeRestore, ARestoredEngineHasTheSameMatrixAndSavesTheSameBytes)
{
    auto original = makeEngine (rate);
    storeHits (*original, 7);
    // Seven takes in 3 x 2 = 6 cells leave the loudest outside the matrix; after saving, that take
    // is the one still counted as unsaved.
    original->setMatrixDimensions (3, 2); // one take beyond the matrix

    TemporaryFolder before, after;
    ASSERT_TRUE (original->saveSet (before.folder, "kit").success);
    EXPECT_EQ (original->unsavedTakes(), 1);

    // The copy must reproduce all of this: seven takes stored, six placed, the same played note
    // and the same single unsaved take.
    const auto copy = restoredCopyOf (*original);
    const auto a = original->getMatrixSnapshot(), b = copy->getMatrixSnapshot();
    EXPECT_EQ (b.storedSamples, 7);
    EXPECT_EQ (b.filledCells, 6);
    EXPECT_EQ (b.playedNote, a.playedNote);
    EXPECT_EQ (copy->unsavedTakes(), 1);

    // Every position of the largest matrix is compared, including those outside 3 x 2.
    for (int column = 0; column < matrix::maxColumns; ++column)
    {
        for (int row = 0; row < matrix::maxRows; ++row)
        {
            EXPECT_EQ (copy->getStoreIndexInCell (column, row), original->getStoreIndexInCell (column, row));
            EXPECT_EQ (b.cell (column, row).peak, a.cell (column, row).peak);
            EXPECT_EQ (b.cell (column, row).rms, a.cell (column, row).rms);
            EXPECT_EQ (b.cell (column, row).numSamples, a.cell (column, row).numSamples);
        }
    }

    ASSERT_TRUE (copy->saveSet (after.folder, "kit").success);
    // Saving from the copy must produce the same file names holding the same bytes.
    EXPECT_EQ (filesIn (after.folder), filesIn (before.folder));

    // The restored takes play.
    copy->requestPreviewCell (1, 0);
    auto block = silence (2, 256);
    processBlock (*copy, block);
    const auto& take = copy->getStoredSamples()[static_cast<size_t> (copy->getStoreIndexInCell (1, 0))]->audio;

    // The preview on channel 0 must equal the take in cell (1,0) scaled by 0.85, sample for
    // sample.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (block.getSample (0, i), 0.85f * take.getSample (0, i)) << i;
}

TEST (TakeRestore, TheOldTakesCaptureOnItsWayIsDroppedAndAFullMatrixStopsListening)
{
    auto engine = makeEngine (rate);
    engine->setListening (true);

    // A hit whose capture is still open when the takes arrive.
    auto firstHalf = silence (2, 4800);
    // The hit follows 4800 samples of silence and is still sounding at the block's end, so the
    // capture stays open, as the assertion checks.
    append (firstHalf, burst (2, rate, 0.5f, 0.05, 1.0));
    const auto secondHalf = silence (2, static_cast<int> (rate));

    process (*engine, firstHalf);
    ASSERT_TRUE (engine->isCapturing());

    // The takes are restored in the middle of the capture. The second of silence then closes that
    // capture, which belongs to the replaced takes and must not be added.
    engine->restoreTakes (copiesOf (someTakes (3)), {});
    process (*engine, secondHalf);
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 3) << "the capture of the old take is not stored";
    EXPECT_TRUE (engine->isListening());

    // A new hit is the fourth take; then twelve restored takes fill the matrix and end listening.
    process (*engine, separatedHits (2, rate, { 0.4f }));
    // The new hit gets capture index 3, after the three restored takes; since no saved flags were
    // given, all four count as unsaved.
    EXPECT_EQ (engine->getCaptureStats().storedSamples, 4);
    EXPECT_EQ (engine->getStoredSamples()[3]->captureIndex, 3);
    EXPECT_EQ (engine->unsavedTakes(), 4);

    // Twelve takes, all flagged as saved, fill the largest matrix, so listening stops and nothing
    // is left unsaved.
    engine->restoreTakes (copiesOf (someTakes (12)), std::vector<bool> (12, true));
    EXPECT_FALSE (engine->isListening());
    EXPECT_TRUE (engine->getCaptureStats().matrixFull);
    EXPECT_EQ (engine->unsavedTakes(), 0);
}

TEST (TakeFolder, KeptTakesComeBackWithTheirMatrixAndSavedFlags)
{
    TemporaryFolder temp;
    const auto folder = temp.folder.getChildFile ("Takes");
    auto keeper = std::make_unique<TakeFolder> (folder);
    juce::String problem;
    // The keeper takes the folder's lock, and a new, empty folder loads no takes.
    ASSERT_TRUE (keeper->lock (problem)) << problem;
    EXPECT_TRUE (keeper->load().takes.empty());

    auto engine = makeEngine (rate);
    engine->keepTakesWith (keeper.get());
    engine->setListening (true);
    process (*engine, separatedHits (2, rate, { 0.2f, 0.5f, 0.3f, 0.7f }));
    // Four hits and then a 3 x 1 matrix, so saving the set covers three of the four takes.
    engine->setMatrixDimensions (3, 1);

    TemporaryFolder saveFolder;
    ASSERT_TRUE (engine->saveSet (saveFolder.folder, "x").success);
    // The folder is read only after waitUntilTakesKept reports that the takes are kept.
    ASSERT_TRUE (engine->waitUntilTakesKept (5000)) << keeper->getProblem();

    // Another process may not use the folder meanwhile.
    TakeFolder second (folder);
    // While the first keeper holds the lock, a second cannot take it, but it can still load.
    EXPECT_FALSE (second.lock (problem));
    EXPECT_TRUE (problem.contains ("another Corvel")) << problem;

    const auto loaded = second.load();
    const auto stored = engine->getStoredSamples();
    ASSERT_EQ (loaded.takes.size(), 4u);
    EXPECT_EQ (loaded.columns, 3);
    EXPECT_EQ (loaded.rows, 1);
    EXPECT_TRUE (loaded.problems.isEmpty()) << loaded.problems.joinIntoString ("; ");

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (sameBits (loaded.takes[i]->audio, stored[i]->audio)) << i;
        EXPECT_EQ (loaded.takes[i]->peak, stored[i]->peak) << i;
    }

    // Saved: the three in the 3 x 1 matrix; the fourth is beyond it.
    EXPECT_EQ (std::count (loaded.saved.begin(), loaded.saved.end(), true), 3);

    // CLEAR empties the folder of takes.
    engine->clearSamples();
    ASSERT_TRUE (engine->waitUntilTakesKept (5000));
    EXPECT_TRUE (second.load().takes.empty());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.take").size(), 0);

    // Detaching the keeper from the engine and destroying it releases the lock, which the second
    // keeper can then take.
    engine->keepTakesWith (nullptr);
    keeper.reset();
    EXPECT_TRUE (second.lock (problem)) << "the lock goes with its holder";
}

TEST (TakeFolder, RestoredTakesAreNotWrittenAgainAndNewOnesJoinThem)
{
    TemporaryFolder temp;
    {
        // A first keeper writes three takes under epoch 1 and is destroyed at the end of this
        // scope.
        TakeFolder first (temp.folder);
        first.load();
        ASSERT_TRUE (first.keep (contentsOf (someTakes (3), 1)));
    }

    const auto before = temp.folder.findChildFiles (juce::File::findFiles, false, "*.take");
    TakeFolder keeper (temp.folder);
    auto loaded = keeper.load();
    auto engine = makeEngine (rate);
    // restoreTakes returns an epoch, and the keeper adopts it before the engine is attached.
    keeper.adoptEpoch (engine->restoreTakes (std::move (loaded.takes), loaded.saved));
    engine->keepTakesWith (&keeper);
    engine->setListening (true);
    process (*engine, separatedHits (2, rate, { 0.9f }));
    ASSERT_TRUE (engine->waitUntilTakesKept (5000));
    engine->keepTakesWith (nullptr);

    const auto after = temp.folder.findChildFiles (juce::File::findFiles, false, "*.take");
    // The folder holds the three old files plus one for the new hit. Each old file is still there
    // at the same path, so the restored takes were not written again.
    EXPECT_EQ (after.size(), 4);

    for (const auto& file : before)
        EXPECT_TRUE (after.contains (file)) << file.getFileName();

    TakeFolder again (temp.folder);
    EXPECT_EQ (again.load().takes.size(), 4u);
}

// What a crash leaves at any moment, and what comes back from it.
TEST (TakeFolder, ACrashAtAnyMomentLeavesWholeTakesOrNone)
{
    // Four takes are made, and each case starts from a folder that holds only the first three.
    const auto takes = someTakes (4);
    const std::vector<SampleRef> three (takes.begin(), takes.begin() + 3);

    struct Case
    {
        const char* moment;
        std::function<void (TakeFolder&, const juce::File&)> crash;
        size_t takesBack;
        int setAside;
    };

    const Case cases[] = {
        { "a take written, the index not yet", [&] (TakeFolder& keeper, const juce::File& folder)
          {
              // The fourth take's file is written and then the old index is put back, as if the
              // crash came between the two; loading still finds all four and sets nothing aside.
              const auto index = folder.getChildFile (TakeFolder::indexFileName);
              juce::MemoryBlock old;
              index.loadFileAsData (old);
              keeper.keep (contentsOf (takes, 1));
              index.replaceWithData (old.getData(), old.getSize());
          }, 4, 0 },
        { "a CLEAR: the new index written, the old takes not yet removed", [&] (TakeFolder& keeper, const juce::File& folder)
          {
              // The take files are copied aside, the empty set is kept under epoch 2, and the
              // copies are moved back. Loading then returns no takes and sets none aside.
              const auto copies = folder.getChildFile ("copies");
              copies.createDirectory();

              for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.take"))
                  f.copyFileTo (copies.getChildFile (f.getFileName()));

              keeper.keep (contentsOf ({}, 2));

              for (const auto& f : copies.findChildFiles (juce::File::findFiles, false))
                  f.moveFileTo (folder.getChildFile (f.getFileName()));

              copies.deleteRecursively();
          }, 0, 0 },
        { "in the middle of writing a file", [] (TakeFolder&, const juce::File& folder)
          {
              // Half-written .partial files are not loaded or set aside, and the check after
              // loading requires them to be removed.
              folder.getChildFile ("take-0000000000000001-0009.take.partial").replaceWithText ("half");
              folder.getChildFile (juce::String (TakeFolder::indexFileName) + ".partial").replaceWithText ("{\"form");
          }, 3, 0 },
        { "after a disk fault damaged a take", [] (TakeFolder&, const juce::File& folder)
          {
              // One byte of the second take file is changed. Loading returns the other two takes
              // and sets the damaged one aside with a problem reported.
              const auto file = folder.findChildFiles (juce::File::findFiles, false, "*.take")[1];
              juce::MemoryBlock bytes;
              file.loadFileAsData (bytes);
              static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x55;
              file.replaceWithData (bytes.getData(), bytes.getSize());
          }, 2, 1 },
        { "with files that are not Corvel's beside them", [] (TakeFolder&, const juce::File& folder)
          {
              // Both foreign files are set aside, including the one with the .take suffix, and all
              // three takes come back.
              folder.getChildFile ("notes.txt").replaceWithText ("mine");
              folder.getChildFile ("take-xyz.take").replaceWithText ("not a take");
          }, 3, 2 },
        { "after a disk fault damaged the index", [] (TakeFolder&, const juce::File& folder)
          {
              // The cut-off index is set aside, yet all three takes still come back.
              folder.getChildFile (TakeFolder::indexFileName).replaceWithText ("{\"format\": \"corvel-takes\", \"takes\": [");
          }, 3, 1 },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        TakeFolder keeper (temp.folder);
        keeper.load();
        ASSERT_TRUE (keeper.keep (contentsOf (three, 1))) << c.moment;
        c.crash (keeper, temp.folder);

        TakeFolder after (temp.folder);
        const auto loaded = after.load();
        EXPECT_EQ (loaded.takes.size(), c.takesBack) << c.moment;
        EXPECT_EQ (loaded.setAside.size(), c.setAside) << c.moment;
        // A problem is reported exactly when something was set aside, and the set-aside folder
        // holds that many files.
        EXPECT_EQ (loaded.problems.isEmpty(), c.setAside == 0) << c.moment << ": " << loaded.problems.joinIntoString ("; ");
        EXPECT_EQ (temp.folder.getChildFile (TakeFolder::setAsideFolderName).findChildFiles (juce::File::findFiles, false).size(),
                   c.setAside) << c.moment;
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0) << c.moment;

        // In their order, with none that was not stored.
        size_t next = 0;

        // Each loaded take must match, by peak, a stored take later than the previous match, so
        // the order holds and no take is invented. This relies on the four peaks being distinct:
        // 0.1, 0.17, 0.24 and 0.31.
        for (const auto& take : loaded.takes)
        {
            while (next < takes.size() && takes[next]->peak != take->peak)
                ++next;

            EXPECT_LT (next++, takes.size()) << c.moment;
        }

        // What comes back is kept on as the folder's set: nothing of the crash stays behind.
        after.adoptEpoch (7);
        // Keeping what came back under epoch 7 leaves exactly takesBack .take files, so nothing
        // left by the crash remains.
        std::vector<SampleRef> back (loaded.takes.begin(), loaded.takes.end());
        ASSERT_TRUE (after.keep (contentsOf (back, 7))) << c.moment;
        EXPECT_EQ (static_cast<size_t> (temp.folder.findChildFiles (juce::File::findFiles, false, "*.take").size()), c.takesBack) << c.moment;
    }
}

TEST (TakeFolder, AFolderThatCannotBeWrittenIsReportedAndKeepingResumesWhenItCan)
{
    TemporaryFolder temp;

    // A file where the folder should be.
    const auto blocked = temp.folder.getChildFile ("Takes");
    // A plain file named Takes stands where the folder should be, so locking and keeping both fail
    // with a reason.
    blocked.replaceWithText ("a file");
    TakeFolder inTheWay (blocked);
    juce::String problem;
    EXPECT_FALSE (inTheWay.lock (problem));
    EXPECT_FALSE (inTheWay.keep (contentsOf (someTakes (1), 1)));
    EXPECT_TRUE (inTheWay.getProblem().contains ("cannot be made")) << inTheWay.getProblem();

    // A full disk: takes are refused, the reason given, what was kept before stays.
    const auto folder = temp.folder.getChildFile ("Full");
    TakeFolder keeper (folder);
    keeper.load();
    const auto takes = someTakes (3);
    // One take is kept first, and the later failure must leave it loadable.
    ASSERT_TRUE (keeper.keep (contentsOf ({ takes[0] }, 1)));

    {
        // While this limit is in scope, keeping all three takes fails.
        FileSizeLimit limit (600);
        EXPECT_FALSE (keeper.keep (contentsOf (takes, 1)));
    }

    EXPECT_TRUE (keeper.getProblem().isNotEmpty());
    EXPECT_EQ (TakeFolder (folder).load().takes.size(), 1u);

    // Once the limit is out of scope, keeping succeeds and the problem is cleared.
    ASSERT_TRUE (keeper.keep (contentsOf (takes, 1)));
    EXPECT_TRUE (keeper.getProblem().isEmpty());
    EXPECT_EQ (TakeFolder (folder).load().takes.size(), 3u);
}
