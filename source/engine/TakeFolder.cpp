// The app's takes on disk: written as they are stored, read back at the next start.

#include "engine/TakeFolder.h"
#include "engine/SafeFile.h"
#include "engine/TakeCodec.h"
#include "engine/WavExporter.h"

#include <algorithm>
#include <map>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace corvel
{
    namespace
    {
        // The index's format name and version; readIndex refuses any other pair, so an index in
        // another format is set aside rather than misread.
        constexpr const char* indexFormat = "corvel-takes";
        constexpr int indexVersion = 1;
        // Size caps checked before a file is loaded into memory, so a large file that merely
        // carries one of our names is never read whole.
        constexpr juce::int64 largestIndexBytes = 64 * 1024;
        constexpr juce::int64 largestTakeFileBytes = 64 * 1024 * 1024;

        // Gives the set id as the 16 zero-padded hex digits that takeFileName and the index write
        // and that parseHex16 reads back.
        juce::String hex16 (std::uint64_t value)
        {
            return juce::String::toHexString (static_cast<juce::int64> (value)).paddedLeft ('0', 16);
        }

        // Accepts exactly 16 digits from the lowercase set and nothing shorter, longer or
        // prefixed, so a set id read here always came out of hex16.
        bool parseHex16 (const juce::String& text, std::uint64_t& value)
        {
            if (text.length() != 16 || ! text.containsOnly ("0123456789abcdef"))
                return false;

            value = static_cast<std::uint64_t> (text.getHexValue64());
            return true;
        }

        /** What the index says, when it is one of ours. */
        struct Index
        {
            std::uint64_t setId = 0;
            int columns = 0, rows = 0;
            juce::StringArray files;
            std::vector<bool> saved;
        };

        // Any surprise gives false: a file over the cap, text that is not a JSON object, another
        // format or version, a bad set id, sizes that are not integers, more takes than the store
        // holds, or an entry with an empty or repeated file name or a saved flag that is not a
        // boolean.
        bool readIndex (const juce::File& file, Index& index)
        {
            if (file.getSize() > largestIndexBytes)
                return false;

            // Malformed text parses to a value with no object, which the null check below refuses.
            const auto parsed = juce::JSON::parse (file.loadFileAsString());
            const auto* object = parsed.getDynamicObject();

            if (object == nullptr || object->getProperty ("format").toString() != indexFormat
                || ! object->getProperty ("version").isInt() || static_cast<int> (object->getProperty ("version")) != indexVersion
                || ! parseHex16 (object->getProperty ("set").toString(), index.setId))
                return false;

            const auto columns = object->getProperty ("columns"), rows = object->getProperty ("rows");
            const auto* takes = object->getProperty ("takes").getArray();

            if (! columns.isInt() || ! rows.isInt() || takes == nullptr || takes->size() > matrix::maxStoredSamples)
                return false;

            // Sizes are clamped rather than refused: for example, rows 0 becomes 1.
            index.columns = juce::jlimit (1, matrix::maxColumns, static_cast<int> (columns));
            index.rows = juce::jlimit (1, matrix::maxRows, static_cast<int> (rows));

            for (const auto& entry : *takes)
            {
                const auto name = entry.getProperty ("file", {}).toString();
                const auto saved = entry.getProperty ("saved", {});

                // Refusing repeated names means each named file can stand for only one take in
                // load().
                if (name.isEmpty() || ! saved.isBool() || index.files.contains (name))
                    return false;

                index.files.add (name);
                index.saved.push_back (static_cast<bool> (saved));
            }

            return true;
        }

        /** A take file read back. */
        struct Candidate
        {
            // The set id comes from the file name and has already been checked against the one
            // inside the record.
            juce::File file;
            std::uint64_t setId = 0;
            int serial = 0;
            std::shared_ptr<CapturedSample> sample;
        };
    }

    TakeFolder::TakeFolder (const juce::File& folderToUse) : folder (folderToUse) {}

    // Closing the descriptor also drops the flock, so no separate unlock is needed.
    TakeFolder::~TakeFolder()
    {
       #if ! JUCE_WINDOWS
        if (lockDescriptor >= 0)
            ::close (lockDescriptor); // also lets go of the lock
       #endif
    }

    bool TakeFolder::lock (juce::String& why)
    {
        // The folder is made first because the lock file lives inside it; on Windows this is all
        // lock() does.
        if (! folder.isDirectory() && ! folder.createDirectory())
        {
            why = "the folder " + folder.getFullPathName() + " cannot be made";
            return false;
        }

       #if JUCE_WINDOWS
        return true;
       #else
        // A second call after success keeps the lock already held instead of opening the file
        // again.
        if (lockDescriptor >= 0)
            return true;

        // Not inherited by the programs the app starts (a save dialog), which could outlive it.
        const auto path = folder.getChildFile (lockFileName).getFullPathName();
        const auto descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

        if (descriptor < 0)
        {
            why = WavExporter::describeWriteFailure (folder.getChildFile (lockFileName), 0, std::strerror (errno));
            return false;
        }

        // LOCK_NB makes a second process fail at once instead of waiting; the lock file's contents
        // are never used, only its lock.
        if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            ::close (descriptor);
            why = "another Corvel is using " + folder.getFullPathName();
            return false;
        }

        lockDescriptor = descriptor;
        return true;
       #endif
    }

    // Draws until it gets a nonzero value, because 0 stands for "no set" in setId and in a take's
    // set id.
    std::uint64_t TakeFolder::newSetId()
    {
        juce::Random random;
        random.setSeedRandomly();

        for (;;)
            if (const auto id = static_cast<std::uint64_t> (random.nextInt64()); id != 0)
                return id;
    }

    // The expected length is 31. For example, "take-00000000000000ab-0012.take" gives set id 0xab
    // from characters 5 to 20, the dash at 21 and serial 12 from "0012".
    bool TakeFolder::parseTakeFileName (const juce::String& name, TakeFileName& parsed)
    {
        // take-<set: 16 hex digits>-<serial: 4 digits>.take
        if (! name.startsWith ("take-") || ! name.endsWith (takeFileExtension) || name.length() != 5 + 16 + 1 + 4 + 5)
            return false;

        const auto serial = name.substring (22, 26);

        if (name[21] != '-' || ! serial.containsOnly ("0123456789") || ! parseHex16 (name.substring (5, 21), parsed.setId))
            return false;

        parsed.serial = serial.getIntValue();
        return true;
    }

    juce::String TakeFolder::takeFileName (int serial) const
    {
        // For example, serial 7 gives "take-" followed by the set id's 16 digits, then
        // "-0007.take".
        return "take-" + hex16 (setId) + "-" + juce::String (serial).paddedLeft ('0', 4) + takeFileExtension;
    }

    bool TakeFolder::setAside (const juce::File& file)
    {
        // The move picks a name not yet used in the subfolder, so an earlier file set aside under
        // the same name is kept. It returns false when the subfolder cannot be made or the move
        // fails, and load() then does not report the file.
        const auto aside = folder.getChildFile (setAsideFolderName);

        if (! aside.isDirectory() && ! aside.createDirectory())
            return false;

        return file.moveFileTo (aside.getNonexistentChildFile (file.getFileNameWithoutExtension(), file.getFileExtension(), false));
    }

    TakeFolder::Loaded TakeFolder::load()
    {
        Loaded loaded;
        // The worker state is reset here, so the keep() calls that follow go on in the set chosen
        // below.
        setId = 0;
        nextSerial = 0;
        epochKnown = false;
        written.clear();

        if (! folder.isDirectory())
        {
            setId = newSetId();
            return loaded;
        }

        Index index;
        auto hasIndex = false;
        std::vector<Candidate> candidates;
        juce::StringArray damaged, strangers;

        // The search is not recursive, so the "set aside" subfolder and the files already moved
        // into it are not visited again.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        {
            const auto name = file.getFileName();
            TakeFileName parsed;

            if (name == lockFileName)
                continue;

            if (name.endsWith (partialFileSuffix))
            {
                file.deleteFile(); // never a whole file: its write was cut off
                continue;
            }

            if (name == indexFileName)
            {
                // A damaged index is set aside, and without it the set is chosen by the newest
                // files.
                hasIndex = readIndex (file, index);

                if (! hasIndex && setAside (file))
                    damaged.add (name);

                continue;
            }

            if (! parseTakeFileName (name, parsed))
            {
                if (setAside (file))
                    strangers.add (name);

                continue;
            }

            juce::MemoryBlock bytes;
            TakeCodec::Take take;
            juce::String why;
            size_t offset = 0;

            // A file is accepted only if it is within the cap, holds exactly one record that fills
            // it to the last byte, and that record's set id matches its name's. A file renamed
            // from another set counts as damaged.
            if (file.getSize() <= largestTakeFileBytes && file.loadFileAsData (bytes)
                && TakeCodec::read (bytes.getData(), bytes.getSize(), offset, take, why) && offset == bytes.getSize()
                && take.setId == parsed.setId)
            {
                candidates.push_back ({ file, parsed.setId, parsed.serial, std::move (take.sample) });
                // Later files get serials above every good file seen, whatever its set.
                nextSerial = juce::jmax (nextSerial, parsed.serial + 1);
            }
            else if (setAside (file))
            {
                damaged.add (name);
            }
        }

        std::vector<Candidate> chosen;

        // With an index, its set, size and order decide. A named file that is absent among the
        // candidates (missing, or just set aside as damaged) is counted and skipped.
        if (hasIndex)
        {
            setId = index.setId;
            loaded.columns = index.columns;
            loaded.rows = index.rows;
            auto missing = 0;

            for (int i = 0; i < index.files.size(); ++i)
            {
                const auto found = std::find_if (candidates.begin(), candidates.end(),
                                                 [&] (const Candidate& c) { return c.file.getFileName() == index.files[i] && c.setId == setId; });

                if (found == candidates.end())
                {
                    ++missing;
                    continue;
                }

                // Named files are moved out of the candidates, so only files the index does not
                // name are left.
                chosen.push_back (std::move (*found));
                candidates.erase (found);
                loaded.saved.push_back (index.saved[static_cast<size_t> (i)]);
            }

            if (missing > 0)
                loaded.problems.add (juce::String (missing) + (missing == 1 ? " take was" : " takes were") + " missing or damaged");
        }
        else if (! candidates.empty())
        {
            // Without an index the newest set is the one that was in use.
            std::map<std::uint64_t, juce::Time> newest;

            // Each set's time is the latest modification time among its files; max_element keeps
            // the first of equal times, which is the smallest id in map order.
            for (const auto& c : candidates)
                newest[c.setId] = juce::jmax (newest[c.setId], c.file.getLastModificationTime());

            setId = std::max_element (newest.begin(), newest.end(), [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
        }

        // This happens with no index and no good takes, or with an index whose set id is all
        // zeros.
        if (setId == 0)
            setId = newSetId();

        // Takes of this set that the index does not name yet were stored just before the end.
        std::vector<Candidate> unnamed;

        // Files of the chosen set that the index does not name are kept. With an index, files of
        // other sets are leftovers of a cleared set and are deleted; with no index, nothing marks
        // them stale, so they are set aside.
        for (auto& c : candidates)
        {
            if (c.setId == setId)
                unnamed.push_back (std::move (c));
            else if (hasIndex)
                c.file.deleteFile(); // a cleared set's
            else if (setAside (c.file))
                strangers.add (c.file.getFileName());
        }

        // The index doesn't name these takes, so they go after the named ones in capture order,
        // with the serial breaking ties, and are marked unsaved.
        std::sort (unnamed.begin(), unnamed.end(), [] (const Candidate& a, const Candidate& b)
        {
            return a.sample->captureIndex != b.sample->captureIndex ? a.sample->captureIndex < b.sample->captureIndex : a.serial < b.serial;
        });

        for (auto& c : unnamed)
        {
            chosen.push_back (std::move (c));
            loaded.saved.push_back (false);
        }

        // Takes past the store's limit are set aside. Each kept take is recorded in written with
        // its file name, so keep() does not write it again.
        for (size_t i = 0; i < chosen.size(); ++i)
        {
            if (i >= static_cast<size_t> (matrix::maxStoredSamples))
            {
                if (setAside (chosen[i].file))
                    strangers.add (chosen[i].file.getFileName());

                continue;
            }

            written.emplace_back (chosen[i].sample, chosen[i].file.getFileName());
            loaded.takes.push_back (std::move (chosen[i].sample));
        }

        // Drops the saved flags of takes set aside past the limit, so saved has the same length as
        // takes.
        loaded.saved.resize (loaded.takes.size());

        if (! damaged.isEmpty())
            loaded.problems.add (juce::String (damaged.size()) + (damaged.size() == 1 ? " file was" : " files were") + " damaged");

        if (! strangers.isEmpty())
            loaded.problems.add (juce::String (strangers.size()) + (strangers.size() == 1 ? " file was" : " files were") + " not Corvel's takes");

        loaded.setAside.addArray (damaged);
        loaded.setAside.addArray (strangers);
        return loaded;
    }

    void TakeFolder::adoptEpoch (std::uint32_t epochOfLoadedTakes)
    {
        // Once the epoch is known, keep() starts a new set as soon as the store's epoch differs.
        // Until then, the first keep() just adopts the contents' epoch.
        epoch = epochOfLoadedTakes;
        epochKnown = true;
    }

    bool TakeFolder::keep (const SampleStore::Contents& contents)
    {
        // A new take (CLEAR) starts a new set: none of its files is the old set's.
        if (epochKnown && contents.epoch != epoch)
        {
            setId = newSetId();
            nextSerial = 0;
            written.clear();
        }

        // Reached when keep() runs without load() choosing a set first.
        if (setId == 0)
            setId = newSetId();

        epoch = contents.epoch;
        epochKnown = true;

        if (! folder.isDirectory() && ! folder.createDirectory())
            return fail ("the folder " + folder.getFullPathName() + " cannot be made");

        // Entries of takes that no longer exist are pruned, so the list holds only takes still
        // alive.
        written.erase (std::remove_if (written.begin(), written.end(), [] (const auto& w) { return w.first.expired(); }), written.end());
        juce::StringArray files;

        for (const auto& take : contents.takes)
        {
            // Matches by the sample object itself, not its audio; a known take reuses its file
            // without being encoded again.
            const auto known = std::find_if (written.begin(), written.end(), [&take] (const auto& w) { return w.first.lock() == take.sample; });

            if (known != written.end())
            {
                files.add (known->second);
                continue;
            }

            // The serial advances only after a successful write, so a failed attempt's name is
            // reused on the next call.
            const auto name = takeFileName (nextSerial);
            const auto record = TakeCodec::encode (*take.sample, setId);
            juce::String error;

            // Returning here leaves the index naming the old list. Files already written in this
            // call belong to this set, so load() still takes them back as unnamed.
            if (! writeFileDurably (folder.getChildFile (name), record, &error))
                return fail (WavExporter::describeWriteFailure (folder.getChildFile (name), static_cast<juce::int64> (record.getSize()), error));

            ++nextSerial;
            written.emplace_back (take.sample, name);
            files.add (name);
        }

        juce::String error;

        // The index is written only after every take file it names exists. Unnamed files are
        // removed only after it is written, so a failed index write loses nothing; after CLEAR
        // this removes the old set's files.
        if (! writeIndex (contents, files, error))
            return fail (error);

        removeUnnamedTakeFiles (files);

        // Cleared under the lock because getProblem() may read it from another thread.
        const std::lock_guard<std::mutex> lock (problemLock);
        problem.clear();
        return true;
    }

    bool TakeFolder::writeIndex (const SampleStore::Contents& contents, const juce::StringArray& files, juce::String& error) const
    {
        juce::Array<juce::var> takes;

        // files was built in keep() in the order of contents.takes, one name per take, so entry i
        // pairs a file with that take's saved flag.
        for (int i = 0; i < files.size(); ++i)
        {
            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("file", files[i]);
            entry->setProperty ("saved", contents.takes[static_cast<size_t> (i)].saved);
            takes.add (juce::var (entry.release()));
        }

        auto index = std::make_unique<juce::DynamicObject>();
        index->setProperty ("format", indexFormat);
        index->setProperty ("version", indexVersion);
        index->setProperty ("set", hex16 (setId));
        index->setProperty ("columns", contents.columns);
        index->setProperty ("rows", contents.rows);
        index->setProperty ("takes", takes);

        const auto text = juce::JSON::toString (juce::var (index.release())) + "\n";
        const juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());
        const auto file = folder.getChildFile (indexFileName);
        juce::String systemError;

        if (writeFileDurably (file, data, &systemError))
            return true;

        error = WavExporter::describeWriteFailure (file, static_cast<juce::int64> (data.getSize()), systemError);
        return false;
    }

    // The "take-" pattern only narrows the search: a name must also parse. Files of any set that
    // are missing from named are deleted, while other files are left alone.
    void TakeFolder::removeUnnamedTakeFiles (const juce::StringArray& named) const
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "take-*"))
        {
            TakeFileName parsed;

            if (parseTakeFileName (file.getFileName(), parsed) && ! named.contains (file.getFileName()))
                file.deleteFile();
        }
    }

    // Stores the reason for getProblem() and returns false, so callers can write return fail
    // (...).
    bool TakeFolder::fail (const juce::String& why)
    {
        const std::lock_guard<std::mutex> lock (problemLock);
        problem = why;
        return false;
    }

    juce::String TakeFolder::getProblem() const
    {
        const std::lock_guard<std::mutex> lock (problemLock);
        return problem;
    }
}
