#pragma once

// The framework's standalone holder, for the code that talks to it (editor, settings panel, app).

#include <juce_audio_utils/juce_audio_utils.h>

#if JucePlugin_Build_Standalone
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

namespace corvel
{
   #if JucePlugin_Build_Standalone
    /** The holder of the running standalone app's window; null inside a plug-in host. */
    inline juce::StandalonePluginHolder* findStandaloneHolder()
    {
        return juce::StandalonePluginHolder::getInstance();
    }
   #endif
}
