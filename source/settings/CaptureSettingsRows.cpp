/*
 * Binds two settings rows, detection mode and instrument formats, to the processor. Each choice is
 * applied as soon as it is made. update() fills the boxes from the processor with isUpdating set,
 * so the change handlers ignore it. restoreOpening() puts back the values read at construction. A
 * null processor disables both boxes and makes update() and restoreOpening() return at once.
 */
#include "settings/CaptureSettingsRows.h"
#include "settings/SettingsStyle.h"

namespace corvel
{
    namespace
    {
        // Item ids start at 1 because a ComboBox id of 0 means no selection.
        constexpr int levelItemId = 1, onsetItemId = 2;
    }

    CaptureSettingsRows::CaptureSettingsRows (VanekoautosamplerAudioProcessor* processorToUse) : processor (processorToUse)
    {
        for (auto* label : { &detectionLabel, &instrumentsLabel })
            settingsStyle::label (*label);

        for (auto* box : { &detectionBox, &instrumentsBox })
            settingsStyle::comboBox (*box);

        detectionBox.addItem (detection::levelName, levelItemId);
        detectionBox.addItem (detection::onsetName, onsetItemId);

        // Each choice of formats written beside the WAV files.
        for (const auto formats : { instrumentFormat::defaults, instrumentFormat::all, instrumentFormat::sfz,
                                    instrumentFormat::decentSampler, instrumentFormat::hydrogen,
                                    instrumentFormat::sfz | instrumentFormat::hydrogen,
                                    instrumentFormat::decentSampler | instrumentFormat::hydrogen, instrumentFormat::none })
            instrumentsBox.addItem (instrumentFormat::describe (formats), formats + 1);

        // The opening values are read only when a processor exists; otherwise they keep their
        // defaults and are never used.
        if (processor != nullptr)
        {
            detectionAtOpen = processor->getDetectionMode();
            instrumentsAtOpen = processor->getEngine().getInstrumentFormats();
        }
        else
        {
            detectionBox.setEnabled (false);
            instrumentsBox.setEnabled (false);
        }

        detectionBox.onChange = [this]
        {
            // Any id other than the onset item counts as level mode.
            if (processor != nullptr && ! isUpdating)
                processor->setDetectionMode (detectionBox.getSelectedId() == onsetItemId ? DetectionMode::onset : DetectionMode::level);
        };

        instrumentsBox.onChange = [this]
        {
            // An id of 0 means no item is selected, and it would map to -1.
            if (processor != nullptr && ! isUpdating && instrumentsBox.getSelectedId() > 0)
                processor->getEngine().setInstrumentFormats (instrumentsBox.getSelectedId() - 1);
        };
    }

    void CaptureSettingsRows::addTo (juce::Component& panel)
    {
        for (auto* child : std::initializer_list<juce::Component*> { &detectionLabel, &detectionBox, &instrumentsLabel, &instrumentsBox })
            panel.addAndMakeVisible (child);
    }

    void CaptureSettingsRows::update()
    {
        if (processor == nullptr)
            return;

        const juce::ScopedValueSetter<bool> updating (isUpdating, true);
        detectionBox.setSelectedId (processor->getDetectionMode() == DetectionMode::onset ? onsetItemId : levelItemId,
                                    juce::dontSendNotification);
        // The formats value gets the same +1 offset as the ids given to the items above.
        instrumentsBox.setSelectedId (processor->getEngine().getInstrumentFormats() + 1, juce::dontSendNotification);
    }

    void CaptureSettingsRows::restoreOpening()
    {
        if (processor == nullptr)
            return;

        processor->setDetectionMode (detectionAtOpen);
        processor->getEngine().setInstrumentFormats (instrumentsAtOpen);
    }

    // The row holds, left to right, the detection box, the instruments label, a 9-pixel gap, and
    // the instruments box in the rest. The detection label is not placed here.
    void CaptureSettingsRows::layOut (juce::Rectangle<int> row)
    {
        detectionBox.setBounds (row.removeFromLeft (120));
        instrumentsLabel.setBounds (row.removeFromLeft (120));
        row.removeFromLeft (9);
        instrumentsBox.setBounds (row);
    }
}
