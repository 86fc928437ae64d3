#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvel
{
    /**
        Corvel's own settings in the settings panel: how hits are detected (the processor's
        "Detection" parameter, so a saved state keeps it) and which instrument files every save
        writes. Each choice is applied at once; restoreOpening() puts back what was there when
        the panel opened. Without a processor the choices are greyed.
    */
    class CaptureSettingsRows
    {
    public:
        explicit CaptureSettingsRows (VanekoautosamplerAudioProcessor* processor);

        void addTo (juce::Component& panel);

        /** Shows what is in force. */
        void update();

        /** Cancel: the choices of opening time. */
        void restoreOpening();

        /** One row: the detection choice, then the instrument files' caption and choice. */
        void layOut (juce::Rectangle<int> row);

        juce::Label detectionLabel { {}, "Hit detection:" };
        juce::ComboBox detectionBox;
        juce::Label instrumentsLabel { {}, "Instrument files:" };
        juce::ComboBox instrumentsBox;

    private:
        VanekoautosamplerAudioProcessor* processor;
        DetectionMode detectionAtOpen = DetectionMode::level;
        int instrumentsAtOpen = instrumentFormat::defaults;
        bool isUpdating = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureSettingsRows)
    };
}
