#include "engine/SafeFile.h"

#include <cstdio>

namespace corvel
{
    bool writeFileReplacing (const juce::File& target, const juce::MemoryBlock& data, juce::String* systemError)
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        // A write refused without an error is a short write: the file system took only part of
        // it (a full disk, a file-size limit).
        const auto failWith = [systemError] (const juce::Result& status)
        {
            if (systemError != nullptr)
                *systemError = status.failed() ? status.getErrorMessage() : juce::String ("No space left for the whole file");

            return false;
        };

        {
            juce::FileOutputStream out (temporary.getFile(), 32768);

            if (! out.openedOk())
                return failWith (out.getStatus());

            if (! out.write (data.getData(), data.getSize()))
                return failWith (out.getStatus());

            out.flush();

            // JUCE's buffered stream does not report every write error; the status and the
            // size on disk do.
            if (out.getStatus().failed())
                return failWith (out.getStatus());
        }

        if (temporary.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
            return failWith (juce::Result::ok());

       #if JUCE_WINDOWS
        return temporary.getFile().replaceFileIn (target);
       #else
        // A plain rename replaces the old file in one step; JUCE's fallback would delete the old
        // file first and then copy, which is exactly what must not happen to a saved take.
        return std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }
}
