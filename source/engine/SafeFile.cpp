#include "engine/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace corvel
{
    bool writeTextReplacing (const juce::File& target, const juce::String& text, juce::String* systemError)
    {
        const juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return writeFileReplacing (target, data, systemError);
    }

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

    bool writeFileDurably (const juce::File& target, const juce::MemoryBlock& data, juce::String* systemError)
    {
       #if JUCE_WINDOWS
        return writeFileReplacing (target, data, systemError);
       #else
        const auto partial = target.getFullPathName() + partialFileSuffix;

        const auto fail = [&] (int descriptor)
        {
            const auto error = errno;

            if (systemError != nullptr)
                *systemError = error == 0 ? juce::String ("No space left for the whole file") : juce::String (std::strerror (error));

            if (descriptor >= 0)
                ::close (descriptor);

            ::unlink (partial.toRawUTF8());
            return false;
        };

        errno = 0;
        const auto descriptor = ::open (partial.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        if (descriptor < 0)
            return fail (-1);

        const auto* bytes = static_cast<const char*> (data.getData());
        size_t done = 0;

        while (done < data.getSize())
        {
            const auto written = ::write (descriptor, bytes + done, data.getSize() - done);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail (descriptor);

            done += static_cast<size_t> (written);
        }

        if (::fsync (descriptor) != 0)
            return fail (descriptor);

        if (::close (descriptor) != 0)
            return fail (-1);

        if (std::rename (partial.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return fail (-1);

        // The rename itself is on the disk once the folder is.
        const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }

        return true;
       #endif
    }
}
