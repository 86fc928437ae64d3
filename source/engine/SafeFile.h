#pragma once

#include <juce_core/juce_core.h>

namespace corvel
{
    /** Writes data to a file so that a failure never destroys what the file held before: the
        new content is written completely to a hidden file beside it, flushed and size-checked,
        and only then renamed over the old file in one step. */
    bool writeFileReplacing (const juce::File& target, const juce::MemoryBlock& data, juce::String* systemError = nullptr);

    /** Text as UTF-8, written the same way. */
    bool writeTextReplacing (const juce::File& target, const juce::String& text, juce::String* systemError = nullptr);

    /** The same, and the data is on the disk when this returns (flushed to it, and the rename
        too), so that it survives a power cut as well as a crash. The temporary file is named
        "<target>.partial"; one left by a crash is never a whole file. */
    bool writeFileDurably (const juce::File& target, const juce::MemoryBlock& data, juce::String* systemError = nullptr);

    /** The suffix of writeFileDurably's temporary files. */
    constexpr const char* partialFileSuffix = ".partial";
}
