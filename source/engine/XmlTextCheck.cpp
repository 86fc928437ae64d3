/*
 * Screens stored bytes before XML parsing. It skips a UTF-8 byte-order mark and stops at the first
 * zero byte. It then refuses control characters other than tab, newline and carriage return, any
 * "<!", any "<?" except at the very start, and invalid UTF-8.
 */
#include "engine/XmlTextCheck.h"

#include <juce_core/juce_core.h>

namespace corvel
{
    bool isPlainXmlText (const char* text, std::size_t length)
    {
        // Lengths past int's range are refused because the final UTF-8 check takes an int.
        if (text == nullptr || length == 0 || length > static_cast<std::size_t> (std::numeric_limits<int>::max()))
            return false;

        // UTF-8 with a byte-order mark is still UTF-8.
        if (length >= 3 && static_cast<unsigned char> (text[0]) == 0xef && static_cast<unsigned char> (text[1]) == 0xbb
            && static_cast<unsigned char> (text[2]) == 0xbf)
        {
            text += 3;
            length -= 3;
        }

        // The text ends at a terminating zero, as JUCE stores it.
        for (std::size_t i = 0; i < length; ++i)
        {
            if (text[i] == 0)
            {
                length = i;
                break;
            }
        }

        if (length == 0)
            return false;

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto c = static_cast<unsigned char> (text[i]);

            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;

            // "<?xml ...>" passes at the first character, after any byte-order mark; "<a/><?x?>"
            // fails.
            if (c == '<' && i + 1 < length && (text[i + 1] == '!' || (text[i + 1] == '?' && i != 0)))
                return false;
        }

        return juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length));
    }
}
