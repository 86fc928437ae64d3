#pragma once

#include "engine/TakeKeeper.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

namespace corvel
{
    /**
        The app's takes on disk, so that none is lost to quitting, a crash or a power cut.

        The folder holds one file per take (a TakeCodec record, named after its take set and a
        serial number) and an index: the take set, the matrix size and the takes in storing order
        with their saved flags. Every file is written whole under a temporary name, flushed and
        renamed, so a file is either complete or absent. A take's file is written before the index
        names it; a take file of the index's set that the index does not name yet (a crash came
        in between) is still taken back. CLEAR writes an index of a new, empty set first and then
        removes the old set's files, so cleared takes never come back.

        One process uses a folder at a time (lock()). keep() runs on the capture worker's thread;
        the rest on the message thread before keeping starts.
    */
    class TakeFolder : public TakeKeeper
    {
    public:
        explicit TakeFolder (const juce::File& folder);
        ~TakeFolder() override;

        const juce::File& getFolder() const noexcept { return folder; }

        /** Takes the folder for this process alone (a lock the system lets go of when the process
            ends, crashed or not). False, with the reason, when another process has it or the
            folder cannot be made. */
        bool lock (juce::String& problem);

        struct Loaded
        {
            std::vector<std::shared_ptr<CapturedSample>> takes; // storing order
            std::vector<bool> saved;                            // beside takes
            int columns = 0, rows = 0;                          // 0: the folder does not say
            juce::StringArray setAside;                         // files moved into the "set aside" folder
            juce::StringArray problems;                         // what was wrong, in words
        };

        /** Reads the takes the folder holds. Files that are not ours or are damaged are moved
            into the folder "set aside" inside it; our own leftovers (a half-written file, the
            files of a cleared set) are removed. */
        Loaded load();

        /** The store's epoch that now holds what load() returned: keeping goes on in that set. */
        void adoptEpoch (std::uint32_t epoch);

        bool keep (const SampleStore::Contents& contents) override;

        /** Why the last keep failed, in words; empty while keeping works. Any thread. */
        juce::String getProblem() const;

        static constexpr const char* indexFileName = "takes.json";
        static constexpr const char* lockFileName = ".lock";
        static constexpr const char* setAsideFolderName = "set aside";
        static constexpr const char* takeFileExtension = ".take";

    private:
        struct TakeFileName
        {
            std::uint64_t setId = 0;
            int serial = 0;
        };

        static bool parseTakeFileName (const juce::String& name, TakeFileName& parsed);
        juce::String takeFileName (int serial) const;
        bool writeIndex (const SampleStore::Contents&, const juce::StringArray& files, juce::String& error) const;
        void removeUnnamedTakeFiles (const juce::StringArray& named) const;
        bool setAside (const juce::File& file);
        bool fail (const juce::String& why);
        static std::uint64_t newSetId();

        juce::File folder;
        int lockDescriptor = -1;

        // Worker thread, once keeping has started
        std::uint64_t setId = 0;
        int nextSerial = 0;
        std::uint32_t epoch = 0;
        bool epochKnown = false;
        std::vector<std::pair<std::weak_ptr<const CapturedSample>, juce::String>> written;

        mutable std::mutex problemLock;
        juce::String problem;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TakeFolder)
    };
}
