// Any bytes as an input file of corvel-render, read through the same readers (WAV, AIFF, FLAC):
// a clear error or a report, never a crash or a hang.

#include "RenderSession.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("corvel-fuzz-input-" + juce::String (getpid()));
    folder.createDirectory();

    // The readers choose by extension, so every one of them sees the bytes.
    for (const auto* extension : { ".wav", ".aiff", ".flac" })
    {
        const auto file = folder.getChildFile (juce::String ("input") + extension);
        file.replaceWithData (data, size);

        corvel::RenderOptions options;
        options.inputs = { file.getFullPathName() };
        options.task = corvel::RenderOptions::Task::listHits;
        options.json = true;
        options.blockSize = 4096;

        const auto result = corvel::renderFile (options, file.getFullPathName());

        if (result.exitStatus != 0 && result.exitStatus != 2)
            std::abort();

        if (result.exitStatus == 2 && result.problem.empty())
            std::abort(); // an unreadable file is always explained
    }

    return 0;
}
