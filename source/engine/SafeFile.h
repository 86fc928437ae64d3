#pragma once

#include <juce_core/juce_core.h>

namespace corvel
{
    /** Writes data to a file so that a failure never destroys what the file held before: the
        new content is written completely to a hidden file beside it, flushed and size-checked,
        and only then renamed over the old file in one step. */
    bool writeFileReplacing (const juce::File& target, const juce::MemoryBlock& data, juce::String* systemError = nullptr);
}
