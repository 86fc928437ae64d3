#include "app/SettingsQuarantine.h"
#include "engine/XmlTextCheck.h"

namespace corvel
{
    namespace
    {
        // JUCE writes every setting as attributes; reading back text mixed with elements inside
        // a value makes it write a null pointer into a stream (a crash).
        bool containsText (const juce::XmlElement& element)
        {
            for (auto* child : element.getChildIterator())
                if (child->isTextElement() || containsText (*child))
                    return true;

            return false;
        }
    }

    bool setAsideUnreadableSettings (const juce::File& settingsFile)
    {
        juce::MemoryBlock data;

        if (! settingsFile.existsAsFile() || ! settingsFile.loadFileAsData (data) || data.isEmpty())
            return false;

        if (isPlainXmlText (static_cast<const char*> (data.getData()), data.getSize()))
        {
            const auto xml = juce::parseXML (data.toString());

            if (xml == nullptr || ! containsText (*xml))
                return false;
        }

        const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
        aside.deleteFile();

        // If it cannot even be renamed, it cannot stay either.
        return settingsFile.moveFileTo (aside) || settingsFile.deleteFile();
    }
}
