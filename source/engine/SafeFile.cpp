#include "engine/SafeFile.h"

#include <cstdio>

namespace corvel
{
    bool writeFileReplacing (const juce::File& target, const juce::MemoryBlock& data)
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            auto out = temporary.getFile().createOutputStream (32768);

            if (out == nullptr || ! out->openedOk())
                return false;

            if (! out->write (data.getData(), data.getSize()))
                return false;

            out->flush();

            // JUCE's buffered stream does not report every write error; the status and the
            // size on disk do.
            if (out->getStatus().failed())
                return false;
        }

        if (temporary.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
            return false;

       #if JUCE_WINDOWS
        return temporary.getFile().replaceFileIn (target);
       #else
        // A plain rename replaces the old file in one step; JUCE's fallback would delete the old
        // file first and then copy, which is exactly what must not happen to a saved take.
        return std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }
}
