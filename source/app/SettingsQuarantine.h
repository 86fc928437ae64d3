#pragma once

#include <juce_core/juce_core.h>

namespace corvel
{
    /** A settings file that is not plain XML text, or holds text where JUCE writes only
        attributes (damaged, or not ours), could hang or crash JUCE's reading of it: it is renamed
        to "<name>.unreadable" beside itself, kept for the user, and the app starts with default
        settings. True when the file was set aside. */
    bool setAsideUnreadableSettings (const juce::File& settingsFile);
}
