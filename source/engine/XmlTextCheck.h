#pragma once

#include <cstddef>

namespace corvel
{
    /** Whether text that others stored (a host's copy of the plug-in's state, the app's settings
        file) is safe to give to JUCE's XML parser, which reads past the end of invalid UTF-8 and
        loops forever on some malformed processing instructions. Corvel only ever writes plain
        XML: valid UTF-8 without control characters, with no "<?" but the opening declaration and
        no "<!" (comments, CDATA, DOCTYPE). Anything else is refused before it is parsed. */
    bool isPlainXmlText (const char* text, std::size_t length);
}
